#include "config/settings_commands.hpp"

#include "common/unicode.hpp"
#include "config/store.hpp"
#include "platform/autostart.hpp"
#include "platform/daemon_exe.hpp"
#include "platform/shell_open.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <mutex>

namespace corvella::config {

namespace {

std::mutex ui_lang_mu;
std::string ui_lang_text;

std::mutex shutdown_mu;
std::function<void()> shutdown_request;

}  // namespace

std::expected<std::string, std::string> load_config_json() {
  auto c = load_store();
  if (!c) return std::unexpected(c.error());
  return write_load_config_json(*c);
}

std::expected<void, std::string> save_settings(const Settings& settings) {
  {
    std::lock_guard lock(STORE_LOCK);
    auto c = read_store_file();
    if (!c) return std::unexpected(c.error());
    c->settings = settings;
    if (auto w = write_store_file(std::move(*c)); !w) return w;
  }
  apply_daemon_autostart(settings.use_daemon);
  if (!settings.use_daemon) {
    std::function<void()> request;
    {
      std::lock_guard lock(shutdown_mu);
      request = shutdown_request;
    }
    if (request) request();
  }
  return {};
}

void set_ui_lang(std::string lang) {
  std::lock_guard lock(ui_lang_mu);
  ui_lang_text = std::move(lang);
}

std::string ui_lang() {
  std::lock_guard lock(ui_lang_mu);
  return ui_lang_text;
}

std::string config_path() { return common::decode_utf8_lossy(store_path().native()); }

std::expected<void, std::string> open_config(bool reveal) {
  const auto path = store_path();
  struct stat st {};
  // Revealing opens the data folder as it is, with nothing selected: the
  // file manager shows the store beside the program's other files.
  if (!reveal && ::stat(path.c_str(), &st) == 0) return platform::open_with_default(path);
  auto folder = path.parent_path();
  return platform::open_with_default(folder.empty() ? std::filesystem::path(".") : folder);
}

void apply_daemon_autostart(bool use_daemon) {
  // The entry is a convenience; a failure to write or remove it changes
  // nothing else and is not worth an error to the user.
  (void)platform::set_daemon_autostart(use_daemon, platform::find_daemon_exe());
}

void sync_daemon_autostart_at_startup() {
  auto c = load_store();
  // An unreadable store is left exactly as it is (every writer reads it
  // first and stops); the program starts without it and says why.
  if (!c) std::fprintf(stderr, "corvella: the store is not used: %s\n", c.error().c_str());
  apply_daemon_autostart(c && c->settings.use_daemon);
}

void set_daemon_shutdown_request(std::function<void()> request) {
  std::lock_guard lock(shutdown_mu);
  shutdown_request = std::move(request);
}

}  // namespace corvella::config
