#include "read_toml.hpp"
#include "config/store.hpp"
#include "full_config.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace corvella::config {
namespace {

const std::filesystem::path kGolden = std::filesystem::path(CORVELLA_SOURCE_DIR) / "tests/config/golden";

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
  testing::TempConfigHome dir;
  const auto toml_path = dir.root() / "store.toml";
  const auto json_path = dir.root() / "record.json";
  std::ofstream(toml_path, std::ios::binary) << toml_text;
  std::ofstream(json_path, std::ios::binary) << write_load_config_json(c);
  const std::string cmd = "python3 " CORVELLA_SOURCE_DIR "/tests/config/tomllib_check.py " + toml_path.string() +
                          " " + json_path.string();
  EXPECT_EQ(std::system(cmd.c_str()), 0) << toml_text;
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
