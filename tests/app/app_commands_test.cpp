// The shell's own commands through the real dispatcher.

#include "app/commands.hpp"
#include "app/initial_launch.hpp"
#include "app/ready_windows.hpp"
#include "commands/dispatcher.hpp"
#include "common/json.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include <filesystem>
#include <fstream>

namespace corvella::app {
namespace {

namespace bj = boost::json;

// Each test gets a new registry, state and dispatcher, but the ready windows, the initial launch
// and the program path are set or read through free functions that never see this fixture. A new
// fixture therefore does not reset them, and a test has to set what it depends on or use names of
// its own.
class AppCommands : public ::testing::Test {
 protected:
  // Runs after the members are built, so the dispatcher already exists when the commands are added
  // to its registry.
  AppCommands() { register_commands(registry); }

  // Immediate commands answer before dispatch returns.
  commands::Result call(std::string_view name, std::string window = "main") {
    // The reply writes into this local by reference, so it must arrive before call returns. io is
    // never run here: a command that waited for it would leave the optional empty and end as "no
    // answer".
    std::optional<commands::Result> answer;
    commands::Reply reply([&](commands::Result r) { answer = std::move(r); });
    // EXPECT is needed because ASSERT returns without a value and cannot be used in a function
    // that returns a Result.
    EXPECT_TRUE(dispatcher.dispatch(name, bj::object{}, std::move(window), reply));
    EXPECT_TRUE(answer.has_value());
    return answer.value_or(std::unexpected(std::string("no answer")));
  }

  commands::Registry registry;
  commands::ManagedState state;
  boost::asio::io_context io;
  // Declared last because it is built from the three members above, and members are initialised in
  // the order of declaration.
  commands::Dispatcher dispatcher{registry, state, io.get_executor()};
};

TEST_F(AppCommands, UiReadyMarksTheCallingWindowOnce) {
  // Holds only while nothing else in this process has marked the same name, hence a window name
  // used by this test alone.
  EXPECT_FALSE(is_window_ready("sftp-ready-test"));
  auto first = call("ui_ready", "sftp-ready-test");
  auto second = call("ui_ready", "sftp-ready-test");
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(first->is_null());
  EXPECT_TRUE(second->is_null());
  EXPECT_TRUE(is_window_ready("sftp-ready-test"));
  EXPECT_FALSE(is_window_ready("sftp-other"));
}

TEST_F(AppCommands, UiReadyWithoutAWindowFailsAndMarksNothing) {
  auto answer = call("ui_ready", "");
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "ui_ready: the calling window is not known");
  EXPECT_FALSE(is_window_ready(""));
}

TEST_F(AppCommands, TakeInitialCwdAnswersTheRequestOnceThenNull) {
  // Stored outside the fixture; the first call consumes it, which is why the second one gets null.
  set_initial_launch(LaunchArgs{"/srv/app", "codex"});
  auto first = call("take_initial_cwd");
  auto second = call("take_initial_cwd");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(json::to_string(*first), R"({"cwd":"/srv/app","agent":"codex"})");
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(second->is_null());
}

TEST_F(AppCommands, SelfUpdateUnsupportedUnlessThePackageInstalledThisCopy) {
  namespace fs = std::filesystem;
  const testing::TempDir temp{"corvella-portable"};
  const auto& dir = temp.path();
  fs::create_directories(dir / "lib");
  fs::create_directories(dir / "bin");
  const auto program = dir / "lib" / "corvella-desktop";
  std::ofstream(program) << "elf";
  fs::create_symlink(program, dir / "bin" / "corvella-desktop");
  const auto copy = dir / "corvella-desktop";
  std::ofstream(copy) << "elf";
  const auto list = dir / "corvella.list";
  // Imitates a package's file list, one path per line with directories among them. The program
  // counts as installed only if its own path is listed.
  std::ofstream(list) << "/.\n" << (dir / "lib").string() << "\n" << program.string() << "\n";

  // True only if the command succeeded and answered JSON true. The program and list are set anew
  // for each check, so no check inherits the paths of the one before.
  const auto unsupported = [&](const fs::path& p, const fs::path& l) {
    set_program(p, l);
    auto r = call("self_update_unsupported");
    return r && *r == bj::value(true);
  };
  EXPECT_FALSE(unsupported(program, list));
  EXPECT_FALSE(unsupported(dir / "bin" / "corvella-desktop", list));  // started through the link
  EXPECT_TRUE(unsupported(copy, list));                               // a copy elsewhere
  EXPECT_TRUE(unsupported(program, dir / "no-such.list"));            // no package installed
  // Must stay the last step: the file remains in the directory and turns the answer for the very
  // arguments that were supported in the first check.
  std::ofstream(dir / "lib" / "servers.toml") << "version = 4\n";
  EXPECT_TRUE(unsupported(program, list));  // a portable copy
}

}  // namespace
}  // namespace corvella::app
