// The chief's folder: the configuration file's exact bytes, what reads as
// the default, and the check whether Claude Code has a conversation there.

#include "coord/chief_files.hpp"
#include "agents/store_paths.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace corvella::coord {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh temporary folder as its home, so the configuration file is absent until
// the test writes one. The member root must stay declared before home, because home is initialised
// from its path.
struct ChiefFiles : ::testing::Test {
  corvella::testing::TempDir root{"corvella-chief"};
  const fs::path home = root.path();

  fs::path config_file() const { return chief_dir(home) / "config.json"; }
  // Creates the parent folders first, so a test can plant a file anywhere below home. The
  // temporary stream closes at the end of the statement, so the text is on disk before the next
  // call reads it.
  void write(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST_F(ChiefFiles, TheFileIsWrittenByteForByte) {
  ASSERT_TRUE(chief_set(home, ChiefConfig{}));
  EXPECT_EQ(read(config_file()),
            "{\n  \"on\": false,\n  \"place\": \"\",\n  \"serverId\": \"\",\n  \"tmux\": true,\n  \"trust\": "
            "false\n}");
  // The id holds a quote and a backslash, which JSON must escape, and an é, which is written as it
  // is: s"1\é becomes s\"1\\é in the file.
  ASSERT_TRUE(chief_set(
      home, ChiefConfig{.on = true, .place = "server", .serverId = "s\"1\\é", .tmux = false, .trust = true}));
  EXPECT_EQ(
      read(config_file()),
      "{\n  \"on\": true,\n  \"place\": \"server\",\n  \"serverId\": \"s\\\"1\\\\é\",\n  \"tmux\": false,\n"
      "  \"trust\": true\n}");
  EXPECT_EQ(
      chief_get(home),
      (ChiefConfig{.on = true, .place = "server", .serverId = "s\"1\\é", .tmux = false, .trust = true}));
  EXPECT_FALSE(fs::exists(chief_dir(home) / "config.tmp"));
}

TEST_F(ChiefFiles, WhatReadsAsTheDefault) {
  const ChiefConfig on_only{.on = true};
  // One bad field spoils the whole file: with "tmux": 1 the valid "on": true is dropped too. A
  // repeated key or text after the object does the same, while unknown keys and surrounding
  // whitespace are accepted.
  const std::vector<std::pair<std::string, ChiefConfig>> cases = {
      {"{}", {}},
      {R"({"on": true})", on_only},
      {" \n{\"on\": true, \"extra\": [1]}\t\n", on_only},
      {R"({"on": "true"})", {}},
      {R"({"on": true, "tmux": 1})", {}},
      {R"({"on": true, "on": true})", {}},
      {R"({"on": true} x)", {}},
      {R"([true])", {}},
      {"not json", {}},
  };
  for (const auto& [text, want] : cases) {
    write(config_file(), text);
    EXPECT_EQ(chief_get(home), want) << text;
    EXPECT_EQ(read(config_file()), text);  // a file read as the default stays as it was
  }
  fs::remove(config_file());
  EXPECT_EQ(chief_get(home), ChiefConfig{});
  // A folder in the file's place must also read as the default. The file is removed first because
  // a folder cannot be created over it.
  fs::create_directories(config_file());
  EXPECT_EQ(chief_get(home), ChiefConfig{});
}

TEST_F(ChiefFiles, AnExtraKeyIsGoneAfterTheNextWrite) {
  write(config_file(), R"({"on": true, "colour": "red"})");
  ASSERT_TRUE(chief_set(home, chief_get(home)));
  EXPECT_EQ(read(config_file()).find("colour"), std::string::npos);
  // Shows that the rewritten file still holds the setting; the search above would also pass on an
  // empty or missing file.
  EXPECT_TRUE(chief_get(home).on);
}

TEST_F(ChiefFiles, WithoutAHomeNothingIsWritten) {
  EXPECT_EQ(chief_set(std::nullopt, ChiefConfig{}).error(), "no home folder");
  EXPECT_EQ(chief_prepare(std::nullopt, "guide").error(), "no home folder");
  EXPECT_EQ(chief_get(std::nullopt), ChiefConfig{});
}

TEST_F(ChiefFiles, AFolderThatCannotBeMadeIsAnError) {
  write(home / ".corvella", "a file where the folder should be");
  EXPECT_FALSE(chief_set(home, ChiefConfig{}));
  EXPECT_FALSE(chief_prepare(home, "g"));
}

TEST_F(ChiefFiles, PrepareWritesTheGuideAndLooksForAConversation) {
  // The old text is longer, so a write that did not truncate would leave its tail behind the new
  // guide.
  write(chief_dir(home) / "CLAUDE.md", "old text that is longer than the new");
  auto first = chief_prepare(home, "be the chief");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->folder, chief_dir(home).string());
  EXPECT_FALSE(first->resume);  // no conversation folder at all
  EXPECT_EQ(read(chief_dir(home) / "CLAUDE.md"), "be the chief");

  const fs::path convs = home / ".claude" / "projects" / agents::claude_project_dir_name(first->folder);
  write(convs / "notes.txt", "x");
  fs::create_directories(convs / "old.JSONL");
  write(convs / ".jsonl", "a name whose only dot is its first character");
  // None of the three entries counts: a different extension, a folder with an upper-case
  // extension, and a name that std::filesystem treats as having no extension.
  EXPECT_FALSE(chief_prepare(home, "g")->resume);
  write(convs / "a.jsonl", "{}");
  EXPECT_TRUE(chief_prepare(home, "g")->resume);
}

TEST(ChiefConfigJson, TheCommandsForm) {
  // Boost.JSON compares objects without regard to key order, so this checks keys and values only.
  EXPECT_EQ(chief_config_json(ChiefConfig{}),
            (boost::json::object{
                {"on", false}, {"place", ""}, {"serverId", ""}, {"tmux", true}, {"trust", false}}));
  // A null is refused instead of becoming false, whereas a key left out is no error, as the next
  // line shows.
  EXPECT_FALSE(chief_config_from_json(boost::json::parse(R"({"trust": null})")));
  EXPECT_EQ(chief_config_from_json(boost::json::parse(R"({"place": "local"})"))->place, "local");
}

}  // namespace
}  // namespace corvella::coord
