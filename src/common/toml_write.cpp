/*
 * Appends TOML text to one growing string: free functions spell keys, strings and floats, and the
 * writer's methods lay out key lines and headers with them. For a JSON value, `json` chooses
 * between header sections and a `key = value` line; it and `json_table_body` call each other to go
 * down through nested sections, while `append_inline` spells what stays on a line. A key belongs
 * to the header written last, so the order of calls decides where it lands. A failed call may
 * leave part of its text in the output, and repeated keys are not noticed.
 */
#include "common/toml_write.hpp"

#include "common/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

namespace corvella::toml_write {

namespace {

constexpr std::string_view kOutOfRange = "out-of-range value for u64 type";

bool bare_key(std::string_view k) {
  if (k.empty()) return false;
  return std::all_of(k.begin(), k.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

template <typename Int>
void append_int(std::string& out, Int n) {
  // The longest 64-bit integer, -9223372036854775808, takes 20 characters, so the conversion
  // always fits and `ec` needs no check.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, end);
}

void begin_kv(std::string& out, std::string_view key) {
  append_key(out, key);
  out.append(" = ");
}

// An empty array does not count, as no `[[...]]` header could stand for it; it is written as `[]`.
// One element that is not an object sends the whole array to the inline form.
bool is_table_array(const boost::json::value& v) {
  if (!v.is_array() || v.get_array().empty()) return false;
  const auto& a = v.get_array();
  return std::all_of(a.begin(), a.end(), [](const boost::json::value& e) { return e.is_object(); });
}

// A JSON value in TOML's inline form.
std::expected<void, std::string> append_inline(std::string& out, const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: return std::unexpected(std::string("unsupported null value"));
    case boost::json::kind::bool_: out.append(v.get_bool() ? "true" : "false"); return {};
    case boost::json::kind::int64: append_int(out, v.get_int64()); return {};
    case boost::json::kind::uint64:
      // 9223372036854775807 is the last value that passes; one more fails.
      if (v.get_uint64() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::unexpected(std::string(kOutOfRange));
      append_int(out, v.get_uint64());
      return {};
    case boost::json::kind::double_: append_float(out, v.get_double()); return {};
    case boost::json::kind::string: append_string(out, v.get_string()); return {};
    case boost::json::kind::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v.get_array()) {
        if (!first) out.append(", ");
        first = false;
        if (auto r = append_inline(out, e); !r) return r;
      }
      out.push_back(']');
      return {};
    }
    case boost::json::kind::object: {
      const auto& obj = v.get_object();
      if (obj.empty()) {
        out.append("{}");
        return {};
      }
      // Sorting makes the text independent of the order in which the object was filled. The views
      // point into `obj`, which is not changed meanwhile.
      std::vector<std::string_view> keys;
      for (const auto& kv : obj) keys.push_back(kv.key());
      std::sort(keys.begin(), keys.end());
      out.append("{ ");
      bool first = true;
      for (auto k : keys) {
        if (!first) out.append(", ");
        first = false;
        begin_kv(out, k);
        if (auto r = append_inline(out, obj.at(k)); !r) return r;
      }
      out.append(" }");
      return {};
    }
  }
  return {};
}

}  // namespace

void append_key(std::string& out, std::string_view key) {
  if (bare_key(key))
    out.append(key);
  else
    append_string(out, key);
}

// Only `key` is spelled here; `parent` must already be in header form, and an empty one means the
// root. `s` and `a.b` give `s."a.b"`, where the quotes keep the dot from splitting the key.
std::string dotted(std::string_view parent, std::string_view key) {
  std::string out(parent);
  if (!out.empty()) out.push_back('.');
  append_key(out, key);
  return out;
}

// TOML basic strings take the JSON escapes, and also refuse a raw DEL.
void append_string(std::string& out, std::string_view s) {
  json::write_string(out, s, {.escape_delete = true, .upper_hex = true});
}

void append_float(std::string& out, double d) {
  if (std::isnan(d)) {
    // A NaN compares false with everything, so its sign has to come from `signbit`.
    out.append(std::signbit(d) ? "-nan" : "nan");
  } else if (std::isinf(d)) {
    out.append(d < 0 ? "-inf" : "inf");
  } else {
    // The compact JSON writer's shortest round-trip form is valid TOML too.
    json::write_double(out, d);
  }
}

void Writer::string(std::string_view key, std::string_view value) {
  begin_kv(out_, key);
  append_string(out_, value);
  out_.push_back('\n');
}

void Writer::boolean(std::string_view key, bool value) {
  begin_kv(out_, key);
  out_.append(value ? "true\n" : "false\n");
}

void Writer::integer(std::string_view key, std::int64_t value) {
  begin_kv(out_, key);
  append_int(out_, value);
  out_.push_back('\n');
}

std::expected<void, std::string> Writer::unsigned_integer(std::string_view key, std::uint64_t value) {
  // Checked before the key is written, so a refused value leaves the output untouched.
  if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return std::unexpected(std::string(kOutOfRange));
  integer(key, static_cast<std::int64_t>(value));
  return {};
}

void Writer::floating(std::string_view key, double value) {
  begin_kv(out_, key);
  append_float(out_, value);
  out_.push_back('\n');
}

void Writer::strings(std::string_view key, std::span<const std::string> values) {
  begin_kv(out_, key);
  if (values.size() < 2) {
    out_.push_back('[');
    if (!values.empty()) append_string(out_, values.front());
    out_.append("]\n");
    return;
  }
  out_.append("[\n");
  for (const auto& v : values) {
    out_.append("    ");
    append_string(out_, v);
    out_.append(",\n");
  }
  out_.append("]\n");
}

void Writer::empty_array(std::string_view key) {
  begin_kv(out_, key);
  out_.append("[]\n");
}

void Writer::table(std::string_view path) {
  // The line before has ended with its own newline, so this one makes the empty line. It is
  // written even when the header is the first text.
  out_.append("\n[");
  out_.append(path);
  out_.append("]\n");
}

void Writer::array_table(std::string_view path) {
  out_.append("\n[[");
  out_.append(path);
  out_.append("]]\n");
}

// An object or an array of objects opens a new section, so the caller has to write the plain keys
// of `path` before such a value. `path` itself matters only for those sections.
std::expected<void, std::string> Writer::json(std::string_view path, std::string_view key,
                                              const boost::json::value& value) {
  if (value.is_object()) {
    const auto sub = dotted(path, key);
    table(sub);
    return json_table_body(sub, value.get_object());
  }
  if (is_table_array(value)) {
    const auto sub = dotted(path, key);
    for (const auto& e : value.get_array()) {
      array_table(sub);
      if (auto r = json_table_body(sub, e.get_object()); !r) return r;
    }
    return {};
  }
  // The key goes out before the value is spelled, so a null fails with `key = ` already in the
  // output.
  begin_kv(out_, key);
  // Only the outer array is spread over lines; arrays and objects inside its elements stay inline.
  if (value.is_array() && value.get_array().size() >= 2) {
    out_.append("[\n");
    for (const auto& e : value.get_array()) {
      out_.append("    ");
      if (auto r = append_inline(out_, e); !r) return r;
      out_.append(",\n");
    }
    out_.append("]\n");
    return {};
  }
  if (auto r = append_inline(out_, value); !r) return r;
  out_.push_back('\n');
  return {};
}

// Writes what stands below a header already written for `path`. For `t` holding {"a": {"c": 2},
// "b": 1} the order is `b = 1`, then `[t.a]`, then `c = 2`.
std::expected<void, std::string> Writer::json_table_body(std::string_view path, const boost::json::object& obj) {
  std::vector<std::string_view> keys;
  keys.reserve(obj.size());
  for (const auto& kv : obj) keys.push_back(kv.key());
  std::sort(keys.begin(), keys.end());
  // Plain values first: once a sub-table header is written, later keys
  // would belong to that sub-table.
  for (auto k : keys) {
    const auto& v = obj.at(k);
    if (v.is_object() || is_table_array(v)) continue;
    if (auto r = json(path, k, v); !r) return r;
  }
  for (auto k : keys) {
    const auto& v = obj.at(k);
    // The exact opposite of the test in the first loop, so each key is written in one of the two
    // passes and not in both.
    if (!v.is_object() && !is_table_array(v)) continue;
    if (auto r = json(path, k, v); !r) return r;
  }
  return {};
}

}  // namespace corvella::toml_write
