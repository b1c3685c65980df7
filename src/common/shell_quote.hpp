#pragma once
// Quoting for POSIX shells: every operand that reaches a server's shell
// goes through this one function.

#include <string>
#include <string_view>

namespace corvella::common {

// One shell word that stands for `text` exactly: single quotes around it,
// each single quote inside written as '\''. Newlines and every other byte
// pass inside the quotes unchanged.
std::string posix_quote(std::string_view text);

}  // namespace corvella::common
