#pragma once
// One request head as the gateway reads it: Beast's request parser finds
// the end of the head and checks the request line and every header line;
// our callbacks keep the headers in arrival order. Then the origin, host,
// token and content-type checks and the body length.

#include "gateway/http_reply.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace corvella::gateway {

inline constexpr std::size_t kHeadLimit = 16384;  // bytes before the blank line
inline constexpr std::size_t kMaxHeaders = 100;
inline constexpr std::uint64_t kBodyLimit = 1048576;

struct GatewayRequest {
  std::string method;  // exactly as sent
  std::string path;    // the target up to its first "?", not decoded
  std::map<std::string, std::string> query;
  std::vector<std::pair<std::string, std::string>> headers;  // names trimmed and lower-cased
  std::string body;
};

// The first header of that lower-case name.
std::optional<std::string_view> header(const GatewayRequest& req, std::string_view name);

// application/x-www-form-urlencoded as the URL standard parses it; a name
// given twice keeps its last value.
std::map<std::string, std::string> decode_query(std::string_view text);

// Feeds the bytes read so far, from the connection's first byte, until the
// head is complete or refused.
class HeadReader {
 public:
  HeadReader();
  ~HeadReader();
  HeadReader(const HeadReader&) = delete;
  HeadReader& operator=(const HeadReader&) = delete;

  struct NeedMore {};
  struct Done {
    GatewayRequest request;
    std::size_t head_bytes;  // the head and its blank line
  };
  std::variant<NeedMore, Done, GatewayError> feed(std::string_view bytes_so_far);

 private:
  class Parser;
  std::unique_ptr<Parser> parser_;
  std::size_t used_ = 0;  // bytes the parser has taken
};

// The head alone (without its blank line), as one piece.
std::expected<GatewayRequest, GatewayError> parse_http_head(std::string_view head);

// Origin, Host, bearer token and, for POST, the content type.
std::expected<void, GatewayError> check_gateway_request(const GatewayRequest& req,
                                                        const std::optional<std::string>& token);

std::expected<std::uint64_t, GatewayError> read_body_length(const GatewayRequest& req);

}  // namespace corvella::gateway
