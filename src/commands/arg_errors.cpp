/*
 * Builds the texts for arguments that were refused. The inner texts say what was found and what
 * was expected, and wrap_arg_error puts the key and the command around one of them. For example,
 * true in place of a string gives "invalid type: boolean `true`, expected a string" as the inner
 * part.
 */
#include "commands/arg_errors.hpp"

#include "common/json.hpp"

#include <fmt/format.h>

namespace corvella::commands {

namespace {

// How a found value is named in an "invalid type" text.
std::string describe(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null:
      return "null";
    case boost::json::kind::bool_:
      return fmt::format("boolean `{}`", v.get_bool());
    case boost::json::kind::int64:
      return fmt::format("integer `{}`", v.get_int64());
    case boost::json::kind::uint64:
      return fmt::format("integer `{}`", v.get_uint64());
    case boost::json::kind::double_: {
      std::string digits;
      // fmt supplies the digits when write_double reports that it wrote none.
      if (!json::write_double(digits, v.get_double())) digits = fmt::format("{}", v.get_double());
      return fmt::format("floating point `{}`", digits);
    }
    case boost::json::kind::string: {
      std::string out = "string ";
      json::write_string(out, v.get_string());
      return out;
    }
    case boost::json::kind::array:
      return "sequence";
    case boost::json::kind::object:
      return "map";
  }
  // Reached only by a kind outside the cases above, each of which returns.
  return "unknown";
}

}  // namespace

std::string wrap_arg_error(std::string_view key, std::string_view command, std::string_view inner) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, inner);
}

std::string missing_key_text(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string invalid_type_text(const boost::json::value& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(found), expected);
}

// Takes the digits as text, so signed and unsigned callers share it: "-1" and "70000" both fit an
// expected "u16".
std::string invalid_integer_text(std::string_view digits, std::string_view expected) {
  return fmt::format("invalid value: integer `{}`, expected {}", digits, expected);
}

}  // namespace corvella::commands
