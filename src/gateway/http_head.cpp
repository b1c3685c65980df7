/*
 * Turns the raw bytes of a connection into a checked request. HeadReader::feed passes new bytes to
 * a Beast parser whose callbacks fill a GatewayRequest or record a refusal, and feed turns the
 * outcome into NeedMore, Done or an error reply. check_gateway_request and read_body_length then
 * work on the finished request. They look headers up by exact lower-case name, which works because
 * the parser lower-cases names as it stores them.
 */
#include "gateway/http_head.hpp"

#include "common/unicode.hpp"
#include "gateway/token.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>

namespace corvella::gateway {

namespace http = boost::beast::http;
using boost::beast::error_code;

namespace {

constexpr std::string_view kInvalid = "invalid_request_error";

GatewayError invalid(std::uint16_t status, std::string_view message) {
  return GatewayError{status, std::string(message), std::string(kInvalid)};
}

std::string_view sv(boost::core::string_view s) {
  return {s.data(), s.size()};
}

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = ascii_lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// "+" as a space, valid percent escapes decoded, anything else kept.
std::string form_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // One pass over the input, so decoded text is not decoded again: "%2B" gives "+", not a space.
  // An escape needs both hex digits, so "%4" at the end stays as it is, while "%41" gives 4 * 16 +
  // 1 = 65, "A". UTF-8 is repaired only after the loop, because one character may span several
  // escapes, as in "%C3%A9".
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return common::decode_utf8_lossy(out);
}

// The request line split at every single space, as the client wrote it.
std::size_t request_line_parts(std::string_view bytes) {
  // Without a line end, find gives npos and substr keeps all the bytes. "GET /a b HTTP/1.1" has
  // three spaces and so four parts; two spaces in a row count an empty part between them.
  const auto end = bytes.find("\r\n");
  const std::string_view line = bytes.substr(0, end);
  std::size_t parts = 1;
  for (char c : line) parts += c == ' ';
  return parts;
}

}  // namespace

class HeadReader::Parser final : public http::basic_parser<true> {
 public:
  Parser() {
    // The limit counts the blank line too: a head of kHeadLimit bytes
    // passes, one byte more does not.
    header_limit(static_cast<std::uint32_t>(kHeadLimit + 4));
    // The body is read by the connection itself.
    skip(true);
  }

  GatewayRequest req;
  std::optional<GatewayError> fault;

 private:
  // The error code only makes Beast stop; the reply the client gets is the one kept in fault,
  // which feed looks at before it maps Beast's own codes.
  void refuse(GatewayError e, error_code& ec) {
    fault = std::move(e);
    ec = http::error::bad_value;
  }

  void on_request_impl(http::verb, boost::core::string_view method, boost::core::string_view target,
                       int version, error_code& ec) override {
    if (!common::is_valid_utf8(sv(target))) return refuse(invalid(400, "request head is not UTF-8"), ec);
    // Beast gives the version as major * 10 + minor: 11 / 10 is 1 and passes, 20 / 10 is 2 and is
    // refused.
    if (version / 10 != 1) return refuse(invalid(505, "only HTTP/1.x is spoken here"), ec);
    req.method = std::string(sv(method));
    const std::string_view t = sv(target);
    // Only the first "?" splits: "/a?x=1?y" gives the path "/a" and the query "x=1?y". With none,
    // q is npos and the path is the whole target.
    const auto q = t.find('?');
    req.path = std::string(t.substr(0, q));
    if (q != std::string_view::npos) req.query = decode_query(t.substr(q + 1));
  }

  void on_response_impl(int, boost::core::string_view, int, error_code&) override {}

  void on_field_impl(http::field, boost::core::string_view name, boost::core::string_view value,
                     error_code& ec) override {
    if (!common::is_valid_utf8(sv(value))) return refuse(invalid(400, "request head is not UTF-8"), ec);
    // Tested before the append, so the 100th header is kept and the 101st is refused. Repeated
    // names each take a place.
    if (req.headers.size() == kMaxHeaders) return refuse(invalid(431, "too many headers"), ec);
    std::string lower(common::trim_white_space(sv(name)));
    for (char& c : lower) c = ascii_lower(c);
    req.headers.emplace_back(std::move(lower), std::string(common::trim_white_space(sv(value))));
  }

  // basic_parser declares these callbacks pure virtual, so they must exist even though this parser
  // collects nothing from them.
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(boost::optional<std::uint64_t> const&, error_code&) override {}
  std::size_t on_body_impl(boost::core::string_view body, error_code&) override { return body.size(); }
  void on_chunk_header_impl(std::uint64_t, boost::core::string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, boost::core::string_view body, error_code&) override {
    return body.size();
  }
  void on_finish_impl(error_code&) override {}
};

HeadReader::HeadReader() : parser_(std::make_unique<Parser>()) {}
// Defined here because unique_ptr needs the complete Parser type to delete it, and the header only
// declares it.
HeadReader::~HeadReader() = default;

std::variant<HeadReader::NeedMore, HeadReader::Done, GatewayError> HeadReader::feed(std::string_view bytes) {
  // The caller passes the whole buffer each time, not just the latest read: with used_ at 40 and
  // 300 bytes given, the parser sees the last 260. Done moves the request out of the parser, so a
  // reader serves one head.
  error_code ec;
  // Beast takes the request line as soon as it is whole; what it took is
  // not presented again.
  const std::string_view fresh = bytes.substr(std::min(used_, bytes.size()));
  used_ += parser_->put(boost::asio::buffer(fresh.data(), fresh.size()), ec);
  // Beast's limit counts from where a call starts, not from the request
  // line: the head's own limit is kept here.
  constexpr std::size_t kWithBlankLine = kHeadLimit + 4;
  // An unfinished head is judged by the buffer's size: 16388 bytes without the end can no longer
  // become a head within the limit. A finished one is judged by used_, which leaves out body bytes
  // that came along, and may be exactly 16388.
  const bool too_long =
      ec == http::error::need_more ? bytes.size() >= kWithBlankLine : used_ > kWithBlankLine;
  if (too_long && (ec == http::error::need_more || !ec)) return invalid(431, "request head too large");
  if (ec == http::error::need_more) return NeedMore{};
  if (!ec && parser_->is_header_done()) return Done{std::move(parser_->req), used_};
  // Must come before the mapping below, where the bad_value set by refuse() would end as
  // "malformed header line".
  if (parser_->fault) return *parser_->fault;
  // Beast stops at the first fault in the order the bytes came.
  if (ec == http::error::header_limit) return invalid(431, "request head too large");
  if (ec == http::error::bad_version) {
    // Beast reads a fourth part of the request line as a bad version.
    if (request_line_parts(bytes) != 3) return invalid(400, "malformed request line");
    return invalid(505, "only HTTP/1.x is spoken here");
  }
  if (ec == http::error::bad_method || ec == http::error::bad_target)
    return invalid(400, "malformed request line");
  if (ec == http::error::bad_content_length || ec == http::error::multiple_content_length)
    return invalid(400, "bad Content-Length");
  if (ec == http::error::bad_transfer_encoding)
    return invalid(411, "chunked bodies are not supported — send Content-Length");
  return invalid(400, "malformed header line");
}

std::expected<GatewayRequest, GatewayError> parse_http_head(std::string_view head) {
  HeadReader reader;
  std::string bytes(head);
  bytes += "\r\n\r\n";
  auto step = reader.feed(bytes);
  if (auto* done = std::get_if<HeadReader::Done>(&step)) return std::move(done->request);
  if (auto* err = std::get_if<GatewayError>(&step)) return std::unexpected(std::move(*err));
  // Still NeedMore although the blank line was added: no further bytes will come, so the head is
  // refused.
  return std::unexpected(invalid(400, "malformed request line"));
}

std::optional<std::string_view> header(const GatewayRequest& req, std::string_view name) {
  // The returned view points into req, which must outlive it and stay unchanged.
  for (const auto& [n, v] : req.headers)
    if (n == name) return std::string_view(v);
  return std::nullopt;
}

std::map<std::string, std::string> decode_query(std::string_view text) {
  std::map<std::string, std::string> out;
  while (!text.empty()) {
    // Traced on "a=1&&b&a=2": a becomes "1", the empty pair is skipped, b has no "=" and gets "",
    // then a is overwritten with "2". Only the first "=" splits, so "x=1=2" gives x the value
    // "1=2".
    const auto amp = text.find('&');
    const std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    const std::string name = form_decode(pair.substr(0, eq));
    out[name] = eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
  }
  return out;
}

std::expected<void, GatewayError> check_gateway_request(const GatewayRequest& req,
                                                        const std::optional<std::string>& token) {
  const GatewayError missing{
      401,
      "missing `Authorization: Bearer <token>` — the token is in Corvella → Settings → "
      "에이전트 조정",
      "authentication_error"};
  if (req.headers.empty()) return std::unexpected(missing);
  // Goes through all headers instead of calling header(), which would see only the first Origin.
  for (const auto& [name, value] : req.headers)
    if (name == "origin" && !value.empty() && !iequals_ascii(value, "null"))
      return std::unexpected(GatewayError{403, "requests from web pages are not accepted", "forbidden"});

  if (auto host = header(req, "host")) {
    std::string_view h = *host;
    // Drops the port before comparing: "[::1]:8080" gives "::1" and "localhost:8080" gives
    // "localhost". An IPv6 address needs its brackets, since otherwise the cut at the last colon
    // would take part of the address.
    if (h.starts_with('[')) {
      const auto close = h.find(']');
      h = h.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
    } else if (const auto colon = h.rfind(':'); colon != std::string_view::npos) {
      h = h.substr(0, colon);
    }
    if (!iequals_ascii(h, "127.0.0.1") && !iequals_ascii(h, "localhost") && h != "::1")
      return std::unexpected(GatewayError{403, "Host must be 127.0.0.1 or localhost", "forbidden"});
  }

  const auto auth = header(req, "authorization");
  // The size test comes first because index 6 is read later in the same condition. In "Bearer abc"
  // the scheme fills 0 to 5, the space is at 6 and the token starts at 7.
  if (!auth || auth->size() < 7 || !iequals_ascii(auth->substr(0, 6), "bearer") || (*auth)[6] != ' ')
    return std::unexpected(missing);
  const auto presented = common::trim_white_space(auth->substr(7));
  if (presented.empty()) return std::unexpected(missing);
  // With no token loaded, whatever the client presents is refused.
  if (!token || !token_matches(presented, *token))
    return std::unexpected(GatewayError{401, "wrong token", "authentication_error"});

  if (req.method == "POST") {
    const auto type = header(req, "content-type");
    // Parameters are cut off: "application/json; charset=utf-8" compares as "application/json".
    const auto media = type ? common::trim_white_space(type->substr(0, type->find(';'))) : std::string_view();
    if (!type || !iequals_ascii(media, "application/json"))
      return std::unexpected(invalid(415, "Content-Type must be application/json"));
  }
  return {};
}

std::expected<std::uint64_t, GatewayError> read_body_length(const GatewayRequest& req) {
  for (const auto& [name, value] : req.headers)
    if (name == "transfer-encoding")
      return std::unexpected(invalid(411, "chunked bodies are not supported — send Content-Length"));
  const auto given = header(req, "content-length");
  if (!given) {
    if (req.method == "POST") return std::unexpected(invalid(411, "Content-Length is required"));
    return 0;
  }
  std::string_view digits = *given;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::unexpected(invalid(400, "bad Content-Length"));
  std::uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::unexpected(invalid(400, "bad Content-Length"));
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so n cannot wrap. With n at 1844674407370955161, a next digit of
    // 5 still fits and gives UINT64_MAX, while 6 is refused.
    if (n > (UINT64_MAX - d) / 10) return std::unexpected(invalid(400, "bad Content-Length"));
    n = n * 10 + d;
  }
  // The limit itself passes: 1048576 is accepted, 1048577 is not.
  if (n > kBodyLimit) return std::unexpected(invalid(413, "request body over 1 MB"));
  return n;
}

}  // namespace corvella::gateway
