#pragma once
// The three forms of `Settings`: the store file's [settings] table, the
// JSON object the front-end loads and saves, and the JSON value a settings
// bundle carries. Readers take a table or object by key and an array by
// position, skip keys the record does not have, refuse a repeated key, and
// give keys that are left out their missing-key values. Writers emit every
// key, every time.

#include "common/strict_read.hpp"
#include "common/toml_write.hpp"
#include "config/settings.hpp"

#include <boost/json/value.hpp>

#include <expected>
#include <string>

namespace corvella::config {

// A table or object of keys.
strict::Read<Settings> read_settings_keys(const strict::Node& table);

// The value under the store file's `settings` key: a table by key, an array
// by position (elements after the 95th ignored); anything else is an
// invalid type expecting "struct Settings".
strict::Read<Settings> read_settings_section(const strict::Node& value);

// A JSON value: an object by key, an array by position (more than 95
// elements is an error); anything else expects "struct Settings".
std::expected<Settings, std::string> settings_from_value(const boost::json::value& value);

// The `settings` argument of `save_settings`: `settings_from_value`, and
// then refused when the record holds what the store file cannot carry (see
// `check_settings_writable`).
std::expected<Settings, std::string> settings_from_json(const boost::json::value& value);

// Refuses a record the store writer would fail on forever after: a float
// that is not finite, or a `recentServers` time above 9223372036854775807.
std::expected<void, std::string> check_settings_writable(const Settings& s);

// A JSON object with all 95 keys, members in ascending byte order of their
// names (the bundle's form). Floats that are not finite become null.
boost::json::value settings_to_json(const Settings& s);

// Appends the compact JSON object with all 95 keys in declaration order
// (the `load_config` form): 32-bit floats in their shortest 32-bit form.
void write_settings_json(std::string& out, const Settings& s);

// Writes the [settings] table with its [settings.recentServers] and
// [settings.keybinds] sub-tables; fails with the writer's out-of-range
// error for a `recentServers` time above the signed 64-bit range.
std::expected<void, std::string> write_settings_toml(toml_write::Writer& w, const Settings& s);

// Writes the [settings.keybinds] sub-table, header included even when the
// map is empty, one string entry per binding (in key order).
void write_keybinds_toml(toml_write::Writer& w, const std::map<std::string, std::string>& keybinds);

}  // namespace corvella::config
