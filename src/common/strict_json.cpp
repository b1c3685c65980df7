#include "common/strict_json.hpp"

namespace corvella::strict {

std::expected<boost::json::value, JsonSyntaxError> parse_json_unique_keys_at(std::string_view text,
                                                                             std::size_t max_depth) {
  return json::parse_at(text, max_depth, true);
}

std::expected<boost::json::value, std::string> parse_json_unique_keys(std::string_view text,
                                                                      std::size_t max_depth) {
  auto v = parse_json_unique_keys_at(text, max_depth);
  if (!v) return std::unexpected(std::move(v.error().message));
  return std::move(*v);
}

}  // namespace corvella::strict
