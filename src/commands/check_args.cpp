#include "commands/arg_errors.hpp"
#include "commands/dispatcher.hpp"
#include "common/base64.hpp"
#include "common/strict_read.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace corvella::commands {

namespace {

namespace bj = boost::json;

bool is_optional(Kind kind) {
  switch (kind) {
    case Kind::opt_text:
    case Kind::opt_flag:
    case Kind::opt_u64:
    case Kind::opt_u32:
    case Kind::opt_i64:
    case Kind::opt_f64:
    case Kind::opt_texts:
    case Kind::opt_record:
    case Kind::bytes:
    case Kind::bytes_list:
      return true;
    default:
      return false;
  }
}

// Integers within [min, max]; "invalid value" outside, "invalid type" for
// anything that is not an integer (a float such as 14.0 included).
std::optional<std::string> check_integer(const bj::value& v, std::int64_t min, std::uint64_t max,
                                         std::string_view expected) {
  if (v.is_int64()) {
    const std::int64_t n = v.get_int64();
    if (n < min || (n >= 0 && static_cast<std::uint64_t>(n) > max))
      return invalid_integer_text(std::to_string(n), expected);
    return std::nullopt;
  }
  if (v.is_uint64()) {
    if (v.get_uint64() > max) return invalid_integer_text(std::to_string(v.get_uint64()), expected);
    return std::nullopt;
  }
  return invalid_type_text(v, expected);
}

// The record's expected type as a reader names it: a list of records is a
// sequence, anything else a struct.
std::string record_expectation(std::string_view record) {
  if (record.ends_with("[]")) return "a sequence";
  return "struct " + std::string(record);
}

// The shape check of the value the key holds (present and, for optional
// kinds, not null). Field-level checks of records belong to their readers.
std::optional<std::string> check_value(const ArgSpec& arg, const bj::value& v) {
  constexpr auto u64_max = std::numeric_limits<std::uint64_t>::max();
  constexpr auto i64_min = std::numeric_limits<std::int64_t>::min();
  constexpr auto i64_max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  switch (arg.kind) {
    case Kind::text:
    case Kind::opt_text:
      if (!v.is_string()) return invalid_type_text(v, "a string");
      return std::nullopt;
    case Kind::flag:
    case Kind::opt_flag:
      if (!v.is_bool()) return invalid_type_text(v, "a boolean");
      return std::nullopt;
    case Kind::u16:
      return check_integer(v, 0, std::numeric_limits<std::uint16_t>::max(), "u16");
    case Kind::u32:
    case Kind::opt_u32:
      return check_integer(v, 0, std::numeric_limits<std::uint32_t>::max(), "u32");
    case Kind::u64:
    case Kind::opt_u64:
      return check_integer(v, 0, u64_max, "u64");
    case Kind::i64:
    case Kind::opt_i64:
      return check_integer(v, i64_min, i64_max, "i64");
    case Kind::f64:
    case Kind::opt_f64:
      if (!v.is_number()) return invalid_type_text(v, "f64");
      return std::nullopt;
    case Kind::texts:
    case Kind::opt_texts:
      if (!v.is_array()) return invalid_type_text(v, "a sequence");
      for (const auto& item : v.get_array())
        if (!item.is_string()) return invalid_type_text(item, "a string");
      return std::nullopt;
    case Kind::any:
      return std::nullopt;
    case Kind::record:
    case Kind::opt_record: {
      const bool list = arg.record.ends_with("[]");
      // A struct may also come as an array of its fields in order, which its
      // reader takes apart.
      if (list ? !v.is_array() : !(v.is_object() || v.is_array()))
        return invalid_type_text(v, record_expectation(arg.record));
      return std::nullopt;
    }
    case Kind::state:
      return std::nullopt;
    case Kind::bytes:
      if (!v.is_string()) return invalid_type_text(v, "a string");
      if (!base64::decode(v.get_string())) return std::string("invalid value: not base64, expected the bytes of a name");
      return std::nullopt;
    case Kind::bytes_list:
      if (!v.is_array()) return invalid_type_text(v, "a sequence");
      for (const auto& item : v.get_array()) {
        if (!item.is_string()) return invalid_type_text(item, "a string");
        if (!base64::decode(item.get_string()))
          return std::string("invalid value: not base64, expected the bytes of a name");
      }
      return std::nullopt;
  }
  return std::nullopt;
}

// A list's bytes twin names each of its texts, one for one.
std::optional<std::string> check_twin(std::span<const ArgSpec> args, std::size_t i, const bj::object& object) {
  if (args[i].kind != Kind::bytes_list || i == 0) return std::nullopt;
  const bj::value* twin = object.if_contains(args[i].key);
  const bj::value* texts = object.if_contains(args[i - 1].key);
  if (!twin || twin->is_null() || !texts || !texts->is_array()) return std::nullopt;
  if (twin->get_array().size() == texts->get_array().size()) return std::nullopt;
  return fmt::format("invalid length {}, expected one entry for each of the {} texts of `{}`",
                     twin->get_array().size(), texts->get_array().size(), args[i - 1].key);
}

// The first number in `v` that is not finite, placed under its key. JSON
// text has no form for one, but a number too large for a double (1e400)
// reads as an infinity, which no record may keep: it could be neither
// stored nor shown again. A value is never nested deeper than its parser
// allowed, so this recursion is as shallow as the value's own destructor.
std::optional<strict::ReadError> non_finite_in(const bj::value& v) {
  if (v.is_double() && !std::isfinite(v.get_double()))
    return strict::ReadError{
        "invalid value: a number beyond the range of a 64-bit float, expected a finite number", {}, {}};
  if (const auto* o = v.if_object())
    for (const auto& kv : *o)
      if (auto e = non_finite_in(kv.value())) return std::move(*e).in_key(kv.key());
  if (const auto* a = v.if_array())
    for (std::size_t i = 0; i < a->size(); ++i)
      if (auto e = non_finite_in((*a)[i])) return std::move(*e).in_index(i);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> check_args(const CommandSpec& row, const bj::value& args) {
  // Arguments that are not an object have no keys at all.
  const bj::object* object = args.if_object();
  for (std::size_t i = 0; i < row.args.size(); ++i) {
    const ArgSpec& arg = row.args[i];
    if (arg.kind == Kind::state) continue;
    const bj::value* v = object ? object->if_contains(arg.key) : nullptr;
    if (!v) {
      if (is_optional(arg.kind)) continue;
      return wrap_arg_error(arg.key, row.name, missing_key_text(row.name, arg.key));
    }
    if (v->is_null() && is_optional(arg.kind)) continue;
    if (auto inner = check_value(arg, *v)) return wrap_arg_error(arg.key, row.name, *inner);
    if (auto e = non_finite_in(*v)) return wrap_arg_error(arg.key, row.name, e->text());
    if (auto e = check_twin(row.args, i, *object)) return wrap_arg_error(arg.key, row.name, *e);
  }
  return std::nullopt;
}

}  // namespace corvella::commands
