/*
 * Sends the export and import commands through a dispatcher and compares the exact JSON and error
 * texts that come back. The fixture's call() queues a command, runs the io_context until the work
 * is done and returns the single reply. The import reads the file the export has just written, so
 * the order of the calls matters.
 */
#include "bundle/bundle.hpp"
#include "commands/dispatcher.hpp"
#include "common/json.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

namespace corvella::bundle {
namespace {

class BundleCommands : public ::testing::Test {
 protected:
  BundleCommands() { register_commands(registry); }

  // Collects replies in a vector, so that a reply given too early, a missing one and a second one
  // each show up as a failed check.
  commands::Result call(std::string_view name, const boost::json::value& args) {
    std::vector<commands::Result> got;
    commands::Reply reply([&](commands::Result r) { got.push_back(std::move(r)); });
    EXPECT_TRUE(dispatcher.dispatch(name, args, "main", reply));
    EXPECT_TRUE(got.empty()) << "task commands answer from the pool";
    // An io_context that has run out of work stays stopped, and without restart() the run() of a
    // second call would return at once.
    io.restart();
    io.run();
    EXPECT_EQ(got.size(), 1u);
    // The size check above is not fatal, so an empty vector must be handled before front().
    return got.empty() ? std::unexpected(std::string("no answer")) : got.front();
  }

  corvella::testing::TempConfigHome home;
  commands::Registry registry;
  commands::ManagedState state;
  boost::asio::io_context io;
  commands::Dispatcher dispatcher{registry, state, io.get_executor()};
};

TEST_F(BundleCommands, AnswersCountsInTheirOrder) {
  const std::string path = (home.root() / "b.kxex").string();
  auto exported = call("export_bundle",
                       {{"path", path}, {"password", "pw"}, {"includeKeys", true}, {"includeExtras", false}});
  ASSERT_TRUE(exported) << exported.error();
  // Comparing text instead of objects also fixes the order of the members.
  EXPECT_EQ(json::to_string(*exported),
            R"({"servers":0,"secrets":0,"keys":0,"projects":0,"recipes":0,"pinned":0,"settings":false})");

  auto imported = call("import_bundle", {{"path", path}, {"password", "pw"}});
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(json::to_string(*imported),
            R"({"added":0,"updated":0,"secrets":0,"keys":0,"projects":0,"recipes":0,"pinned":0,)"
            R"("settings":false,"settingsChanged":0})");

  EXPECT_EQ(call("import_bundle", {{"path", path}, {"password", "nope"}}).error(),
            "wrong master password (or corrupted file)");
  EXPECT_EQ(
      call("export_bundle", {{"path", path}, {"password", "pw"}, {"includeKeys", true}}).error(),
      "invalid args `includeExtras` for command `export_bundle`: command export_bundle missing required key "
      "includeExtras");
}

}  // namespace
}  // namespace corvella::bundle
