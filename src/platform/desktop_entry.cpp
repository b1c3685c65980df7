/*
 * Builds Desktop Entry text and installs the link handler's entry in an applications folder. An
 * argument passes two layers in a fixed order: quote_exec_arg protects it for whoever splits the
 * Exec line, then escape_value protects the finished value for the file's string syntax. Reading
 * undoes them in reverse, so the order must not be swapped.
 */
#include "platform/desktop_entry.hpp"

#include "common/atomic_file.hpp"
#include "platform/home.hpp"

#include <fmt/format.h>

#include <cstdlib>

namespace corvella::platform {
namespace {

constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

}  // namespace

std::string quote_exec_arg(std::string_view arg) {
  bool quote = arg.empty() || arg.find_first_of(kReserved) != std::string_view::npos;
  std::string out;
  if (quote) out += '"';
  for (char c : arg) {
    // With both layers, a$b becomes "a\$b" here and "a\\$b" once escape_value has doubled the
    // backslash.
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    // Separate from the quoting, because % is not in kReserved: 50% becomes 50%% with no quotes
    // around it.
    if (c == '%') out += '%';
    out += c;
  }
  if (quote) out += '"';
  return out;
}

std::string escape_value(std::string_view value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string exec_line(const std::vector<std::string>& argv, std::string_view field_code) {
  std::string line;
  for (const auto& arg : argv) {
    if (!line.empty()) line += ' ';
    line += quote_exec_arg(arg);
  }
  // Kept away from quote_exec_arg, which would turn %u into %%u, a literal percent sign.
  if (!field_code.empty()) {
    if (!line.empty()) line += ' ';
    line += field_code;
  }
  return escape_value(line);
}

std::string url_handler_entry(const std::filesystem::path& program) {
  // The program path is always quoted, as the Windows protocol command is.
  std::string quoted = quote_exec_arg(program.string());
  // front() is valid even for an empty path, which comes back as a pair of quotes. Adding bare
  // quotes is enough here, since an argument left unquoted holds no character that needs a
  // backslash.
  if (quoted.front() != '"') quoted = '"' + quoted + '"';
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Corvella\n"
      "Exec={} %u\n"
      "Terminal=false\n"
      "NoDisplay=true\n"
      "MimeType=x-scheme-handler/corvella;\n",
      escape_value(quoted));
}

std::filesystem::path user_applications_dir() { return data_home() / "applications"; }

std::expected<void, std::string> install_url_handler(const std::filesystem::path& applications_dir,
                                                     const std::filesystem::path& program) {
  std::error_code ec;
  // A folder that already exists is not an error, so repeated installs pass.
  std::filesystem::create_directories(applications_dir, ec);
  if (ec)
    return std::unexpected(fmt::format("cannot create {}: {}", applications_dir.string(), ec.message()));
  // Replaced whole, so the desktop never reads half an entry.
  return common::write_atomic(applications_dir / std::string(kUrlHandlerFile), url_handler_entry(program),
                              0644);
}

}  // namespace corvella::platform
