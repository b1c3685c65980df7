/*
 * Runs the snippet commands as a caller would, by name with JSON arguments through a dispatcher,
 * and checks both the answer and the store file left on disk. Each test saves with save_snippets,
 * then reads back through load_config or compares the raw bytes of the store. The fixture builds a
 * registry, state, io_context and temporary config home anew for each test, so nothing saved by
 * one reaches another.
 */
#include "commands/dispatcher.hpp"
#include "common/json.hpp"
#include "config/commands.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include <fstream>
#include <sstream>

namespace corvella::config {
namespace {

class SaveSnippetsTest : public ::testing::Test {
 protected:
  SaveSnippetsTest() { register_commands(registry); }

  // Dispatches one command and drains the io_context, so the reply has arrived before this
  // returns. Replies are collected in a vector, which makes a second answer to the same call show
  // up as a failure instead of overwriting the first.
  commands::Result call(std::string_view name, std::string_view args) {
    std::vector<commands::Result> got;
    commands::Reply reply([&](commands::Result r) { got.push_back(std::move(r)); });
    EXPECT_TRUE(dispatcher.dispatch(name, json::parse(args).value(), "main", reply));
    // A context whose run() has ended for lack of work stays stopped, so without restart() the
    // second call of a test would run no handlers.
    io.restart();
    io.run();
    EXPECT_EQ(got.size(), 1u);
    return got.empty() ? std::unexpected(std::string("no answer")) : got.front();
  }

  boost::json::array loaded_snippets() {
    auto doc = call("load_config", "{}");
    EXPECT_TRUE(doc);
    return doc ? doc->at("snippets").as_array() : boost::json::array{};
  }

  std::string store_text() const {
    std::ifstream in(home.store(), std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
  }

  testing::TempConfigHome home;
  commands::Registry registry;
  commands::ManagedState state;
  boost::asio::io_context io;
  // Stands last because its initializer uses registry, state and io, and members are built in
  // declaration order.
  commands::Dispatcher dispatcher{registry, state, io.get_executor()};
};

TEST_F(SaveSnippetsTest, EmptyIdsGetNewUuidsThatLaterSavesKeep) {
  ASSERT_TRUE(call("save_snippets", R"({"snippets":[
      {"id":"","name":"a","body":"ls"},
      {"name":"b","body":"pwd","kind":"agent"},
      {"id":"kept","name":"c","body":"x"}]})"));
  auto list = loaded_snippets();
  ASSERT_EQ(list.size(), 3u);
  const std::string first(list[0].at("id").as_string());
  const std::string second(list[1].at("id").as_string());
  // A UUID in text form is 32 hex digits plus 4 hyphens, hence 36.
  EXPECT_EQ(first.size(), 36u);
  EXPECT_EQ(second.size(), 36u);
  EXPECT_NE(first, second);
  EXPECT_EQ(list[2].at("id"), "kept");
  EXPECT_EQ(list[1].at("kind"), "agent");

  // Saving the loaded list back, reordered, keeps the ids and the order.
  boost::json::array reordered{list[2], list[0]};
  boost::json::object args{{"snippets", reordered}};
  ASSERT_TRUE(call("save_snippets", json::to_string(args)));
  list = loaded_snippets();
  // Two of the three snippets were sent back, so a count of 2 shows that a save replaces the list
  // rather than merging into it.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].at("id"), "kept");
  EXPECT_EQ(list[1].at("id").as_string(), first);
}

TEST_F(SaveSnippetsTest, ScheduleSurvivesAndNullScheduleIsNone) {
  ASSERT_TRUE(call("save_snippets", R"({"snippets":[
      {"name":"s","body":"b","schedule":{"enabled":false,"freq":"weekly","days":[4],"time":"14:00","host":"","graceMin":1440}},
      {"name":"n","body":"b","schedule":null}]})"));
  auto list = loaded_snippets();
  ASSERT_EQ(list.size(), 2u);
  const auto& schedule = list[0].at("schedule").as_object();
  EXPECT_EQ(schedule.at("freq"), "weekly");
  EXPECT_EQ(schedule.at("days").as_array().size(), 1u);
  EXPECT_EQ(schedule.at("graceMin"), 1440);
  // A null schedule is accepted and stored as no schedule, so the loaded object lacks the key
  // instead of holding null.
  EXPECT_FALSE(list[1].as_object().contains("schedule"));
}

TEST_F(SaveSnippetsTest, BadInputStoresNothing) {
  ASSERT_TRUE(call("save_snippets", R"({"snippets":[{"name":"keep","body":"me"}]})"));
  const auto before = store_text();
  const auto missing = call("save_snippets", R"({"snippets":[{"name":"no body"}]})");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("body"), std::string::npos) << missing.error();
  // A null inside a schedule has no form in the store file.
  EXPECT_FALSE(call("save_snippets", R"({"snippets":[{"name":"x","body":"y","schedule":{"cwd":null}}]})"));
  EXPECT_EQ(store_text(), before);
}

TEST_F(SaveSnippetsTest, FailedWriteLeavesTheStoreAndSaysWhy) {
  ASSERT_TRUE(call("save_snippets", R"({"snippets":[{"name":"keep","body":"me"}]})"));
  const auto before = store_text();
  // A folder where the temporary file goes makes the write fail.
  std::filesystem::create_directories(home.store().parent_path() / "servers.tmp");
  const auto failed = call("save_snippets", R"({"snippets":[{"name":"new","body":"one"}]})");
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().empty());
  EXPECT_EQ(store_text(), before);
  EXPECT_EQ(loaded_snippets().at(0).at("name"), "keep");
}

}  // namespace
}  // namespace corvella::config
