#include "config/settings_commands.hpp"
#include "support/complete_lines.hpp"
#include "support/patience.hpp"
#include "support/temp_home.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvella::config {
namespace {

namespace fs = std::filesystem;

// A file manager on a private session bus that notes every ShowItems call.
class FakeFileManager {
 public:
  explicit FakeFileManager(const std::string& address) {
    ready_ = std::thread([this, address] { run(address); });
    std::unique_lock lock(mu_);
    started_.wait(lock, [&] { return up_; });
  }
  ~FakeFileManager() {
    g_main_loop_quit(loop_);
    ready_.join();
  }
  std::vector<std::string> shown() {
    std::lock_guard lock(mu_);
    return shown_;
  }

 private:
  static void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                      GVariant* params, GDBusMethodInvocation* call, gpointer self) {
    auto* me = static_cast<FakeFileManager*>(self);
    {
      std::lock_guard lock(me->mu_);
      GVariantIter* items = nullptr;
      const char* startup = nullptr;
      const char* uri = nullptr;
      if (std::string(method) == "ShowItems") {
        g_variant_get(params, "(ass)", &items, &startup);
        while (g_variant_iter_next(items, "&s", &uri)) me->shown_.emplace_back(uri);
        g_variant_iter_free(items);
      }
    }
    g_dbus_method_invocation_return_value(call, nullptr);
  }

  void run(const std::string& address) {
    GMainContext* ctx = g_main_context_new();
    g_main_context_push_thread_default(ctx);
    loop_ = g_main_loop_new(ctx, false);
    GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
        "<arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
        "<method name='ShowFolders'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
        "</interface></node>",
        nullptr);
    static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(conn, "/org/freedesktop/FileManager1", info->interfaces[0], &vtable,
                                      this, nullptr, nullptr);
    GVariant* owned = g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.freedesktop.FileManager1", 0u),
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (owned) g_variant_unref(owned);
    {
      std::lock_guard lock(mu_);
      up_ = true;
    }
    started_.notify_all();
    g_main_loop_run(loop_);
    g_object_unref(conn);
    g_dbus_node_info_unref(info);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
  }

  std::thread ready_;
  std::mutex mu_;
  std::condition_variable started_;
  bool up_ = false;
  GMainLoop* loop_ = nullptr;
  std::vector<std::string> shown_;
};

// Revealing the store opens its folder, as the desktop's default handler
// for folders does, and selects nothing: the file manager is never asked to
// show the file. Runs in a process of its own (the death-test child), where
// the desktop's folders and the session bus are the test's from the start.
TEST(OpenConfig, RevealOpensTheFolderAndSelectsNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // The child ends with _Exit, which runs no destructor: the home is
        // removed when the lambda returns, before that.
        const int result = [] {
          testing::TempConfigHome home;
          const fs::path data = home.root() / "data";
          const fs::path log = home.root() / "opened.log";
          fs::create_directories(data / "applications");
          std::ofstream(data / "applications" / "fake-opener.desktop")
              << "[Desktop Entry]\nType=Application\nName=Fake opener\nMimeType=inode/directory;\n"
              << "Exec=sh -c 'echo \"$1\" >> " << log.string() << "' sh %u\n";
          fs::create_directories(home.config_home());
          std::ofstream(home.config_home() / "mimeapps.list")
              << "[Default Applications]\ninode/directory=fake-opener.desktop\n";
          ::setenv("XDG_DATA_HOME", data.c_str(), 1);
          ::setenv("XDG_DATA_DIRS", data.c_str(), 1);
          home.write_store("version = 4\n");

          GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
          g_test_dbus_up(bus);
          int code = 0;
          {
            FakeFileManager file_manager(g_test_dbus_get_bus_address(bus));
            auto opened = open_config(true);
            if (!opened) {
              std::fprintf(stderr, "open_config: %s\n", opened.error().c_str());
              code = 2;
            }
            // The handler's shell creates the log before it writes the line:
            // the wait is for a whole line, not for the file.
            if (code == 0)
              corvella::testing::eventually([&] { return !corvella::testing::complete_lines(log).empty(); });
            const auto got = corvella::testing::complete_lines(log);
            // The handler is given a local folder as its path.
            const std::string folder = home.store().parent_path().string();
            for (const auto& uri : file_manager.shown()) std::fprintf(stderr, "selected %s\n", uri.c_str());
            if (code == 0 && (got != std::vector<std::string>{folder} || !file_manager.shown().empty())) {
              std::fprintf(stderr, "opened [%s], wanted the line [%s]\n", testing::read_text(log).c_str(),
                           folder.c_str());
              code = 1;
            }
          }
          g_test_dbus_down(bus);
          g_object_unref(bus);
          return code;
        }();
        std::_Exit(result);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace corvella::config
