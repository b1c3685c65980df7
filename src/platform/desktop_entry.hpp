#pragma once
// Desktop Entry files: the Linux form of the registry entries that tell the
// desktop which program serves a URL scheme or starts with the session.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace corvella::platform {

// One argument of an Exec key, quoted by the Desktop Entry rules: wrapped
// in double quotes when it holds a reserved character (or is empty), with
// ", `, $ and \ escaped inside the quotes, and every % doubled so it is not
// read as a field code. The result is the key's value before the general
// string escaping of `escape_value`.
std::string quote_exec_arg(std::string_view arg);

// A whole Exec value from program arguments, ready for the file (string
// escapes applied); `field_code` (such as "%u") is appended unquoted.
std::string exec_line(const std::vector<std::string>& argv, std::string_view field_code = {});

// The general escaping of a Desktop Entry string value: \\, \n, \t, \r.
std::string escape_value(std::string_view value);

// The text of the entry that makes `program` the handler of corvella:// links.
std::string url_handler_entry(const std::filesystem::path& program);

// The file the handler entry is written to in `applications_dir`.
inline constexpr std::string_view kUrlHandlerFile = "corvella-url.desktop";

// $XDG_DATA_HOME/applications, else ~/.local/share/applications.
std::filesystem::path user_applications_dir();

// Writes the handler entry for `program` into `applications_dir` (created
// when missing), replacing the file atomically, so that the scheme always
// points at the copy of the program that ran last.
std::expected<void, std::string> install_url_handler(const std::filesystem::path& applications_dir,
                                                     const std::filesystem::path& program);

}  // namespace corvella::platform
