#include "common/json.hpp"
#include "config/store.hpp"
#include "full_config.hpp"
#include "read_toml.hpp"
#include "support/build_paths.hpp"
#include "support/temp_home.hpp"
#include "support/tomllib.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace corvella::config {
namespace {

const std::filesystem::path kGolden = corvella::testing::source_dir() / "tests/config/golden";

using testing::read_toml;

// The golden files pin the layout byte for byte; CORVELLA_UPDATE_GOLDEN=1
// rewrites them after a deliberate change.
void expect_golden(const std::string& name, const std::string& text) {
  const auto path = kGolden / name;
  if (std::getenv("CORVELLA_UPDATE_GOLDEN")) std::ofstream(path, std::ios::binary) << text;
  EXPECT_EQ(text, testing::read_text(path)) << "layout of " << name << " changed";
}

// Python's tomllib reads the file to the same values as our JSON form.
void expect_tomllib_agrees(const std::string& toml_text, const Config& c) {
  testing::expect_tomllib_agrees(toml_text, write_load_config_json(c));
}

TEST(StoreLayout, EmptyRecord) {
  auto text = write_config_toml(Config{});
  ASSERT_TRUE(text);
  expect_golden("empty.toml", *text);
  EXPECT_TRUE(text->starts_with(
      "version = 4\nfolders = []\nservers = []\nsnippets = []\nprojects = []\nworkspaces = []\nrecipes = []\n\n"
      "[settings]\ntheme = \"tokyo-night\"\n"));
  EXPECT_TRUE(text->ends_with("defaultsVersion = 1\n\n[settings.recentServers]\n\n[settings.keybinds]\n"));
  auto back = read_toml(*text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, Config{});
  expect_tomllib_agrees(*text, Config{});
}

TEST(StoreLayout, FullRecord) {
  const Config c = testing::full_config();
  auto text = write_config_toml(c);
  ASSERT_TRUE(text) << text.error();
  expect_golden("full.toml", *text);
  auto back = read_toml(*text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, c);
  expect_tomllib_agrees(*text, c);
  // Written again from what was read: the same bytes.
  EXPECT_EQ(write_config_toml(*back).value(), *text);
}

TEST(StoreLayout, ScheduleWithoutATomlForm) {
  Config c;
  Snippet s;
  s.name = "n";
  s.body = "b";
  s.schedule = boost::json::parse(R"({"a":[1,null]})");
  c.snippets.push_back(s);
  EXPECT_EQ(write_config_toml(c).error(), "unsupported null value");
  c.snippets[0].schedule = boost::json::parse(R"({"a":18446744073709551615})");
  EXPECT_EQ(write_config_toml(c).error(), "out-of-range value for u64 type");
}

// Keys are whatever text a user or the page chose: each must come back as
// itself, never be taken for "the table itself" or merged into its parent.
TEST(StoreLayout, KeysOfAnyTextRoundTrip) {
  struct Case {
    const char* name;
    const char* schedule;  // a snippet's schedule, as JSON
  } cases[] = {
      {"empty key", R"({"":1})"},
      {"empty key holding a table", R"({"":{"x":1},"x":2})"},
      {"empty keys all the way down", R"({"":{"":{"":{}}}})"},
      {"empty key holding tables in an array", R"({"":[{"":true},{"y":[{"":"z"}]}]})"},
      {"schedule that is an array of tables", R"([{"":1},{"a":{"":2}}])"},
      {"keys TOML must quote",
       R"({"a.b":1,"q\"uote":"v","line\nbreak":[1,2],"ключ":{"":"deep"}," ":0,"#":{}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config record;
    Snippet s;
    s.id = "s";
    s.name = "n";
    s.body = "b";
    s.schedule = boost::json::parse(c.schedule);
    record.snippets.push_back(s);
    record.settings.keybinds = {{"", "ctrl+k"}, {"a.b", "ctrl+j"}, {"\"", "alt+x"}};
    record.settings.recent_servers = {{"", 1}, {"peer/..", 2}};
    auto text = write_config_toml(record);
    ASSERT_TRUE(text) << text.error();
    auto back = read_toml(*text);
    ASSERT_TRUE(back) << back.error() << "\n" << *text;
    EXPECT_EQ(*back, record) << *text;
    expect_tomllib_agrees(*text, record);
  }
}

// A layout chain of `levels` nodes under one tab.
Config with_layout_depth(int levels) {
  WorkspaceNode node;
  node.type = "pane";
  for (int i = 1; i < levels; ++i) {
    WorkspaceNode parent;
    parent.type = "split";
    parent.a = NodeBox(std::move(node));
    node = std::move(parent);
  }
  Config c;
  c.workspaces.emplace_back().id = "w";
  c.workspaces.back().tabs.emplace_back().layout = std::move(node);
  return c;
}

// The store nests as deep as the page may send and no deeper: root,
// `workspaces`, a workspace, `tabs`, a tab and then the layout chain make
// 128 levels of tables and arrays with a chain of 123 nodes.
TEST(StoreLayout, NestingIsBoundedWhereThePageStops) {
  const Config deepest = with_layout_depth(123);
  auto text = write_config_toml(deepest);
  ASSERT_TRUE(text);
  auto back = read_toml(*text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, deepest);
  ASSERT_TRUE(json::parse(write_load_config_json(deepest))) << "the page's reader takes the same depth";

  auto too_deep = read_toml(write_config_toml(with_layout_depth(124)).value());
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error(), "tables and arrays nested deeper than 128 levels at line 488, column 1");

  std::string headers;
  for (std::string path = "t"; path.size() < 2 * 130; path += ".t") headers += "[" + path + "]\n";
  std::string dotted_key = "extra.";
  for (int i = 0; i < 3000; ++i) dotted_key += "a.";
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"dotted key of an unknown table", dotted_key + "b = 1\n"},
      {"inline arrays", "x = " + std::string(200, '[') + std::string(200, ']') + "\n"},
      {"headers", headers},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = read_toml(c.text);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("tables and arrays nested deeper than 128 levels at line "))
        << r.error();
  }
}

// The depth is checked on the text before the TOML library parses it (its
// recursion over a long enough dotted key runs off the stack), so the
// check must read the text as the parser will: a quoted key part counts
// once whatever it holds, strings and comments do not count, and the limit
// falls exactly where the parsed tree would pass it.
TEST(StoreLayout, DepthIsCountedFromTheTextAsTheTreeWillNest) {
  // `parts` parts, quoted ones holding dots, brackets and braces.
  const auto key_of = [](int parts) {
    std::string k = R"("q.[{")";
    for (int i = 1; i < parts; ++i) k += i % 2 ? R"( . 'l.]}#')" : ".b";
    return k;
  };
  const std::string deep_header = "[" + key_of(300) + "]";
  const std::string noise = "# " + deep_header + "\n" +                                //
                            "s = \"\"\"\n" + deep_header + "\n\\\"\"\" {\"\"\"\"\n" +  //
                            "t = '''\n[[" + key_of(300) + "]]\n''''\n" +               //
                            "u = 'x.y[{' # [a.b.c]\n" +                                //
                            "v = [ \"]\", '[', { w = \"}\" }, # [[[[\n  1979-05-27 07:32:00Z,\n]\n" +
                            "\"a.b\" = { \"c.d\".'e.f' = 1 }\n";
  const auto noise_lines = std::count(noise.begin(), noise.end(), '\n');
  struct Case {
    const char* name;
    std::string text;
    std::string place;  // empty: reads
  } cases[] = {
      {"dotted key at the limit", key_of(128) + " = 1\n", ""},
      {"dotted key past it", key_of(129) + " = 1\n", "line 1, column 1"},
      {"header at the limit", "[" + key_of(127) + "]\n", ""},
      {"header past it", "x = 1\n[" + key_of(128) + "]\n", "line 2, column 1"},
      {"array of tables past it", "[[" + key_of(127) + "]]\n", "line 1, column 1"},
      {"strings and comments, then a key at the limit", noise + key_of(128) + " = 1\n", ""},
      {"strings and comments, then a key past it", noise + key_of(129) + " = 1\n",
       "line " + std::to_string(noise_lines + 1) + ", column 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = read_toml(c.text);
    if (c.place.empty()) {
      EXPECT_TRUE(r) << r.error();
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "tables and arrays nested deeper than 128 levels at " + c.place);
  }
}

TEST(StoreLayout, ReadingCases) {
  struct Case {
    const char* text;
    const char* error;  // null: reads
  } cases[] = {
      {"", nullptr},
      {"extra = { a = 1 }\n[other]\nx = 1\n", nullptr},
      {"servers = [{ name = 'inline' }]\n", nullptr},
      {"version = -1\n", "invalid value: integer `-1`, expected u32 for key `version` at line 1"},
      {"version = '4'\n", "expected u32"},
      {"[[servers]]\nhost = 'h'\n", "missing field `name` for key `servers[0]` at line 1"},
      {"[[servers]]\nname = 'a'\nport = 65536\n", "for key `servers[0].port` at line 3"},
      {"[[projects]]\ncoord = true\n", "missing field `path`"},
      {"[[recipes]]\nid = 'r'\nname = 'n'\n[recipes.talk]\na = 'x'\nb = 'y'\nmaxMsgs = -1\n", "expected u32"},
      {"[[workspaces]]\nid = 'w'\nname = 'n'\n[[workspaces.tabs]]\ntitle = 't'\n[workspaces.tabs.layout]\nid = 'p'\n",
       "missing field `type`"},
      {"version = 4\nversion = 5\n", "at line 2"},
      // A number no record can keep: as the value of a key it reads as
      // absent; in an array, where nothing can stand in for it, and
      // beyond the range of its type, it refuses the document.
      {"[settings]\nbudgetUsd = inf\nlineHeight = nan\n", nullptr},
      {"[[snippets]]\nname = 'n'\nbody = 'b'\nschedule = { days = [1, -inf] }\n",
       "invalid value: floating point `-inf`, expected a finite number for key "
       "`snippets[0].schedule.days[1]` at line 4"},
      {"[settings]\nlineHeight = 1e300\n",
       "invalid value: floating point `1e300`, expected f32 for key `settings.lineHeight` at line 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = read_toml(c.text);
    if (!c.error) {
      EXPECT_TRUE(r) << r.error();
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
  }
  auto empty = read_toml("");
  EXPECT_EQ(empty->version, 1u);
  EXPECT_EQ(empty->settings, Settings::defaults());
}

TEST(StoreLayout, ServerWithOneForwardAndNoVariables) {
  Config c;
  Server s;
  s.id = "i";
  s.name = "n";
  s.forwards = {{1, "h", 2}};
  c.servers.push_back(s);
  const auto text = write_config_toml(c).value();
  const auto at = text.find("[[servers]]");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(text.substr(at),
            "[[servers]]\nid = \"i\"\nkind = \"ssh\"\nname = \"n\"\ncoordAllowed = false\ndaemonPersist = false\n"
            "admin = false\nhost = \"\"\nport = 22\nuser = \"\"\nauth = \"key\"\nterm = \"xterm-256color\"\n"
            "applyDralPreset = false\ntags = []\nenv = []\nfavorite = false\n\n[[servers.forwards]]\nlocalPort = 1\n"
            "remoteHost = \"h\"\nremotePort = 2\n");
}

}  // namespace
}  // namespace corvella::config
