#pragma once
// How file failures read in every error text of the program:
// "{verb} {path}: {cause}", the path quoted and the cause ending in
// " (os error N)" when the operating system gave it.

#include <filesystem>
#include <string>
#include <string_view>

namespace corvella::common {

// `text` in double quotes with backslashes and quotes escaped and control
// characters written as escapes, so a path with odd bytes still reads as
// one unambiguous token.
std::string quote_text(std::string_view text);

// The system's message for `errnum` followed by " (os error N)";
// "not a regular file" for kNotRegularFile (common/file_read.hpp).
std::string os_error(int errnum);

// "{verb} {quoted path}: {cause}".
std::string file_error(std::string_view verb, const std::filesystem::path& path, std::string_view cause);

// "{verb} {quoted path}: {os_error(errnum)}".
std::string file_error(std::string_view verb, const std::filesystem::path& path, int errnum);

}  // namespace corvella::common
