#pragma once
// Reading a reply for its printed text: a key's string (or ""), its
// string elements, its array, and joining texts. Header-only, shared by the
// remote-bridge reply text and the console tool's printer.

#include <boost/json/object.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace corvella::coord {

inline std::string field_text(const boost::json::object& o, std::string_view k) {
  const boost::json::value* v = o.if_contains(k);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

// The elements of the array at `k` that are strings, in order.
inline std::vector<std::string> field_texts(const boost::json::object& o, std::string_view k) {
  std::vector<std::string> out;
  const boost::json::value* v = o.if_contains(k);
  if (!v || !v->is_array()) return out;
  for (const auto& e : v->get_array())
    if (e.is_string()) out.emplace_back(e.get_string());
  return out;
}

inline const boost::json::array* field_array(const boost::json::object& o, std::string_view k) {
  const boost::json::value* v = o.if_contains(k);
  return v ? v->if_array() : nullptr;
}

inline std::string joined(const std::vector<std::string>& items, std::string_view sep = ", ") {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

}  // namespace corvella::coord
