// The shell's own commands through the real dispatcher.

#include "app/commands.hpp"
#include "app/initial_launch.hpp"
#include "app/ready_windows.hpp"
#include "commands/dispatcher.hpp"
#include "common/json.hpp"

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include <unistd.h>
#include <filesystem>
#include <fstream>

namespace corvella::app {
namespace {

namespace bj = boost::json;

class AppCommands : public ::testing::Test {
 protected:
  AppCommands() { register_commands(registry); }

  // Immediate commands answer before dispatch returns.
  commands::Result call(std::string_view name, std::string window = "main") {
    std::optional<commands::Result> answer;
    commands::Reply reply([&](commands::Result r) { answer = std::move(r); });
    EXPECT_TRUE(dispatcher.dispatch(name, bj::object{}, std::move(window), reply));
    EXPECT_TRUE(answer.has_value());
    return answer.value_or(std::unexpected(std::string("no answer")));
  }

  commands::Registry registry;
  commands::ManagedState state;
  boost::asio::io_context io;
  commands::Dispatcher dispatcher{registry, state, io.get_executor()};
};

TEST_F(AppCommands, UiReadyMarksTheCallingWindowOnce) {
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
  set_initial_launch(LaunchArgs{"/srv/app", "codex"});
  auto first = call("take_initial_cwd");
  auto second = call("take_initial_cwd");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(json::to_string(*first), R"({"cwd":"/srv/app","agent":"codex"})");
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(second->is_null());
}

TEST_F(AppCommands, SelfUpdateUnsupportedOnlyForAPortableCopy) {
  const auto dir = std::filesystem::temp_directory_path() / ("corvella-portable-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  set_program_dir(dir);
  auto installed = call("self_update_unsupported");
  std::ofstream(dir / "servers.toml") << "version = 4\n";
  auto portable = call("self_update_unsupported");
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(installed.has_value());
  EXPECT_EQ(*installed, bj::value(false));
  ASSERT_TRUE(portable.has_value());
  EXPECT_EQ(*portable, bj::value(true));
}

}  // namespace
}  // namespace corvella::app
