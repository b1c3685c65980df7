#pragma once
// A private Secret Service for the tests of one process: a session bus of
// its own and `gnome-keyring-daemon --unlock --components=secrets` in a
// temporary HOME, both started here and ended by their process ids. The
// process's D-Bus clients bind to the first bus they meet, so it is set up
// once per test program (a test suite's SetUpTestSuite).

#include "support/own_process.hpp"
#include "support/patience.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace corvella::testing {

class PrivateKeyring {
 public:
  // Empty when everything runs; otherwise why not.
  std::string start() {
    char tmpl[] = "/tmp/corvella-keyring-XXXXXX";
    if (!::mkdtemp(tmpl)) return "no temporary folder";
    root_ = tmpl;
    for (const char* d : {"home", "runtime", "data", "config"}) ::mkdir((root_ / d).c_str(), 0700);
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root_ / "runtime").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);

    const auto bus = root_ / "bus";
    const std::string address = "--address=unix:path=" + bus.string();
    bus_pid_ = spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", address}, -1);
    if (bus_pid_ <= 0) return "dbus-daemon did not start";
    if (!wait_for([&] { return std::filesystem::exists(bus); })) return "the bus socket did not appear";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + bus.string()).c_str(), 1);

    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return "no pipe";
    keyring_pid_ = spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, in[0]);
    ::close(in[0]);
    // The login keyring's password, read from standard input by --unlock.
    (void)!::write(in[1], "test-password", 13);
    ::close(in[1]);
    if (keyring_pid_ <= 0) return "gnome-keyring-daemon did not start";
    if (!wait_for([&] { return name_has_owner("org.freedesktop.secrets"); }))
      return "the keyring did not take its bus name";
    return {};
  }

  void stop() {
    for (pid_t* pid : {&keyring_pid_, &bus_pid_}) {
      if (*pid <= 0) continue;
      corvella::testing::OwnProcess::know(*pid).signal(SIGTERM);
      ::waitpid(*pid, nullptr, 0);
      *pid = 0;
    }
    std::error_code ec;
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);
  }

  const std::filesystem::path& root() const { return root_; }

 private:
  static pid_t spawn(std::vector<std::string> args, int stdin_fd) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (stdin_fd >= 0) posix_spawn_file_actions_adddup2(&fa, stdin_fd, 0);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Without a display: a locked keyring's unlock prompt, which the bus
    // would start on demand, then fails at once instead of waiting for a
    // person who is not there.
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) {
      const std::string_view var(*e);
      if (!var.starts_with("DISPLAY=") && !var.starts_with("WAYLAND_DISPLAY=")) env.push_back(*e);
    }
    env.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
  }

  template <typename F>
  static bool wait_for(F&& ready) {
    return eventually(ready, kPatience, std::chrono::milliseconds(50));
  }

  // Asked on a connection of its own, so that the process's shared session
  // connection is made only once the keyring is there.
  static bool name_has_owner(const char* name) {
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        std::getenv("DBUS_SESSION_BUS_ADDRESS"),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!c) return false;
    GVariant* r = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                              G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    gboolean owned = FALSE;
    if (r) {
      g_variant_get(r, "(b)", &owned);
      g_variant_unref(r);
    }
    g_object_unref(c);
    return owned != FALSE;
  }

  std::filesystem::path root_;
  pid_t bus_pid_ = 0;
  pid_t keyring_pid_ = 0;
};

// One private keyring for the whole test program, started by the first test
// that asks and ended when the program exits. Empty when it runs; otherwise
// why not.
inline const std::string& shared_private_keyring() {
  static PrivateKeyring* keyring = nullptr;
  static const std::string error = [] {
    keyring = new PrivateKeyring;
    std::string why = keyring->start();
    std::atexit([] { keyring->stop(); });
    return why;
  }();
  return error;
}

}  // namespace corvella::testing
