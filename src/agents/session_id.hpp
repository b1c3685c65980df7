#pragma once
// Which texts are accepted as agent conversation ids.

#include <string_view>

namespace corvella::agents {

// 6 to 128 characters of ASCII letters, digits, '-', '.' and '_', the first
// a letter or digit. Every id goes through this before it becomes part of a
// file name, a path or a command line.
bool is_valid_session_id(std::string_view id);

}  // namespace corvella::agents
