/*
 * Writes or removes the login entry that starts the daemon; repeating a call that succeeded, with
 * the same arguments, leaves the same state.
 */
#include "platform/autostart.hpp"

#include "common/atomic_file.hpp"
#include "common/file_error.hpp"
#include "platform/desktop_entry.hpp"
#include "platform/home.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace corvella::platform {

std::filesystem::path user_autostart_dir() {
  // A relative or empty value is ignored: "config" gives ~/.config/autostart.
  if (const char* cfg = std::getenv("XDG_CONFIG_HOME"); cfg && cfg[0] == '/')
    return std::filesystem::path(cfg) / "autostart";
  return home_dir() / ".config/autostart";
}

std::string daemon_autostart_entry(const std::filesystem::path& daemon) {
  // Always quoted, so that a later path with a blank still reads as one word.
  std::string program = quote_exec_arg(daemon.string());
  // A path that comes back bare, such as /opt/d, gets its quotes here. Escaping for the file
  // format comes last, as a reader of the entry undoes it first.
  if (program.front() != '"') program = '"' + program + '"';
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Corvella background sessions\n"
      "Exec={} --autostart\n"
      "Terminal=false\n"
      "NoDisplay=true\n"
      "X-GNOME-Autostart-enabled=true\n",
      escape_value(program));
}

std::expected<void, std::string> set_daemon_autostart(bool enabled, const std::optional<std::filesystem::path>& daemon) {
  const auto dir = user_autostart_dir();
  const auto entry = dir / std::string(kAutostartFile);
  struct stat st {};
  // A missing daemon file takes the removal branch too, so that no entry is left pointing at
  // nothing.
  if (enabled && daemon && ::stat(daemon->c_str(), &st) == 0) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected(common::file_error("write", dir, ec.value()));
    return common::write_atomic(entry, daemon_autostart_entry(*daemon), 0644);
  }
  // An entry that is already absent counts as removed.
  if (::unlink(entry.c_str()) < 0 && errno != ENOENT) return std::unexpected(common::file_error("remove", entry, errno));
  return {};
}

}  // namespace corvella::platform
