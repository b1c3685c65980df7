#pragma once
// Reading a reply for its printed text: the reply as it is shown, a key's
// string (or ""), its string elements, its array, and joining texts.
// Header-only, shared by the remote-bridge reply text and the console tool's
// printer.

#include "common/visible_text.hpp"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace corvella::coord {

namespace reply_detail {

inline void show_strings(boost::json::value& v, bool keep_lines = false) {
  if (auto* s = v.if_string()) {
    *s = common::shown_text(*s, keep_lines);
  } else if (auto* a = v.if_array()) {
    for (auto& e : *a) show_strings(e, keep_lines);
  } else if (auto* o = v.if_object()) {
    for (auto& kv : *o) show_strings(kv.value(), keep_lines);
  }
}

// Whether the rule leaves every text of `v` as it is (all printable ASCII).
inline bool shown_as_is(const boost::json::value& v) {
  if (const auto* s = v.if_string()) return common::printable_ascii(*s);
  if (const auto* a = v.if_array()) {
    for (const auto& e : *a)
      if (!shown_as_is(e)) return false;
  } else if (const auto* o = v.if_object()) {
    for (const auto& kv : *o)
      if (!shown_as_is(kv.value())) return false;
  }
  return true;
}

}  // namespace reply_detail

// The reply as both printers word it: every text in it shown as the page
// shows it (common::shown_text), so that a name from a tab, a folder, an
// agent, a spawn, a link or another PC reaches the terminal that prints it
// with no control acting there and no hidden or look-alike character
// passing for another name. What a reply carries to be read as written, a
// pane's screen ("output") or an answer or the app's text ("text"), keeps
// its line breaks and tabs and is printed as it came; an error keeps its
// line breaks, for the last lines of a pane's screen it may end with.
inline boost::json::value shown_reply(const boost::json::value& reply) {
  boost::json::value shown = reply;
  if (auto* o = shown.if_object()) {
    for (auto& kv : *o)
      if (kv.key() != "output" && kv.key() != "text")
        reply_detail::show_strings(kv.value(), kv.key() == "error");
  } else {
    reply_detail::show_strings(shown);
  }
  return shown;
}

// The reply as shown_reply words it, made in `storage` only where the rule
// changes a text of it: most replies are plain ASCII throughout, and the
// tool copied a whole list only to find every text as it was.
inline const boost::json::value& shown_reply_in(const boost::json::value& reply, boost::json::value& storage) {
  if (reply_detail::shown_as_is(reply)) return reply;
  storage = shown_reply(reply);
  return storage;
}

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
