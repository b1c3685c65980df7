#include "platform/desktop_entry.hpp"

#include "platform/home.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace corvella::platform {
namespace {

constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string(std::strerror(errno)));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Temporary file beside the target, fsync, rename, fsync of the folder: a
// reader sees the old entry or the new one, never half of one.
std::expected<void, std::string> replace_file(const std::filesystem::path& target, std::string_view text) {
  std::filesystem::path tmp = target;
  tmp += ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return std::unexpected(fmt::format("cannot write {}: {}", tmp.string(), std::strerror(errno)));
  auto wrote = write_all(fd, text);
  bool synced = wrote && ::fsync(fd) == 0;
  ::close(fd);
  if (!wrote || !synced) {
    ::unlink(tmp.c_str());
    return std::unexpected(fmt::format("cannot write {}: {}", tmp.string(),
                                       wrote ? std::strerror(errno) : wrote.error()));
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(fmt::format("cannot replace {}: {}", target.string(), std::strerror(err)));
  }
  if (int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace

std::string quote_exec_arg(std::string_view arg) {
  bool quote = arg.empty() || arg.find_first_of(kReserved) != std::string_view::npos;
  std::string out;
  if (quote) out += '"';
  for (char c : arg) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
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
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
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
  if (!field_code.empty()) {
    if (!line.empty()) line += ' ';
    line += field_code;
  }
  return escape_value(line);
}

std::string url_handler_entry(const std::filesystem::path& program) {
  // The program path is always quoted, as the Windows protocol command is.
  std::string quoted = quote_exec_arg(program.string());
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

std::filesystem::path user_applications_dir() {
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/')
    return std::filesystem::path(data) / "applications";
  return home_dir() / ".local/share/applications";
}

std::expected<void, std::string> install_url_handler(const std::filesystem::path& applications_dir,
                                                     const std::filesystem::path& program) {
  std::error_code ec;
  std::filesystem::create_directories(applications_dir, ec);
  if (ec) return std::unexpected(fmt::format("cannot create {}: {}", applications_dir.string(), ec.message()));
  return replace_file(applications_dir / std::string(kUrlHandlerFile), url_handler_entry(program));
}

}  // namespace corvella::platform
