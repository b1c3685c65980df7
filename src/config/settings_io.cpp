/*
 * Moves a settings record between parsed nodes, JSON and TOML by visiting the member pointers in
 * `kSettingsFields` and letting each member's type choose the conversion. Input may be an object
 * with keys or an array by position; both start from `Settings::missing_keys()` and pass through
 * `read_field`, and the first error ends the read. JSON from a caller is also tested by
 * `check_settings_writable` in `settings_from_json`, while a section of the store is not. Output
 * comes as JSON text in table order, as a JSON value with sorted keys, or as TOML with the two
 * maps last.
 */
#include "config/settings_io.hpp"

#include "common/json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

namespace corvella::config {

namespace {

using strict::Node;
using strict::Read;

// The pointer argument is never read: C++ can't overload on the return type, so its type alone
// tells `read_field` which of these readers to call. A new member type needs an overload here as
// well as in the writers.
Read<std::string> read_value(const Node& n, std::string*) { return strict::read_string(n); }
Read<bool> read_value(const Node& n, bool*) { return strict::read_bool(n); }
Read<std::uint32_t> read_value(const Node& n, std::uint32_t*) { return strict::read_u32(n); }
Read<std::uint16_t> read_value(const Node& n, std::uint16_t*) { return strict::read_u16(n); }
Read<float> read_value(const Node& n, float*) { return strict::read_f32(n); }
Read<double> read_value(const Node& n, double*) { return strict::read_f64(n); }
Read<std::vector<std::string>> read_value(const Node& n, std::vector<std::string>*) {
  return strict::read_string_list(n);
}
Read<std::map<std::string, std::uint64_t>> read_value(const Node& n, std::map<std::string, std::uint64_t>*) {
  return strict::read_u64_map(n);
}
Read<std::map<std::string, std::string>> read_value(const Node& n, std::map<std::string, std::string>*) {
  return strict::read_string_map(n);
}

// The visitor is instantiated for each alternative of the member variant. The slot is assigned
// only after a successful read, so a failed one leaves the starting value in place.
Read<void> read_field(Settings& s, std::size_t index, const Node& n) {
  return std::visit(
      [&](auto member) -> Read<void> {
        auto& slot = s.*member;
        auto v = read_value(n, &slot);
        if (!v) return std::unexpected(std::move(v.error()));
        slot = std::move(*v);
        return {};
      },
      kSettingsFields[index].member);
}

// Elements after the 95th: ignored in the store file, refused in JSON.
Read<Settings> read_positional(const Node& array, bool refuse_longer) {
  if (refuse_longer && array.size() > kSettingsKeyCount)
    return std::unexpected(strict::error_at(
        array, fmt::format("invalid length {}, expected struct Settings with {} elements", array.size(),
                           kSettingsKeyCount)));
  // A short array is accepted, and the keys past its end keep these values: one with a single
  // element sets only the theme and leaves `use_daemon` false.
  Settings s = Settings::missing_keys();
  // Keeps the index inside `kSettingsFields` when a longer array is tolerated.
  const std::size_t n = std::min(array.size(), kSettingsKeyCount);
  for (std::size_t i = 0; i < n; ++i) {
    auto r = read_field(s, i, array.at(i));
    // An array element carries no key of its own, so the setting's name is added to the error
    // here.
    if (!r) return std::unexpected(std::move(r.error()).in_key(kSettingsFields[i].key));
  }
  return s;
}

void write_json_value(std::string& out, const std::string& v) { json::write_string(out, v); }
void write_json_value(std::string& out, bool v) { out.append(v ? "true" : "false"); }
void write_json_value(std::string& out, std::uint32_t v) { fmt::format_to(std::back_inserter(out), "{}", v); }
void write_json_value(std::string& out, std::uint16_t v) { fmt::format_to(std::back_inserter(out), "{}", v); }
// JSON has no notation for NaN or infinity; when `write_float` declines a value, `null` keeps the
// object well formed.
void write_json_value(std::string& out, float v) {
  if (!json::write_float(out, v)) out.append("null");
}
void write_json_value(std::string& out, double v) {
  if (!json::write_double(out, v)) out.append("null");
}
void write_json_value(std::string& out, const std::vector<std::string>& v) {
  out.push_back('[');
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) out.push_back(',');
    json::write_string(out, v[i]);
  }
  out.push_back(']');
}
// No setting has this type; it serves the values of `recent_servers`. It must be declared before
// the template below, because argument-dependent lookup finds nothing for a built-in type in this
// namespace, and the remaining numeric overloads would be ambiguous.
void write_json_value(std::string& out, std::uint64_t v) { fmt::format_to(std::back_inserter(out), "{}", v); }
// Handles both maps, with the value type picking the overload. `std::map` iterates in key order,
// so equal maps give equal text.
template <typename V>
void write_json_value(std::string& out, const std::map<std::string, V>& m) {
  out.push_back('{');
  bool first = true;
  for (const auto& [k, v] : m) {
    if (!first) out.push_back(',');
    first = false;
    json::write_string(out, k);
    out.push_back(':');
    write_json_value(out, v);
  }
  out.push_back('}');
}

boost::json::value to_json_value(const std::string& v) { return boost::json::string(v); }
boost::json::value to_json_value(bool v) { return v; }
boost::json::value to_json_value(std::uint32_t v) { return v; }
boost::json::value to_json_value(std::uint16_t v) { return v; }
// Same rule as in the text writer: a value that is not finite becomes `null`.
boost::json::value to_json_value(double v) {
  if (!std::isfinite(v)) return nullptr;
  return v;
}
// The cast is what selects the `double` overload; without it the function would call itself.
// Widening is exact but shows the float's rounding: 1.1f becomes about 1.10000002.
boost::json::value to_json_value(float v) { return to_json_value(static_cast<double>(v)); }
boost::json::value to_json_value(const std::vector<std::string>& v) {
  boost::json::array a;
  for (const auto& e : v) a.emplace_back(boost::json::string(e));
  return a;
}
boost::json::value to_json_value(const std::map<std::string, std::uint64_t>& m) {
  boost::json::object o;
  for (const auto& [k, v] : m) o.emplace(k, v);
  return o;
}
boost::json::value to_json_value(const std::map<std::string, std::string>& m) {
  boost::json::object o;
  for (const auto& [k, v] : m) o.emplace(k, boost::json::string(v));
  return o;
}

}  // namespace

// The position from `match_settings_key` goes straight to `read_field`, so both must use the same
// table. No key is required here.
Read<Settings> read_settings_keys(const Node& table) {
  Settings s = Settings::missing_keys();
  auto seen = strict::read_fields(
      table, "struct Settings", [](std::string_view k) { return match_settings_key(k); },
      [&](std::size_t i, const Node& v) { return read_field(s, i, v); });
  if (!seen) return std::unexpected(std::move(seen.error()));
  return s;
}

// The store may hold the section in either form, and a positional one with too many elements is
// still read.
Read<Settings> read_settings_section(const Node& value) {
  if (value.type() == strict::Type::array) return read_positional(value, false);
  return read_settings_keys(value);
}

// Unlike the store path, refuses an array that is too long. It does not test whether the values
// can be written; `settings_from_json` adds that.
std::expected<Settings, std::string> settings_from_value(const boost::json::value& value) {
  const Node n = Node::of_json(value);
  auto r = n.type() == strict::Type::array ? read_positional(n, true) : read_settings_keys(n);
  if (!r) return std::unexpected(r.error().text());
  return std::move(*r);
}

// Covers two limits: floating-point settings must be finite, and `recent_servers` values must fit
// a signed 64-bit integer, the range TOML integers are specified for. 9223372036854775807 passes,
// one more is refused. The first offending key in table order is reported; within the map, the
// last offending entry.
std::expected<void, std::string> check_settings_writable(const Settings& s) {
  for (const auto& f : kSettingsFields) {
    std::string problem;
    std::visit(
        [&](auto member) {
          using T = std::remove_cvref_t<decltype(s.*member)>;
          if constexpr (std::is_floating_point_v<T>) {
            if (!std::isfinite(s.*member)) problem = fmt::format("`{}` must be a finite number", f.key);
          } else if constexpr (std::is_same_v<T, std::map<std::string, std::uint64_t>>) {
            for (const auto& [id, at] : s.*member)
              if (at > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                problem = fmt::format("`{}` value {} for `{}` is above 9223372036854775807", f.key, at, id);
          }
        },
        f.member);
    // The visitor can't return from this function, so it leaves its message in `problem`, which is
    // tested after each field.
    if (!problem.empty()) return std::unexpected(problem);
  }
  return {};
}

std::expected<Settings, std::string> settings_from_json(const boost::json::value& value) {
  auto s = settings_from_value(value);
  if (!s) return s;
  if (auto ok = check_settings_writable(*s); !ok) return std::unexpected(ok.error());
  return s;
}

boost::json::value settings_to_json(const Settings& s) {
  std::array<std::size_t, kSettingsKeyCount> order;
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [](std::size_t a, std::size_t b) { return kSettingsFields[a].key < kSettingsFields[b].key; });
  boost::json::object o;
  o.reserve(kSettingsKeyCount);
  for (std::size_t i : order)
    std::visit([&](auto member) { o.emplace(kSettingsFields[i].key, to_json_value(s.*member)); },
               kSettingsFields[i].member);
  return o;
}

// Follows table order, unlike `settings_to_json`, and builds the text directly.
void write_settings_json(std::string& out, const Settings& s) {
  out.push_back('{');
  bool first = true;
  for (const auto& f : kSettingsFields) {
    if (!first) out.push_back(',');
    first = false;
    json::write_string(out, f.key);
    out.push_back(':');
    std::visit([&](auto member) { write_json_value(out, s.*member); }, f.member);
  }
  out.push_back('}');
}

// The order is forced by TOML: once `[settings.recentServers]` is open, a plain key would belong
// to it, so the loop passes over both maps and they follow at the end.
std::expected<void, std::string> write_settings_toml(toml_write::Writer& w, const Settings& s) {
  w.table("settings");
  for (const auto& f : kSettingsFields) {
    std::visit(
        [&](auto member) {
          using T = std::remove_cvref_t<decltype(s.*member)>;
          const auto& v = s.*member;
          // `bool` has to be tested before the integer branch, since it counts as an integral type
          // too and would otherwise be written as a number.
          if constexpr (std::is_same_v<T, std::string>)
            w.string(f.key, v);
          else if constexpr (std::is_same_v<T, bool>)
            w.boolean(f.key, v);
          else if constexpr (std::is_integral_v<T>)
            w.integer(f.key, v);
          else if constexpr (std::is_floating_point_v<T>)
            w.floating(f.key, static_cast<double>(v));
          else if constexpr (std::is_same_v<T, std::vector<std::string>>)
            w.strings(f.key, v);
          // The two maps follow as sub-tables after the plain keys.
        },
        f.member);
  }
  // The header is written even for an empty map. A value that `unsigned_integer` rejects ends the
  // function, with everything before it already in `w`.
  w.table("settings.recentServers");
  for (const auto& [id, at] : s.recent_servers)
    if (auto r = w.unsigned_integer(id, at); !r) return r;
  write_keybinds_toml(w, s.keybinds);
  return {};
}

// Opens its own table, so any plain `[settings]` keys must already be written when this is called.
void write_keybinds_toml(toml_write::Writer& w, const std::map<std::string, std::string>& keybinds) {
  w.table("settings.keybinds");
  for (const auto& [action, combo] : keybinds) w.string(action, combo);
}

}  // namespace corvella::config
