/*
 * Turns the JSON argument of local_connect into a LocalParams, stopping at the first fault with a
 * text that describes it. Both accepted shapes, an object by key and an array by position, go
 * field by field through read_field, which picks the reader and the target by the field's index in
 * kFields. What is not given keeps its default from LocalParams. The entry point for text parses
 * first and then takes the same path.
 */
#include "panes/local_params.hpp"

#include "common/json.hpp"
#include "common/strict_json.hpp"

#include <array>
#include <string_view>

namespace corvella::panes {

namespace json = boost::json;

namespace {

// The position is the field's number: read_field switches on it and the array form is read by it.
// A new or moved field must change here, in that switch and in the length error's element count
// together.
constexpr std::array<std::string_view, 7> kFields = {"shell", "cwd", "cols", "rows", "startup", "env", "admin"};

std::string describe(const json::value& v) {
  switch (v.kind()) {
    case json::kind::null: return "null";
    case json::kind::bool_: return std::string("boolean `") + (v.get_bool() ? "true" : "false") + "`";
    case json::kind::int64: return "integer `" + std::to_string(v.get_int64()) + "`";
    case json::kind::uint64: return "integer `" + std::to_string(v.get_uint64()) + "`";
    case json::kind::double_: return "floating point `" + corvella::json::to_string(v) + "`";
    case json::kind::string: return "string " + corvella::json::to_string(v);
    case json::kind::array: return "sequence";
    case json::kind::object: return "map";
  }
  return "value";
}

std::string invalid_type(const json::value& v, std::string_view expected) {
  return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

std::expected<std::optional<std::string>, std::string> read_opt_text(const json::value& v) {
  if (v.is_null()) return std::optional<std::string>{};
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  return std::optional<std::string>{std::string(v.get_string())};
}

// Boost.JSON parses a whole number to int64 when it fits and to uint64 only above that, so both
// kinds are tried. A whole number out of range, as -1 or 4294967296, is an invalid value; anything
// else is an invalid type, even 80.0, which is a double.
std::expected<std::uint32_t, std::string> read_u32(const json::value& v) {
  if (v.is_uint64() && v.get_uint64() <= UINT32_MAX) return static_cast<std::uint32_t>(v.get_uint64());
  if (v.is_int64() && v.get_int64() >= 0 && v.get_int64() <= UINT32_MAX)
    return static_cast<std::uint32_t>(v.get_int64());
  if (v.is_int64() || v.is_uint64())
    return std::unexpected("invalid value: " + describe(v) + ", expected u32");
  return std::unexpected(invalid_type(v, "u32"));
}

// Takes an object with both keys or a two-element array, key first. In an object other keys are
// ignored, and a null counts as present, so it fails as a wrong type and not as a missing field.
std::expected<EnvVar, std::string> read_env_var(const json::value& v) {
  const json::value* key = nullptr;
  const json::value* value = nullptr;
  if (const auto* o = v.if_object()) {
    key = o->if_contains("key");
    value = o->if_contains("value");
    if (!key) return std::unexpected(std::string("missing field `key`"));
    if (!value) return std::unexpected(std::string("missing field `value`"));
  } else if (const auto* a = v.if_array()) {
    if (a->size() != 2) return std::unexpected("invalid length " + std::to_string(a->size()) + ", expected struct EnvVar with 2 elements");
    key = &(*a)[0];
    value = &(*a)[1];
  } else {
    return std::unexpected(invalid_type(v, "struct EnvVar"));
  }
  if (!key->is_string()) return std::unexpected(invalid_type(*key, "a string"));
  if (!value->is_string()) return std::unexpected(invalid_type(*value, "a string"));
  return EnvVar{std::string(key->get_string()), std::string(value->get_string())};
}

std::expected<void, std::string> read_field(LocalParams& p, std::size_t index, const json::value& v) {
  switch (index) {
    case 0: {
      auto t = read_opt_text(v);
      if (!t) return std::unexpected(t.error());
      p.shell = *t;
      return {};
    }
    case 1: {
      auto t = read_opt_text(v);
      if (!t) return std::unexpected(t.error());
      p.cwd = *t;
      return {};
    }
    case 2:
    case 3: {
      // Unlike the text fields, a size given as null is refused; to get the default it must be
      // left out.
      auto n = read_u32(v);
      if (!n) return std::unexpected(n.error());
      (index == 2 ? p.cols : p.rows) = *n;
      return {};
    }
    case 4: {
      auto t = read_opt_text(v);
      if (!t) return std::unexpected(t.error());
      p.startup = *t;
      return {};
    }
    case 5: {
      const auto* a = v.if_array();
      if (!a) return std::unexpected(invalid_type(v, "a sequence"));
      for (const auto& e : *a) {
        auto var = read_env_var(e);
        if (!var) return std::unexpected(var.error());
        // Entries keep the order given, and a repeated variable name is kept each time.
        p.env.push_back(std::move(*var));
      }
      return {};
    }
    case 6:
      if (!v.is_bool()) return std::unexpected(invalid_type(v, "a boolean"));
      p.admin = v.get_bool();
      return {};
  }
  return {};
}

}  // namespace

std::expected<LocalParams, std::string> read_local_params(const json::value& v) {
  LocalParams p;
  if (const auto* o = v.if_object()) {
    // Walks the known fields, not the object's own keys: of two faults, the one earlier in kFields
    // is reported, wherever it stands in the object.
    for (std::size_t i = 0; i < kFields.size(); ++i)
      if (const auto* field = o->if_contains(kFields[i])) {
        if (auto r = read_field(p, i, *field); !r) return std::unexpected(r.error());
      }
    return p;
  }
  if (const auto* a = v.if_array()) {
    if (a->size() > kFields.size())
      return std::unexpected("invalid length " + std::to_string(a->size()) + ", expected struct LocalParams with 7 elements");
    // A shorter array leaves the remaining fields at their defaults: [null, null, 120] sets cols
    // to 120 and keeps rows at 24.
    for (std::size_t i = 0; i < a->size(); ++i)
      if (auto r = read_field(p, i, (*a)[i]); !r) return std::unexpected(r.error());
    return p;
  }
  return std::unexpected(invalid_type(v, "struct LocalParams"));
}

std::expected<LocalParams, std::string> read_local_params_text(std::string_view text) {
  auto value = strict::parse_json_unique_keys(text);
  if (!value) return std::unexpected(value.error());
  return read_local_params(*value);
}

}  // namespace corvella::panes
