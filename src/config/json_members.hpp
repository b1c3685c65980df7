#pragma once
// Small pieces of the records' compact JSON writers.

#include "common/json.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace corvella::config {

// `,"key":"value"` when the optional text is present; nothing when absent.
inline void append_opt_member(std::string& out, std::string_view key, const std::optional<std::string>& v) {
  if (!v) return;
  out.push_back(',');
  json::write_string(out, key);
  out.push_back(':');
  json::write_string(out, *v);
}

}  // namespace corvella::config
