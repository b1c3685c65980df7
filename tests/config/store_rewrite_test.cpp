#include "config/config_record.hpp"
#include "config/list_commands.hpp"
#include "config/server_commands.hpp"
#include "config/store.hpp"
#include "full_config.hpp"
#include "read_toml.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>

namespace corvella::config {
namespace {

using testing::read_text;
using testing::TempConfigHome;

// The full record with enough projects and workspaces that a change has
// unchanged records on both sides of it.
Config long_config() {
  Config c = testing::full_config();
  for (int i = 0; i < 6; ++i)
    c.projects.push_back({"/home/u/p" + std::to_string(i), i % 2 == 0, i * 1.5, false});
  for (int i = 0; i < 4; ++i) {
    Workspace ws = c.workspaces.front();
    ws.id = "ws-extra-" + std::to_string(i);
    c.workspaces.push_back(ws);
  }
  return c;
}

// NodeBox hands its node out read-only, but the node it owns is not const.
WorkspaceAgent& first_agent(Workspace& ws) {
  auto& inner = const_cast<WorkspaceNode&>(*ws.tabs.at(0).layout.a);
  return *const_cast<WorkspaceNode&>(*inner.a).agent;
}

struct Change {
  const char* name;
  std::function<void(Config&)> apply;
};

const std::vector<Change>& changes() {
  static const std::vector<Change> table = {
      {"add a project at the end",
       [](Config& c) {
         c.projects.push_back({"/new", false, 0.0, true});
       }},
      {"add a project at the start", [](Config& c) { c.projects.insert(c.projects.begin(), {"/first"}); }},
      {"add a project in the middle", [](Config& c) { c.projects.insert(c.projects.begin() + 3, {"/mid"}); }},
      {"change one project", [](Config& c) { c.projects.at(3).budget_usd = 99.25; }},
      {"rename one project", [](Config& c) { c.projects.at(2).path = "/renamed \"quoted\""; }},
      {"rename a folder", [](Config& c) { c.folders.at(0).name = "Job"; }},
      {"delete the first project", [](Config& c) { c.projects.erase(c.projects.begin()); }},
      {"delete a middle project", [](Config& c) { c.projects.erase(c.projects.begin() + 2); }},
      {"delete the last project", [](Config& c) { c.projects.pop_back(); }},
      {"delete every project", [](Config& c) { c.projects.clear(); }},
      {"swap two servers", [](Config& c) { std::swap(c.servers.at(0), c.servers.at(1)); }},
      {"change two projects far apart",
       [](Config& c) {
         c.projects.front().coord = !c.projects.front().coord;
         c.projects.back().daemon = !c.projects.back().daemon;
       }},
      // Equal as numbers, spelled apart in the file.
      {"turn a project's zero budget negative", [](Config& c) { c.projects.at(1).budget_usd = -0.0; }},
      {"turn a pane agent's time to negative zero",
       [](Config& c) { first_agent(c.workspaces.at(2)).at = -0.0; }},
      {"turn a recipe's time to negative zero", [](Config& c) { c.recipes.at(0).at = -0.0; }},
      {"change a schedule's number to negative zero",
       [](Config& c) { c.snippets.at(2).schedule = boost::json::value(-0.0); }},
      {"change a nested pane of one workspace",
       [](Config& c) { first_agent(c.workspaces.at(3)).cwd = "/elsewhere"; }},
      {"add a workspace", [](Config& c) { c.workspaces.push_back(c.workspaces.front()); }},
      {"delete a recipe", [](Config& c) { c.recipes.clear(); }},
      {"change a setting only", [](Config& c) { c.settings.theme = "light"; }},
  };
  return table;
}

TEST(StoreRewrite, WritesWhatAFullWriteWouldForEachChange) {
  Config base = long_config();
  // The zeros of the table start positive, so the sign is the change.
  base.projects.at(1).budget_usd = 0.0;
  first_agent(base.workspaces.at(2)).at = 0.0;
  base.recipes.at(0).at = 0.0;
  base.snippets.at(2).schedule = boost::json::value(0.0);
  const auto before = write_config_text(base, nullptr);
  ASSERT_TRUE(before) << before.error();
  ASSERT_EQ(before->text, write_config_toml(base).value());
  for (const auto& change : changes()) {
    Config c = base;
    change.apply(c);
    const auto after = write_config_text(c, &*before);
    ASSERT_TRUE(after) << change.name << ": " << after.error();
    EXPECT_EQ(after->text, write_config_toml(c).value()) << change.name;
  }
}

// Each write copies from the one before, so the record places it keeps must
// stay right through a run of changes.
TEST(StoreRewrite, ChainedChangesStayExact) {
  Config c = long_config();
  auto last = write_config_text(c, nullptr);
  ASSERT_TRUE(last) << last.error();
  for (int round = 0; round < 2; ++round)
    for (const auto& change : changes()) {
      if (c.projects.size() < 4) c.projects = long_config().projects;
      if (c.recipes.empty()) c.recipes = long_config().recipes;
      change.apply(c);
      auto next = write_config_text(c, &*last);
      ASSERT_TRUE(next) << change.name << ": " << next.error();
      ASSERT_EQ(next->text, write_config_toml(c).value()) << "round " << round << ": " << change.name;
      last = std::move(next);
    }
}

TEST(StoreRewrite, ARecordThatCannotBeWrittenFailsTheWrite) {
  Config c = long_config();
  const auto before = write_config_text(c, nullptr);
  ASSERT_TRUE(before);
  c.snippets.at(1).schedule = boost::json::parse(R"({"cwd":null})");
  const auto failed = write_config_text(c, &*before);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "unsupported null value");
}

// A save after a failed one writes the record it is given, whole, and the
// failed one left the earlier file as it was.
TEST(StoreRewrite, FailedSaveKeepsTheOldFileAndTheNextSaveIsWhole) {
  TempConfigHome home;
  Config c = long_config();
  {
    std::lock_guard lock(STORE_LOCK);
    ASSERT_TRUE(write_store_file(c));
  }
  const auto old_text = read_text(home.store());
  // A folder where the temporary file goes makes the write fail.
  const auto blocker = home.store().parent_path() / "servers.tmp";
  std::filesystem::create_directories(blocker);
  auto changed = c.projects;
  changed.at(2).path = "/not saved";
  const auto failed = save_projects(changed);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("servers.tmp"), std::string::npos) << failed.error();
  EXPECT_EQ(read_text(home.store()), old_text);

  std::filesystem::remove(blocker);
  changed.at(4).budget_usd = 7.0;
  ASSERT_TRUE(save_projects(changed));
  c.projects = changed;
  EXPECT_EQ(read_text(home.store()), write_config_toml(c).value());
  EXPECT_EQ(read_store_file().value(), c);
}

// Whatever was last written or read, a read answers what the file on disk
// holds, exactly as parsing it would.
TEST(StoreRewrite, ReadsAnswerWhatTheFileHolds) {
  TempConfigHome home;
  const auto parsed_file = [&] { return testing::read_toml(read_text(home.store())).value(); };
  const auto write = [](Config c) {
    std::lock_guard lock(STORE_LOCK);
    return write_store_file(std::move(c));
  };
  Config c = long_config();
  ASSERT_TRUE(write(c));
  EXPECT_EQ(read_store_file().value(), c);

  // Edited by hand behind the program's back, in the program's layout.
  Config edited = c;
  edited.projects.at(2).path = "/edited by hand";
  std::ofstream(home.store(), std::ios::binary | std::ios::trunc) << write_config_toml(edited).value();
  EXPECT_EQ(read_store_file().value(), edited);

  // Written, but a number that is not finite reads back as absent.
  Config odd = edited;
  odd.projects.at(3).budget_usd = std::nan("");
  ASSERT_TRUE(write(odd));
  EXPECT_EQ(read_store_file().value(), parsed_file());
  EXPECT_EQ(read_store_file().value().projects.at(3).budget_usd, 0.0);

  // A later save of one record after it: still what the file says.
  Config later = read_store_file().value();
  later.projects.at(0).coord = !later.projects.at(0).coord;
  ASSERT_TRUE(write(later));
  EXPECT_EQ(read_store_file().value(), later);
  EXPECT_EQ(read_text(home.store()), write_config_toml(later).value());

  // In another layout (a comment of the user's): parsed, not confused.
  std::ofstream(home.store(), std::ios::binary | std::ios::app) << "# a note\n";
  EXPECT_EQ(read_store_file().value(), later);
  std::ofstream(home.store(), std::ios::binary | std::ios::trunc) << "version = 4\n";
  EXPECT_EQ(read_store_file().value(), parsed_file());
  EXPECT_TRUE(read_store_file().value().projects.empty());
}

}  // namespace
}  // namespace corvella::config
