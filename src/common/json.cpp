#include "common/json.hpp"

#include "common/base64.hpp"
#include "common/unicode.hpp"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value_stack.hpp>

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <deque>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

namespace corvella::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr char kUpperHex[] = "0123456789ABCDEF";

template <typename Int>
void write_integer(std::string& out, Int n) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, end);
}

}  // namespace

void write_string(std::string& out, std::string_view s, Escaping how) {
  const char* hex = how.upper_hex ? kUpperHex : kHex;
  out.push_back('"');
  std::size_t run = 0;  // start of the pending run of plain bytes
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      // Bytes that are not UTF-8 (a file name from a server, a folder
      // handed over on a command line) have no place in a JSON text: a
      // reader refuses the document, and a page that makes a string of
      // it dies. Each invalid sequence becomes U+FFFD; where the bytes
      // themselves matter they travel beside the text (see put_text).
      std::size_t next = i;
      if (common::next_code_point(s, next) == common::kReplacementChar &&
          !(next - i == 3 && s.substr(i, 3) == "\xEF\xBF\xBD")) {
        out.append(s.data() + run, i - run);
        out.append("\xEF\xBF\xBD");
        run = next;
      }
      i = next - 1;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\' && !(how.escape_delete && c == 0x7f)) continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      default:
        out.append("\\u00");
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 0xf]);
    }
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

void put_text(boost::json::object& o, std::string_view key, std::string_view bytes) {
  o[key] = bytes;
  std::string twin = std::string(key) + "Bytes";
  if (common::is_valid_utf8(bytes))
    o.erase(twin);
  else
    o[twin] = base64::encode(bytes);
}

std::optional<std::string> text_bytes(const boost::json::object& o, std::string_view key) {
  if (const auto* b = o.if_contains(std::string(key) + "Bytes"); b && b->is_string()) {
    auto decoded = base64::decode(b->get_string());
    if (!decoded) return std::nullopt;
    return std::move(*decoded);
  }
  if (const auto* t = o.if_contains(key); t && t->is_string()) return std::string(t->get_string());
  return std::nullopt;
}

namespace {

// Lays out shortest round-trip digits given in scientific form
// ("-1.5e-07") the way common compact writers do: plain decimals for
// decimal exponents from -5 to 16, exponent form (no "+", no padding)
// beyond.
void write_scientific(std::string& out, std::string_view text) {
  if (text.front() == '-') {
    out.push_back('-');
    text.remove_prefix(1);
  }
  const auto e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e))
    if (c != '.') digits.push_back(c);
  int sci_exp = 0;
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+'), text.data() + text.size(), sci_exp);
  const int len = static_cast<int>(digits.size());
  const int kk = sci_exp + 1;  // position of the decimal point within the digits
  if (digits == "0") {
    out.append("0.0");
  } else if (kk >= len && kk <= 16) {
    out.append(digits);
    out.append(static_cast<std::size_t>(kk - len), '0');
    out.append(".0");
  } else if (kk > 0 && kk <= 16) {
    out.append(digits, 0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-kk), '0');
    out.append(digits);
  } else {
    out.push_back(digits[0]);
    if (len > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    write_integer(out, kk - 1);
  }
}

}  // namespace

bool write_double(std::string& out, double d) {
  if (!std::isfinite(d)) return false;
  char buf[40];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  write_scientific(out, std::string_view(buf, static_cast<std::size_t>(end - buf)));
  return true;
}

bool write_float(std::string& out, float f) {
  if (!std::isfinite(f)) return false;
  char buf[40];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  write_scientific(out, std::string_view(buf, static_cast<std::size_t>(end - buf)));
  return true;
}

void write(std::string& out, const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: out.append("null"); break;
    case boost::json::kind::bool_: out.append(v.get_bool() ? "true" : "false"); break;
    case boost::json::kind::int64: write_integer(out, v.get_int64()); break;
    case boost::json::kind::uint64: write_integer(out, v.get_uint64()); break;
    case boost::json::kind::double_:
      // A non-finite value has no JSON form; null is what a reader expects
      // in its place rather than a broken document.
      if (!write_double(out, v.get_double())) out.append("null");
      break;
    case boost::json::kind::string: write_string(out, v.get_string()); break;
    case boost::json::kind::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v.get_array()) {
        if (!first) out.push_back(',');
        first = false;
        write(out, e);
      }
      out.push_back(']');
      break;
    }
    case boost::json::kind::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& kv : v.get_object()) {
        if (!first) out.push_back(',');
        first = false;
        write_string(out, kv.key());
        out.push_back(':');
        write(out, kv.value());
      }
      out.push_back('}');
      break;
    }
  }
}

namespace {

// The length of write_string's text for `s` with the default escaping.
std::size_t string_size(std::string_view s) {
  std::size_t n = s.size() + 2;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    const bool short_form =
        c == '"' || c == '\\' || c == '\n' || c == '\r' || c == '\t' || c == '\b' || c == '\f';
    n += short_form ? 1 : 5;  // "\n" or "\u0001"
  }
  return n;
}

// The length of write's text for `v`, found without building it.
std::size_t written_size(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: return 4;
    case boost::json::kind::bool_: return v.get_bool() ? 4 : 5;
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_: {
      // Numbers are short; writing one is the surest way to know its length.
      std::string number;
      write(number, v);
      return number.size();
    }
    case boost::json::kind::string: return string_size(v.get_string());
    case boost::json::kind::array: {
      const auto& a = v.get_array();
      std::size_t n = 2 + (a.empty() ? 0 : a.size() - 1);
      for (const auto& e : a) n += written_size(e);
      return n;
    }
    case boost::json::kind::object: {
      const auto& o = v.get_object();
      std::size_t n = 2 + (o.empty() ? 0 : o.size() - 1);
      for (const auto& kv : o) n += string_size(kv.key()) + 1 + written_size(kv.value());
      return n;
    }
  }
  return 0;
}

}  // namespace

std::string to_string(const boost::json::value& v) {
  // Sized first so a big value's text is allocated once, at its length,
  // rather than grown by doubling with the old and new buffers both alive.
  std::string out;
  out.reserve(written_size(v));
  write(out, v);
  return out;
}

namespace {

// Builds the value as the library's own parser does, with two additions:
// numbers with a fraction or an exponent are converted from their text by
// the standard library, which is exact, and, when asked, the keys of every
// open object are kept to notice a repeated one.
struct ValueHandler {
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  using string_view = boost::json::string_view;
  using error_code = boost::system::error_code;

  // `temp` spares the value's first allocations, as the library's own
  // parse does.
  ValueHandler(unsigned char* temp, std::size_t size) : st(boost::json::storage_ptr(), temp, size) {}

  boost::json::value_stack st;
  bool unique_keys = false;
  // The keys of the objects being read, innermost last (a deque, so views
  // of its elements stay valid as it grows). A small object is searched in
  // place; one past kLinearKeys keys gets a set of its own.
  static constexpr std::size_t kLinearKeys = 32;
  struct OpenObject {
    std::size_t first = 0;
    std::unique_ptr<std::unordered_set<std::string_view>> set;
  };
  std::deque<std::string> open_keys;
  std::vector<OpenObject> objects;
  std::string key;     // a key that arrives in parts
  std::string number;  // a number that arrives in parts
  std::optional<std::string> duplicate;

  // The double nearest to `text`; `parsed` (the library's reading) where
  // the text is out of the double range, so infinities and zeros come out
  // as they always did.
  static double nearest(std::string_view text, double parsed) {
    double d = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
    return ec == std::errc() && end == text.data() + text.size() ? d : parsed;
  }

  // Whether the innermost object has `k` already; remembers it when not.
  bool seen_in_object(const std::string& k) {
    OpenObject& o = objects.back();
    if (!o.set) {
      for (std::size_t i = o.first; i < open_keys.size(); ++i)
        if (open_keys[i] == k) return true;
      open_keys.push_back(k);
      if (open_keys.size() - o.first > kLinearKeys) {
        o.set = std::make_unique<std::unordered_set<std::string_view>>();
        for (std::size_t i = o.first; i < open_keys.size(); ++i) o.set->insert(open_keys[i]);
      }
      return false;
    }
    if (o.set->contains(k)) return true;
    open_keys.push_back(k);
    o.set->insert(open_keys.back());
    return false;
  }

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_object_begin(error_code&) {
    if (unique_keys) objects.push_back({open_keys.size(), nullptr});
    return true;
  }
  bool on_object_end(std::size_t n, error_code&) {
    if (unique_keys) {
      open_keys.resize(objects.back().first);
      objects.pop_back();
    }
    st.push_object(n);
    return true;
  }
  bool on_array_begin(error_code&) { return true; }
  bool on_array_end(std::size_t n, error_code&) {
    st.push_array(n);
    return true;
  }
  bool on_key_part(string_view s, std::size_t, error_code&) {
    if (unique_keys) key.append(s.data(), s.size());
    st.push_chars(s);
    return true;
  }
  bool on_key(string_view s, std::size_t, error_code& ec) {
    if (unique_keys) {
      key.append(s.data(), s.size());
      if (seen_in_object(key)) {
        duplicate = std::move(key);
        ec = boost::json::error::syntax;
        return false;
      }
      key.clear();
    }
    st.push_key(s);
    return true;
  }
  bool on_string_part(string_view s, std::size_t, error_code&) {
    st.push_chars(s);
    return true;
  }
  bool on_string(string_view s, std::size_t, error_code&) {
    st.push_string(s);
    return true;
  }
  bool on_number_part(string_view s, error_code&) {
    number.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t i, string_view, error_code&) {
    number.clear();
    st.push_int64(i);
    return true;
  }
  bool on_uint64(std::uint64_t u, string_view, error_code&) {
    number.clear();
    st.push_uint64(u);
    return true;
  }
  bool on_double(double d, string_view s, error_code&) {
    if (number.empty()) {
      st.push_double(nearest({s.data(), s.size()}, d));
      return true;
    }
    number.append(s.data(), s.size());
    st.push_double(nearest(number, d));
    number.clear();
    return true;
  }
  bool on_bool(bool b, error_code&) {
    st.push_bool(b);
    return true;
  }
  bool on_null(error_code&) {
    st.push_null();
    return true;
  }
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }
};

}  // namespace

std::expected<boost::json::value, ParseFailure> parse_at(std::string_view text, std::size_t max_depth,
                                                         bool unique_keys) {
  boost::json::parse_options opts;
  opts.max_depth = max_depth;
  unsigned char temp[BOOST_JSON_STACK_BUFFER_SIZE];
  boost::json::basic_parser<ValueHandler> p(opts, temp, sizeof temp);
  auto& h = p.handler();
  h.unique_keys = unique_keys;
  h.st.reset();
  boost::system::error_code ec;
  const std::size_t used = p.write_some(false, text.data(), text.size(), ec);
  if (h.duplicate)
    return std::unexpected(ParseFailure{fmt::format("duplicate field `{}`", *h.duplicate), used});
  if (ec) return std::unexpected(ParseFailure{ec.message(), used});
  if (used != text.size())
    return std::unexpected(ParseFailure{"trailing characters after the document", used});
  return h.st.release();
}

std::expected<boost::json::value, std::string> parse(std::string_view text, std::size_t max_depth) {
  auto v = parse_at(text, max_depth, false);
  if (!v) return std::unexpected(std::move(v.error().message));
  return std::move(*v);
}

}  // namespace corvella::json
