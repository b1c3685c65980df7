/*
 * Reads single keys from JSON requests and replies, treating a value of the wrong type like a
 * missing key, and builds or completes the small objects that report an outcome. A caller that
 * must tell a missing key from an empty or false one has to look at the value itself.
 */
#include "coord/request_keys.hpp"
#include "coord/matching.hpp"

namespace corvella::coord {

namespace bj = boost::json;

std::string get_str_field(const bj::object& o, std::string_view key) {
  const bj::value* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

std::string get_str_field(const bj::value& v, std::string_view key) {
  const bj::object* o = v.if_object();
  return o ? get_str_field(*o, key) : std::string();
}

std::optional<std::uint64_t> get_count(const bj::value* v) {
  if (!v) return std::nullopt;
  // Both integer kinds are needed: Boost.JSON parses 5 as int64 and uses uint64 only for values
  // above the int64 range. -1 gives none, and so does 5.0, which is a double.
  if (v->is_uint64()) return v->get_uint64();
  if (v->is_int64() && v->get_int64() >= 0) return static_cast<std::uint64_t>(v->get_int64());
  return std::nullopt;
}

std::optional<std::uint64_t> get_count_field(const bj::object& o, std::string_view key) {
  return get_count(o.if_contains(key));
}

bj::array string_array(const std::vector<std::string>& texts) {
  bj::array out;
  for (const auto& t : texts) out.emplace_back(t);
  return out;
}

bool is_local_name(std::string_view text) {
  return text.size() == 5 && ascii_lower(text) == "local";
}

bool get_flag(const bj::object& o, std::string_view key) {
  const bj::value* v = o.if_contains(key);
  return v && v->is_bool() && v->get_bool();
}

std::vector<std::string> get_str_items(const bj::object& o, std::string_view key) {
  std::vector<std::string> out;
  const bj::value* v = o.if_contains(key);
  if (!v || !v->is_array()) return out;
  for (const auto& item : v->get_array())
    if (item.is_string()) out.emplace_back(item.get_string());
  return out;
}

bj::object op_request(const bj::object& request, std::string_view op) {
  bj::object copy = request;
  // operator[] inserts a missing key, so a request without "op" gains one.
  copy["op"] = op;
  return copy;
}

bj::object refusal(std::string_view error) {
  return bj::object{{"ok", false}, {"error", error}};
}

bj::value normalize_window_reply(bj::value answer) {
  if (auto* o = answer.if_object()) {
    const bj::value* ok = o->if_contains("ok");
    // Anything but a boolean is overwritten: {"ok":"yes","a":1} becomes {"ok":false,"a":1}, with
    // the other keys kept.
    if (!ok || !ok->is_bool()) (*o)["ok"] = false;
    return answer;
  }
  return bj::object{{"ok", false}};
}

bool reply_ok(const bj::value& reply) {
  const bj::object* o = reply.if_object();
  if (!o) return false;
  const bj::value* ok = o->if_contains("ok");
  return ok && ok->is_bool() && ok->get_bool();
}

}  // namespace corvella::coord
