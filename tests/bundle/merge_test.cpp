/*
 * Checks how merge_bundle folds an imported bundle into an existing configuration, section by
 * section. Servers, workspaces and recipes replace a match or are appended, folders and snippets
 * are only added, settings are applied key by key, and pins are checked against the servers. The
 * configuration is changed in place and the totals land in ImportCounts. A fixed clock feeds the
 * generated ids, so the tests can compare them literally.
 */
#include "bundle/merge.hpp"

#include <gtest/gtest.h>

namespace corvella::bundle {
namespace {

// Generated ids show these hex digits followed by one more that counts up: 18c5a3b2f00 gives
// 18c5a3b2f000, then 18c5a3b2f001.
constexpr std::uint64_t kNow = 0x18c5a3b2f00;
std::uint64_t fixed_clock() {
  return kNow;
}

config::Server server(std::string id, std::string name, std::optional<std::string> key_ref = std::nullopt) {
  config::Server s;
  s.id = std::move(id);
  s.name = std::move(name);
  s.key_ref = std::move(key_ref);
  return s;
}

config::Snippet snippet(std::string id, std::string name, std::string body) {
  config::Snippet s;
  s.id = std::move(id);
  s.name = std::move(name);
  s.body = std::move(body);
  return s;
}

config::Workspace workspace(std::string id, std::string name, std::string chat = "", std::string note = "") {
  config::Workspace w;
  w.id = std::move(id);
  w.name = std::move(name);
  w.chat_id = std::move(chat);
  w.note = std::move(note);
  return w;
}

config::Recipe recipe(std::string id, std::string name, std::string prompt = "") {
  config::Recipe r;
  r.id = std::move(id);
  r.name = std::move(name);
  r.prompt = std::move(prompt);
  return r;
}

// Starts from fresh counts on each call, so a test that merges twice sees the totals of one merge
// only. The bundle is taken by value, which leaves the caller's copy intact when it is moved on.
ImportCounts merge(config::Config& c, Bundle b, const std::map<std::string, std::string>& refs = {}) {
  ImportCounts counts;
  merge_bundle(c, std::move(b), refs, fixed_clock, counts);
  return counts;
}

// Accepts any list whose items have an id, and keeps the order, so one comparison checks both
// membership and position.
std::vector<std::string> ids_of(const auto& list) {
  std::vector<std::string> out;
  for (const auto& item : list) out.push_back(item.id);
  return out;
}

TEST(Merge, ServersReplaceByIdInPlaceOrAppend) {
  config::Config c;
  c.servers = {server("a", "A"), server("b", "B")};
  auto replaced = server("b", "B2", " ~/.ssh/k ");
  replaced.folder = "Elsewhere";
  Bundle b;
  // Server b replaces the stored one, the first c is appended and the second c replaces that,
  // which gives one added and two updated.
  b.servers = {replaced, server("c", "C1", "other/key"), server("c", "C2")};
  const auto counts = merge(c, b, {{"~/.ssh/k", "keys/k"}});
  EXPECT_EQ(counts.added, 1u);
  EXPECT_EQ(counts.updated, 2u) << "a duplicate id in the bundle replaces the copy appended before it";
  EXPECT_EQ(ids_of(c.servers), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(c.servers[1].name, "B2");
  EXPECT_EQ(c.servers[1].key_ref, "keys/k") << "looked up trimmed";
  EXPECT_EQ(c.servers[1].folder, "Elsewhere");
  EXPECT_EQ(c.servers[2].name, "C2");
  EXPECT_TRUE(c.folders.empty()) << "folders named by servers are not invented";

  // No reference map is passed, so nothing is rewritten and even the spaces around the reference
  // survive.
  Bundle unmapped;
  unmapped.servers = {server("d", "D", " other/key ")};
  merge(c, unmapped);
  EXPECT_EQ(c.servers[3].key_ref, " other/key ") << "a reference no key file lists stays as it came";
}

TEST(Merge, FoldersAndSnippetsAreAddedOnce) {
  config::Config c;
  c.folders = {{"Prod"}};
  c.snippets = {snippet("x", "ls", "ls -la")};
  Bundle b;
  // Folder names are compared exactly: prod is new beside Prod, while the second Lab is dropped.
  b.folders = {{"Prod"}, {"prod"}, {"Lab"}, {"Lab"}};
  // Snippet x is skipped because its id is stored, y because its name and body are. The third is
  // added with its empty id, and z then matches that fresh copy.
  b.snippets = {snippet("x", "other", "changed"), snippet("y", "ls", "ls -la"), snippet("", "new", "echo"),
                snippet("z", "new", "echo")};
  const auto counts = merge(c, b);
  EXPECT_EQ(counts, ImportCounts{}) << "folders and snippets are not counted";
  ASSERT_EQ(c.folders.size(), 3u);
  EXPECT_EQ(c.folders[1].name, "prod");
  EXPECT_EQ(c.folders[2].name, "Lab");
  EXPECT_EQ(ids_of(c.snippets), (std::vector<std::string>{"x", ""}));
  EXPECT_EQ(c.snippets[0].body, "ls -la") << "a stored snippet is never changed";
}

TEST(Merge, WorkspacesMatchByIdThenFoldedName) {
  config::Config c;
  // The third workspace already holds the first id the fixed clock would produce, so the first new
  // one has to move on to the digit 1.
  c.workspaces = {workspace("w1", "My Work", "chat-1"), workspace("w2", "Other", "chat-2"),
                  workspace("ws-18c5a3b2f000", "Taken")};
  Bundle b;
  // Its id is unknown, but case and white space are ignored in names, the ideographic space
  // included, so it matches My Work and takes over the stored id w1.
  b.workspaces = {workspace("elsewhere", " my\tWORK\u3000", "their-chat", "from bundle"),
                  workspace("w2", "Renamed", "their-chat"), workspace("", "First new", "their-chat"),
                  workspace("", "Second new"), workspace("kept-id", "Third new")};
  const auto counts = merge(c, b);
  // Counts matched and new workspaces alike: two updated and three appended.
  EXPECT_EQ(counts.projects, 5u);
  EXPECT_EQ(ids_of(c.workspaces), (std::vector<std::string>{"w1", "w2", "ws-18c5a3b2f000", "ws-18c5a3b2f001",
                                                            "ws-18c5a3b2f002", "kept-id"}));
  EXPECT_EQ(c.workspaces[0].note, "from bundle");
  EXPECT_EQ(c.workspaces[0].chat_id, "chat-1") << "the chat of this PC stays";
  EXPECT_EQ(c.workspaces[1].name, "Renamed");
  EXPECT_EQ(c.workspaces[1].chat_id, "chat-2");
  EXPECT_EQ(c.workspaces[3].chat_id, "") << "a new workspace brings no chat";
}

TEST(Merge, RecipesKeepStoredIdsAndRenameBuiltinCopies) {
  config::Config c;
  c.recipes = {recipe("r1", "Deploy", "old")};
  Bundle b;
  // The first recipe matches Deploy by folded name and keeps the id r1. An id marked as builtin is
  // replaced by a generated one just as a blank id is, while custom stays.
  b.recipes = {recipe("r9", " deploy ", "new"), recipe("builtin-review", "Review"), recipe("custom", "Mine"),
               recipe("", "Blank")};
  const auto counts = merge(c, b);
  EXPECT_EQ(counts.recipes, 4u);
  EXPECT_EQ(ids_of(c.recipes),
            (std::vector<std::string>{"r1", "rc-18c5a3b2f000", "custom", "rc-18c5a3b2f001"}));
  EXPECT_EQ(c.recipes[0].prompt, "new");
  // Folding serves the lookup only; the stored name becomes the bundle's, spaces included.
  EXPECT_EQ(c.recipes[0].name, " deploy ");
}

TEST(Merge, SettingsKeyByKey) {
  config::Config c;
  c.settings.theme = "paper";
  c.settings.use_daemon = true;
  Bundle b;
  b.settings = boost::json::object{
      {"theme", "midnight"},   // applied and counted
      {"fontSize", "huge"},    // wrong type: skipped alone
      {"scrollback", -5},      // out of range: skipped alone
      {"lineHeight", 1e300},   // no finite 32-bit float: skipped alone
      {"fontFamily", 1},       // not a key of the record
      {"bellSound", false},    // equal to the stored value: applied, not counted
      {"useDaemon", false},    // machine-local: never applied
      {"gatewayPort", 1},      // machine-local
      {"automations", false},  // applied and counted
  };
  const auto counts = merge(c, b);
  EXPECT_TRUE(counts.settings);
  // Only theme and automations differ from what was stored, hence two.
  EXPECT_EQ(counts.settings_changed, 2u);
  EXPECT_EQ(c.settings.theme, "midnight");
  EXPECT_EQ(c.settings.font_size, 14u);
  EXPECT_EQ(c.settings.scrollback, 10000u);
  EXPECT_EQ(c.settings.line_height, 1.0f);
  EXPECT_FALSE(c.settings.automations);
  EXPECT_TRUE(c.settings.use_daemon);

  // An empty settings object still counts as a settings step, unlike an absent one.
  config::Config untouched;
  Bundle empty_settings;
  empty_settings.settings = boost::json::object{};
  const auto none = merge(untouched, empty_settings);
  EXPECT_TRUE(none.settings);
  EXPECT_EQ(none.settings_changed, 0u);
  EXPECT_FALSE(merge(untouched, Bundle{}).settings) << "no settings object, no settings step";
}

TEST(Merge, PinsNeedAServerAndAreAddedOnce) {
  config::Config c;
  c.servers = {server("p", "pinned already")};
  c.settings.pinned_servers = {"p"};
  Bundle b;
  b.servers = {server("imported", "I")};
  // Of the five pins, ghost has no server, p is already pinned and the second local repeats the
  // first. The imported server qualifies only because servers are merged before pins.
  b.pinned = {"local", "ghost", "p", "imported", "local"};
  // The same key inside the settings object must not bring ghost in by another way.
  b.settings = boost::json::object{{"pinnedServers", boost::json::array{"ghost"}}};
  const auto counts = merge(c, b);
  EXPECT_EQ(counts.pinned, 2u);
  EXPECT_EQ(c.settings.pinned_servers, (std::vector<std::string>{"p", "local", "imported"}));
}

TEST(Merge, FoldedNames) {
  // Folding removes white space everywhere, not just at the ends, and also covers the no-break
  // space. Lower-casing can lengthen a name: U+0130 becomes an i followed by the combining dot
  // U+0307.
  const struct {
    const char* name;
    const char* folded;
  } cases[] = {
      {"My Work", "mywork"},
      {" \t My\u00a0WORK\u3000\n", "mywork"},
      {"\u0130stanbul", "i\u0307stanbul"},
      {"\u00c9T\u00c9", "\u00e9t\u00e9"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(fold_name(c.name), c.folded) << c.name;
}

}  // namespace
}  // namespace corvella::bundle
