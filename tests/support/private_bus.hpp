#pragma once
// A dbus-daemon of the test's own, so that a test owns names nobody else
// sees; DBUS_SESSION_BUS_ADDRESS points at it while it lives. It starts no
// services of the machine's: a name is there only when a test owns it.

#include "support/own_process.hpp"
#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace corvella::testing {

class PrivateBus {
 public:
  PrivateBus() {
    char tmpl[] = "/tmp/corvella-bus-XXXXXX";
    if (!::mkdtemp(tmpl)) return;
    folder_ = tmpl;
    std::ofstream(folder_ / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:dir="
        << folder_.string()
        << "</listen><auth>EXTERNAL</auth>"
           "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    std::string config = "--config-file=" + (folder_ / "bus.conf").string();
    gchar* argv[] = {const_cast<gchar*>("dbus-daemon"), config.data(), const_cast<gchar*>("--nofork"),
                     const_cast<gchar*>("--print-address=1"), nullptr};
    gint out = -1;
    GError* error = nullptr;
    // Without DO_NOT_REAP, GLib starts the daemon through a short-lived
    // intermediate process: the daemon is then no child of ours to wait
    // for, and its folder would be removed while it is still ending.
    const auto flags = GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD);
    if (!g_spawn_async_with_pipes(nullptr, argv, nullptr, flags, nullptr, nullptr, &pid_, nullptr, &out, nullptr,
                                  &error)) {
      g_clear_error(&error);
      return;
    }
    std::string line;
    char c;
    while (::read(out, &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(out);
    address_ = line;
    g_setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), TRUE);
  }
  ~PrivateBus() {
    if (pid_ > 0) {
      corvella::testing::OwnProcess::know(pid_).signal(SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  bool ok() const { return !address_.empty(); }
  const std::string& address() const { return address_; }

  // A connection of its own to this bus, for a stand-in service.
  GDBusConnection* connect() const {
    return g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }

 private:
  std::filesystem::path folder_;
  GPid pid_ = 0;
  std::string address_;
};

// Runs the default main context until `done` holds or `limit` passes.
template <typename Pred>
bool pump_until(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < until) g_main_context_iteration(nullptr, FALSE);
  return done();
}

}  // namespace corvella::testing
