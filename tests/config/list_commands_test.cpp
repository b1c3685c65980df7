/*
 * Sends the commands that save projects, workspaces, recipes and snippets through the dispatcher
 * and checks the outcome both in what `load_config` answers and in the bytes of the store file.
 * Each test gets its own temporary home. One table of cases puts the four lists through the same
 * checks: a save replaces its own list alone, and refused input leaves the file as it was. The
 * last two tests bring in threads, to show that saves of different lists do not undo each other
 * and that saves of one list keep their order.
 */
#include "config/list_commands.hpp"
#include "commands/dispatcher.hpp"
#include "common/json.hpp"
#include "config/commands.hpp"
#include "config/config_record.hpp"
#include "config/store.hpp"
#include "support/patience.hpp"
#include "support/temp_home.hpp"
#include "support/tomllib.hpp"

#include <gtest/gtest.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

namespace corvella::config {
namespace {

class ListCommandsTest : public ::testing::Test {
 protected:
  ListCommandsTest() { register_commands(registry); }

  // Runs one command to its end on the calling thread: `io.run()` returns when no work is left, so
  // the answer is in `got` by then. Collecting answers in a vector also catches a command that
  // replies twice.
  commands::Result call(std::string_view name, std::string_view args) {
    std::vector<commands::Result> got;
    commands::Reply reply([&](commands::Result r) { got.push_back(std::move(r)); });
    EXPECT_TRUE(dispatcher.dispatch(name, json::parse(args).value(), "main", reply));
    // A context that has run out of work stays stopped; without the restart, `run()` would return
    // at once on the second call.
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

  // Binary mode keeps the bytes as they are on disk, so two results can be compared for an
  // unchanged file. A missing file gives an empty string.
  std::string store_text() const {
    std::ifstream in(home.store(), std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
  }

  // The stored file read by Python's tomllib gives what load_config gives.
  void expect_tomllib_reads_store() {
    auto c = read_store_file();
    ASSERT_TRUE(c) << c.error();
    testing::expect_tomllib_agrees(store_text(), write_load_config_json(*c));
  }

  boost::json::object loaded() {
    auto doc = call("load_config", "{}");
    EXPECT_TRUE(doc) << doc.error();
    return doc ? doc->as_object() : boost::json::object{};
  }

  // Members are built in this order and destroyed in reverse. The dispatcher is made from
  // `registry`, `state` and the executor of `io`, so it has to stay below them.
  testing::TempConfigHome home;
  commands::Registry registry;
  commands::ManagedState state;
  boost::asio::io_context io;
  commands::Dispatcher dispatcher{registry, state, io.get_executor()};
};

// The three snippets cover an empty id, an absent id and a given one; only the first two may get a
// new id.
TEST_F(ListCommandsTest, EmptyIdsGetNewUuidsThatLaterSavesKeep) {
  ASSERT_TRUE(call("save_snippets", R"({"snippets":[
      {"id":"","name":"a","body":"ls"},
      {"name":"b","body":"pwd","kind":"agent"},
      {"id":"kept","name":"c","body":"x"}]})"));
  auto list = loaded_snippets();
  ASSERT_EQ(list.size(), 3u);
  const std::string first(list[0].at("id").as_string());
  const std::string second(list[1].at("id").as_string());
  // A UUID in text form has 32 hex digits and four hyphens.
  EXPECT_EQ(first.size(), 36u);
  EXPECT_EQ(second.size(), 36u);
  EXPECT_NE(first, second);
  EXPECT_EQ(list[2].at("id"), "kept");
  EXPECT_EQ(list[1].at("kind"), "agent");

  // Saving the loaded list back, reordered, keeps the ids and the order.
  boost::json::array reordered{list[2], list[0]};
  // The second snippet is left out on purpose: the saved list replaces the old one, so two entries
  // must remain, in the order sent.
  boost::json::object args{{"snippets", reordered}};
  ASSERT_TRUE(call("save_snippets", json::to_string(args)));
  list = loaded_snippets();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].at("id"), "kept");
  EXPECT_EQ(list[1].at("id").as_string(), first);
}

TEST_F(ListCommandsTest, ScheduleSurvivesAndNullScheduleIsNone) {
  ASSERT_TRUE(call("save_snippets", R"({"snippets":[
      {"name":"s","body":"b","schedule":{"enabled":false,"freq":"weekly","days":[4],"time":"14:00","host":"","graceMin":1440}},
      {"name":"n","body":"b","schedule":null}]})"));
  auto list = loaded_snippets();
  ASSERT_EQ(list.size(), 2u);
  const auto& schedule = list[0].at("schedule").as_object();
  EXPECT_EQ(schedule.at("freq"), "weekly");
  EXPECT_EQ(schedule.at("days").as_array().size(), 1u);
  EXPECT_EQ(schedule.at("graceMin"), 1440);
  // A null schedule is read as no schedule, so the key is gone from the loaded snippet instead of
  // coming back as null.
  EXPECT_FALSE(list[1].as_object().contains("schedule"));
}

TEST_F(ListCommandsTest, BadInputStoresNothing) {
  ASSERT_TRUE(call("save_snippets", R"({"snippets":[{"name":"keep","body":"me"}]})"));
  const auto before = store_text();
  // The error has to name the missing field, so that the sender can tell what was wrong.
  const auto missing = call("save_snippets", R"({"snippets":[{"name":"no body"}]})");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("body"), std::string::npos) << missing.error();
  // A null inside a schedule has no form in the store file.
  EXPECT_FALSE(call("save_snippets", R"({"snippets":[{"name":"x","body":"y","schedule":{"cwd":null}}]})"));
  EXPECT_EQ(store_text(), before);
}

TEST_F(ListCommandsTest, FailedWriteLeavesTheStoreAndSaysWhy) {
  ASSERT_TRUE(call("save_snippets", R"({"snippets":[{"name":"keep","body":"me"}]})"));
  const auto before = store_text();
  // A folder where the temporary file goes makes the write fail.
  std::filesystem::create_directories(home.store().parent_path() / "servers.tmp");
  const auto failed = call("save_snippets", R"({"snippets":[{"name":"new","body":"one"}]})");
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().empty());
  EXPECT_EQ(store_text(), before);
  // Loading still works after the failed write and shows the old list, so the refused one is not
  // served from memory either.
  EXPECT_EQ(loaded_snippets().at(0).at("name"), "keep");
}

// The parameter's `struct ListCase` also declares the type in this namespace, which is why the
// function can be declared above the definition.
std::string fmt_invalid(const struct ListCase& c);

// One saved element of each list, in its JSON form.
struct ListCase {
  const char* command;
  // Names the list both in the command's arguments and in the document that `load_config` returns.
  const char* key;
  const char* element;
  const char* missing_id;  // an element its reader refuses
};

// The values of `element` are later compared for equality key by key. An object nested in it must
// therefore spell out the fields that come back, such as `pinned` being false, while a default of
// the element itself may be left out.
const ListCase kLists[] = {
    {"save_projects", "projects", R"({"path":"/w/a","coord":true,"budgetUsd":2.5,"daemon":false})",
     R"({"coord":true})"},
    {"save_workspaces", "workspaces",
     R"({"id":"ws-1","name":"Notes","at":1.5,"note":"n","tabs":[{"title":"t","titleManual":false,"pinned":false,)"
     R"("layout":{"type":"split",)"
     R"("dir":"h","ratio":0.4,"a":{"type":"pane","id":"pane-1","kind":"local","cwd":"/w/a"},)"
     R"("b":{"type":"pane","id":"pane-2","kind":"local","cwd":"/w/b"}}}],)"
     R"("talk":{"a":0,"b":0,"topic":"","style":"","talkOnly":false,"maxMsgs":10},"chatId":""})",
     R"({"name":"no id"})"},
    {"save_recipes", "recipes",
     R"({"id":"r-1","name":"Pair","note":"","tabs":[{"key":"lead","name":"Lead","place":"","agent":"claude"}]})",
     R"({"name":"no id"})"},
    {"save_snippets", "snippets", R"({"id":"s-1","name":"ls","body":"ls -la","sendEnter":true})",
     R"({"id":"x","name":"no body"})"},
};

// The start of the error for an argument that cannot be read, for example "invalid args `projects`
// for command `save_projects`: ".
std::string fmt_invalid(const ListCase& c) {
  return std::string("invalid args `") + c.key + "` for command `" + c.command + "`: ";
}

// Pastes `elements` in as raw JSON: an empty string gives {"projects":[]}, and several elements
// must come already joined by commas.
std::string args_of(const ListCase& c, const std::string& elements) {
  return std::string(R"({")") + c.key + R"(":[)" + elements + "]}";
}

// A store where every list and the settings hold something.
const char* kFullArgs[] = {
    R"({"projects":[{"path":"/keep/p"}]})",
    R"({"workspaces":[{"id":"ws-keep","name":"Keep","tabs":[]}]})",
    R"({"recipes":[{"id":"r-keep","name":"Keep","tabs":[]}]})",
    R"({"snippets":[{"id":"s-keep","name":"keep","body":"me"}]})",
};

TEST_F(ListCommandsTest, EachCommandReplacesOnlyItsList) {
  for (const auto& c : kLists) {
    SCOPED_TRACE(c.command);
    // `i` walks `kFullArgs` in step with the names below, so both must keep the same order. The
    // store is filled again on each pass, because the pass before left its own list empty.
    int i = 0;
    for (const char* name : {"save_projects", "save_workspaces", "save_recipes", "save_snippets"})
      ASSERT_TRUE(call(name, kFullArgs[i++]));
    // A theme set on purpose makes it visible if a list save put the settings back to their
    // defaults.
    ASSERT_TRUE(call("save_settings", R"({"settings":{"theme":"paper"}})"));
    auto before = loaded();

    ASSERT_TRUE(call(c.command, args_of(c, c.element)));
    auto after = loaded();
    // Walking the old document also catches a key that disappeared, since `at` throws when it is
    // not found.
    for (auto& [key, value] : before) {
      if (key == c.key) continue;
      EXPECT_EQ(after.at(key), value) << key;
    }
    ASSERT_EQ(after.at(c.key).as_array().size(), 1u);
    // What comes back is what was sent (the records' defaults filled in).
    auto sent = json::parse(c.element).value().as_object();
    // Only the keys that were sent are compared; defaults added on loading are ignored.
    for (auto& [key, value] : sent) EXPECT_EQ(after.at(c.key).as_array()[0].at(key), value) << key;
    expect_tomllib_reads_store();

    // An empty list clears just this list.
    ASSERT_TRUE(call(c.command, args_of(c, "")));
    EXPECT_TRUE(loaded().at(c.key).as_array().empty());
    expect_tomllib_reads_store();
  }
}

TEST_F(ListCommandsTest, RefusedArgumentsLeaveTheFileByteIdentical) {
  for (const auto& c : kLists) {
    SCOPED_TRACE(c.command);
    // A good save first, so that there is a file with content for the refused calls to damage.
    ASSERT_TRUE(call(c.command, args_of(c, c.element)));
    const auto before = store_text();
    const std::string prefix = fmt_invalid(c);

    // A valid element comes before the bad one: the whole list must be refused, not stored up to
    // the error.
    const auto bad = call(c.command, args_of(c, std::string(c.element) + "," + c.missing_id));
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with(prefix)) << bad.error();
    EXPECT_NE(bad.error().find("missing field"), std::string::npos) << bad.error();

    // A null list is an error and must not be taken for an empty one, which would clear what is
    // stored.
    const auto null_list = call(c.command, std::string(R"({")") + c.key + R"(":null})");
    ASSERT_FALSE(null_list);
    EXPECT_TRUE(null_list.error().starts_with(prefix)) << null_list.error();

    const auto missing = call(c.command, R"({"other":[]})");
    ASSERT_FALSE(missing);
    // The message is compared in full here, while the other cases check only its start, as the
    // rest depends on the element.
    EXPECT_EQ(missing.error(), prefix + "command " + c.command + " missing required key " + c.key);
    EXPECT_EQ(store_text(), before);
  }
}

TEST_F(ListCommandsTest, NoStoreFileCreatesOneWithDefaults) {
  for (const auto& c : kLists) {
    SCOPED_TRACE(c.command);
    // The pass before created the file, so it has to go again for this pass to start without one.
    std::filesystem::remove(home.store());
    ASSERT_TRUE(call(c.command, args_of(c, c.element)));
    ASSERT_TRUE(std::filesystem::exists(home.store()));
    auto doc = loaded();
    // Lists that were not sent are still present in the loaded document, as empty arrays.
    EXPECT_TRUE(doc.at("servers").as_array().empty());
    EXPECT_EQ(doc.at(c.key).as_array().size(), 1u);
    expect_tomllib_reads_store();
  }
}

// The arrays opened in this text are never closed, so it cannot be parsed. A save has to read the
// whole file to keep the other lists, and must stop here rather than write a fresh store over it.
// One file serves all passes, since no call may change it.
TEST_F(ListCommandsTest, UnparsableStoreIsLeftAsItIs) {
  home.write_store("version = 4\nservers = [[[\n");
  const auto before = store_text();
  for (const auto& c : kLists) {
    const auto r = call(c.command, args_of(c, c.element));
    ASSERT_FALSE(r) << c.command;
    EXPECT_TRUE(r.error().starts_with("parse ")) << r.error();
    // The path in the message tells the user which file to repair.
    EXPECT_NE(r.error().find(home.store().string()), std::string::npos) << r.error();
  }
  EXPECT_EQ(store_text(), before);
}

TEST_F(ListCommandsTest, NullInsideAScheduleCannotBeStored) {
  ASSERT_TRUE(call("save_snippets", R"({"snippets":[{"name":"keep","body":"me"}]})"));
  const auto before = store_text();
  // The null sits in a table inside an array, so a check of the schedule's top level would miss
  // it. The arguments themselves are readable; the "serialize: " start shows that the refusal
  // comes from turning the record into the file's text.
  const auto r =
      call("save_snippets", R"({"snippets":[{"name":"x","body":"y","schedule":{"a":[1,{"b":null}]}}]})");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("serialize: ")) << r.error();
  EXPECT_EQ(store_text(), before);
}

// Two writers of different lists, each a read-modify-write of the whole
// file, never lose each other's list.
TEST_F(ListCommandsTest, ConcurrentSavesOfDifferentListsKeepBoth) {
  constexpr int kRounds = 200;
  // Builds a thread body that calls the save function directly, without the dispatcher. The inner
  // lambda copies `save` and `make`, because the parameters of `saver` are gone when the thread
  // runs.
  auto saver = [](auto save, auto make) {
    return [=] {
      for (int i = 0; i < kRounds; ++i) ASSERT_TRUE(save(make(i)));
    };
  };
  std::thread a(saver(save_snippets, [](int i) {
    Snippet s;
    s.id = "s-" + std::to_string(i);
    s.name = "n";
    s.body = "b";
    return std::vector<Snippet>{s};
  }));
  std::thread b(saver(save_projects, [](int i) {
    Project p;
    p.path = "/p/" + std::to_string(i);
    return std::vector<Project>{p};
  }));
  a.join();
  b.join();
  auto c = read_store_file();
  ASSERT_TRUE(c) << c.error();
  ASSERT_EQ(c->snippets.size(), 1u);
  ASSERT_EQ(c->projects.size(), 1u);
  // Each list must end at round 199. If one saver read the file, the other saved, and the first
  // then wrote its copy back, the other's list would return to an older round.
  EXPECT_EQ(c->snippets[0].id, "s-" + std::to_string(kRounds - 1));
  EXPECT_EQ(c->projects[0].path, "/p/" + std::to_string(kRounds - 1));
  expect_tomllib_reads_store();
}

// Saves of one list sent one after another end in that order, even when the
// dispatcher's pool has several threads to run them on.
TEST(ListCommandsOrder, SavesOfOneListEndInTheOrderSent) {
  testing::TempConfigHome home;
  commands::Registry registry;
  register_commands(registry);
  commands::ManagedState state;
  boost::asio::io_context io;
  // Keeps `io.run()` from returning while nothing is queued; the pool threads start before the
  // first save is sent and would otherwise end at once.
  auto work = boost::asio::make_work_guard(io);
  std::vector<std::thread> pool;
  for (int i = 0; i < 4; ++i) pool.emplace_back([&] { io.run(); });
  commands::Dispatcher dispatcher{registry, state, io.get_executor()};

  constexpr int kSaves = 40;
  // Replies can arrive on several pool threads at the same time, so both counters are atomic.
  std::atomic<int> answered = 0;
  std::atomic<int> failed = 0;
  for (int i = 0; i < kSaves; ++i) {
    commands::Reply reply([&](commands::Result r) {
      // The failure is counted before the answer, so once `answered` reaches 40 `failed` is final.
      if (!r) ++failed;
      ++answered;
    });
    const std::string args = R"({"projects":[{"path":"/p/)" + std::to_string(i) + R"("}]})";
    ASSERT_TRUE(dispatcher.dispatch("save_projects", json::parse(args).value(), "main", reply));
  }
  EXPECT_TRUE(corvella::testing::eventually([&] { return answered.load() == kSaves; }));
  // With the guard released, each `run()` returns when the work is done, so the joins can finish.
  work.reset();
  for (auto& t : pool) t.join();
  EXPECT_EQ(failed.load(), 0);
  auto c = read_store_file();
  ASSERT_TRUE(c) << c.error();
  ASSERT_EQ(c->projects.size(), 1u);
  // Of the paths "/p/0" to "/p/39", the last one sent must be the one stored; a save that overtook
  // another would leave a lower number.
  EXPECT_EQ(c->projects[0].path, "/p/" + std::to_string(kSaves - 1));
}

}  // namespace
}  // namespace corvella::config
