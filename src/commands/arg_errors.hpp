#pragma once
// The texts of argument errors, in the form the page has always received
// them: the wrapper names the key and the command, the inner text says what
// the reader found.

#include <boost/json/value.hpp>

#include <string>
#include <string_view>

namespace corvella::commands {

// "invalid args `{key}` for command `{command}`: {inner}"
std::string wrap_arg_error(std::string_view key, std::string_view command, std::string_view inner);

// "command {command} missing required key {key}"
std::string missing_key_text(std::string_view command, std::string_view key);

// "invalid type: {what was found}, expected {expected}"
std::string invalid_type_text(const boost::json::value& found, std::string_view expected);

// "invalid value: integer `{n}`, expected {expected}"
std::string invalid_integer_text(std::string_view digits, std::string_view expected);

}  // namespace corvella::commands
