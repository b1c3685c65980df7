/*
 * Checks the edit that turns remoteControlAtStartup on or off in Claude's settings, first as text
 * in and text out, then on real files in a temporary home. The text edit has three outcomes: an
 * error, an empty optional for "nothing to change", or the full new text. The file tests run the
 * same edit through set_claude_rc_local, which reports "changed" or "unchanged", and then look at
 * what is on disk: mode, links, content and stray files.
 */
#include "agents/remote_control.hpp"
#include "fixture.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace corvella::agents {
namespace {

using testing::TempHome;
namespace fs = std::filesystem;

const std::string kLeft = " — left as it is";

// Outputs are compared byte for byte, so an edit may touch nothing but the setting. A missing key
// goes in right after the opening brace, and the rest of the text follows untouched. A line feed
// anywhere in the text selects the multi-line form: {"a":1} gets a single space before the key,
// while the same object with a final line feed gets a new line and two spaces. An existing indent,
// four spaces or a tab, is copied.
TEST(RemoteControlEdit, Texts) {
  const struct {
    const char* name;
    std::string text;
    bool on;
    std::optional<std::string> out;  // none: unchanged
  } cases[] = {
      {"empty on", " \n", true, "{\n  \"remoteControlAtStartup\": true\n}\n"},
      {"empty off", "", false, std::nullopt},
      {"empty object", "{}\n", true, "{\n  \"remoteControlAtStartup\": true\n}\n"},
      {"one line", "{\"a\":1}", true, "{ \"remoteControlAtStartup\": true,\"a\":1}"},
      {"one line with newline", "{\"a\":1}\n", true, "{\n  \"remoteControlAtStartup\": true,\"a\":1}\n"},
      {"four spaces", "{\n    \"a\": 1\n}\n", true,
       "{\n    \"remoteControlAtStartup\": true,\n    \"a\": 1\n}\n"},
      {"tab", "{\n\t\"a\": 1\n}", true, "{\n\t\"remoteControlAtStartup\": true,\n\t\"a\": 1\n}"},
      {"crlf", "{\r\n  \"a\": 1\r\n}\r\n", true,
       "{\n  \"remoteControlAtStartup\": true,\r\n  \"a\": 1\r\n}\r\n"},
      {"already on", "{\"remoteControlAtStartup\": true}", true, std::nullopt},
      {"already off", "{\"remoteControlAtStartup\":false}", false, std::nullopt},
      {"missing off", "{\"a\":1}", false, std::nullopt},
      {"flip", "{\"x\": 1,  \"remoteControlAtStartup\" :  false , \"y\":2}", true,
       "{\"x\": 1,  \"remoteControlAtStartup\" :  true , \"y\":2}"},
      {"null", "{\"remoteControlAtStartup\":null}", false, "{\"remoteControlAtStartup\":false}"},
      {"string", "{\"remoteControlAtStartup\":\"yes\"}", true, "{\"remoteControlAtStartup\":true}"},
      {"number", "{\"remoteControlAtStartup\":-1.5}", true, "{\"remoteControlAtStartup\":true}"},
      {"nested first", "{\"n\":{\"remoteControlAtStartup\":false},\"remoteControlAtStartup\":false}", true,
       "{\"n\":{\"remoteControlAtStartup\":false},\"remoteControlAtStartup\":true}"},
  };
  for (const auto& c : cases) {
    auto got = set_claude_remote_control(c.text, c.on);
    ASSERT_TRUE(got) << c.name << ": " << got.error();
    EXPECT_EQ(*got, c.out) << c.name;
  }
}

// Null, a plain string or -1.5 can be overwritten, but an object, an array, a string with an
// escape or a number with an exponent is refused.
TEST(RemoteControlEdit, Refusals) {
  const std::string cannot = "could not find the setting in ~/.claude/settings.json" + kLeft;
  for (const char* text : {"{\"remoteControlAtStartup\":{}}", "{\"remoteControlAtStartup\":[true]}",
                           "{\"remoteControlAtStartup\":\"a\\\"b\"}", "{\"remoteControlAtStartup\":1e3}"})
    EXPECT_EQ(set_claude_remote_control(text, true).error(), cannot) << text;
  EXPECT_EQ(set_claude_remote_control("[1]", true).error(),
            "~/.claude/settings.json is not a JSON object" + kLeft);
  EXPECT_EQ(set_claude_remote_control("\"s\"", true).error(),
            "~/.claude/settings.json is not a JSON object" + kLeft);
  // The parser's own words stand inside the parentheses, so only the start and the end of the
  // message are pinned.
  for (const char* text : {"{\"a\":1,}", "{// c\n\"a\":1}"}) {
    const auto err = set_claude_remote_control(text, true).error();
    EXPECT_TRUE(err.starts_with("~/.claude/settings.json is not valid JSON (")) << err;
    EXPECT_TRUE(err.ends_with(kLeft)) << err;
  }
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  // The mask drops the file type bits, so the result compares directly with an octal mode such as
  // 0600.
  return st.st_mode & 07777;
}

TEST(RemoteControlLocal, WritesAtomicallyAndKeepsTheMode) {
  TempHome home;
  EXPECT_EQ(set_claude_rc_local(home.path(), false).value(), "unchanged");
  EXPECT_FALSE(fs::exists(home / ".claude"));  // nothing created for "off"

  EXPECT_EQ(set_claude_rc_local(home.path(), true).value(), "changed");
  EXPECT_EQ(mode_of(home / ".claude/settings.json"), 0600u);
  EXPECT_EQ(set_claude_rc_local(home.path(), true).value(), "unchanged");

  ::chmod((home / ".claude/settings.json").c_str(), 0640);
  // The 0640 set by hand has to survive the rewrite; 0600 applies only when the file is first
  // created.
  EXPECT_EQ(set_claude_rc_local(home.path(), false).value(), "changed");
  EXPECT_EQ(mode_of(home / ".claude/settings.json"), 0640u);
  for (const auto& e : fs::directory_iterator(home / ".claude"))
    EXPECT_EQ(e.path().filename(), "settings.json");  // no temporary file left behind
}

TEST(RemoteControlLocal, FollowsALinkAndRefusesBadFiles) {
  TempHome home;
  const fs::path real = home.write("dotfiles/claude-settings.json", "{\"a\":1}\n");
  fs::create_directories(home / ".claude");
  fs::create_symlink(real, home / ".claude/settings.json");
  // The edit has to land in the link's target. Renaming a new file over the link itself would turn
  // it into a plain file and leave the target stale.
  EXPECT_EQ(set_claude_rc_local(home.path(), true).value(), "changed");
  EXPECT_TRUE(fs::is_symlink(home / ".claude/settings.json"));
  EXPECT_EQ(testing::TempHome::read(real), "{\n  \"remoteControlAtStartup\": true,\"a\":1}\n");

  // This removes the link and not its target, so the next write creates an ordinary file.
  fs::remove(home / ".claude/settings.json");
  home.write(".claude/settings.json", "{\"a\":1,}");
  EXPECT_TRUE(set_claude_rc_local(home.path(), true).error().ends_with(kLeft));
  EXPECT_EQ(testing::TempHome::read(home / ".claude/settings.json"), "{\"a\":1,}");
}

}  // namespace
}  // namespace corvella::agents
