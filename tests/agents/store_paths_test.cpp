/*
 * Checks how agents' conversation files are named, recognised and located under a home, and which
 * paths count as lying inside the agents' stores. The first tests cover the pure rules: session
 * ids, Claude's project folder names and path comparison. The later ones build small stores in a
 * temporary home and run find_conversation_file over them. That lookup remembers the paths it
 * found in a cache shared by all homes, so the cache tests check both the returned path and the
 * number of entries.
 */
#include "agents/store_paths.hpp"
#include "agents/session_id.hpp"
#include "common/files.hpp"
#include "fixture.hpp"

#include <gtest/gtest.h>

namespace corvella::agents {
namespace {

using testing::TempHome;
namespace fs = std::filesystem;

// An id has 6 to 128 characters and starts with an ASCII letter or digit; dots, underscores and
// dashes are allowed only after that. Path separators are refused because the id becomes part of a
// file name. The literal with \xA9 is split so that the digits after it are not read as part of
// the hex escape.
TEST(SessionId, Rule) {
  const struct {
    std::string id;
    bool ok;
  } cases[] = {
      {"abc123", true},
      {"abc12", false},
      {std::string(128, 'a'), true},
      {std::string(129, 'a'), false},
      {"-abc123", false},
      {".abc123", false},
      {"_abc123", false},
      {"a.b_c-d9", true},
      {"abc/123", false},
      {"abc\\123", false},
      {"abc 123", false},
      {"abc\xC3\xA9"
       "123",
       false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_session_id(c.id), c.ok) << c.id;
}

// Each other character becomes a dash and runs are not merged, so "C:\" gives "C--". In the last
// case the four dashes after x are one for the slash, one for the two-byte letter and two for the
// emoji.
TEST(ClaudeProjectDir, NameKeepsAsciiLettersAndDigits) {
  EXPECT_EQ(claude_project_dir_name("/home/me/my app.beta"), "-home-me-my-app-beta");
  EXPECT_EQ(claude_project_dir_name("C:\\work\\my app.beta"), "C--work-my-app-beta");
  // One dash per UTF-16 unit: two for a character outside the BMP.
  EXPECT_EQ(claude_project_dir_name("/x/\xC3\xA9\xF0\x9F\x98\x80"), "-x----");
}

// A name over the length limit is matched by its first 200 characters, a dash and a suffix. The
// suffix must not be empty, and it may hold letters, digits and dashes but no underscore, as the
// last three rows show.
TEST(ClaudeProjectDir, MatchIsExactOnThisSystem) {
  TempHome home;
  const fs::path projects = home / ".claude/projects";
  std::string long_cwd = "/" + std::string(249, 'a');  // project name of 250 characters
  const std::string wanted = claude_project_dir_name(long_cwd);
  // The long rows cut this name at 200, so they mean something only if it is really longer.
  ASSERT_EQ(wanted.size(), 250u);
  const struct {
    std::string folder;
    std::string cwd;
    bool match;
  } cases[] = {
      {"-work-app", "/work/app", true},
      {"-Work-app", "/work/app", false},  // case matters here
      {"-work-app2", "/work/app", false},
      {wanted.substr(0, 200) + "-x9-k", long_cwd, true},
      {wanted.substr(0, 200) + "-x_9", long_cwd, false},
      {wanted.substr(0, 200) + "-", long_cwd, false},  // 201 bytes never match by the long rule
  };
  for (const auto& c : cases) {
    fs::create_directories(projects / c.folder);
    EXPECT_EQ(claude_project_dir_match(projects / c.folder, c.cwd).has_value(), c.match) << c.folder;
  }
  home.write(".claude/projects/file-entry", "");
  EXPECT_FALSE(claude_project_dir_match(projects / "file-entry", "/file/entry"));
}

// Backslashes become slashes and a trailing slash goes, while case stays. The root "/" is thus
// reduced to an empty key, which is why an empty Gemini root matches it. A subfolder is not a
// match.
TEST(PathMatchKey, SlashRuleThenExact) {
  EXPECT_EQ(path_match_key("C:\\Work\\App\\"), "C:/Work/App");
  EXPECT_EQ(path_match_key("/"), "");
  EXPECT_TRUE(gemini_root_matches("/work/app/", "/work/app"));
  EXPECT_FALSE(gemini_root_matches("/Work/App", "/work/app"));
  EXPECT_FALSE(gemini_root_matches("/work/app/sub", "/work/app"));
  EXPECT_TRUE(gemini_root_matches("", "/"));
}

// Only a "kind" equal to "subagent" rules a chat out; a kind that is not a string is ignored. The
// whole first line must be one JSON object with a valid id, so text after the closing brace fails.
// The last row is valid JSON but more than 49,152 bytes long, and it yields no id.
TEST(GeminiSessionId, FirstLineRules) {
  TempHome home;
  const struct {
    std::string first_line;
    std::optional<std::string> id;
  } cases[] = {
      {R"({"sessionId":"gem-123456","projectHash":"h"})", "gem-123456"},
      {R"(  {"sessionId":"gem-123456","kind":"main"}  )", "gem-123456"},
      {R"({"sessionId":"gem-123456","kind":7})", "gem-123456"},
      {R"({"sessionId":"gem-123456","kind":"subagent"})", std::nullopt},
      {R"({"sessionId":"ab"})", std::nullopt},
      {R"({"sessionId":"gem-123456"} x)", std::nullopt},
      {R"(["gem-123456"])", std::nullopt},
      {"{\"sessionId\":\"gem-123456\",\"pad\":\"" + std::string(49'152, 'x') + "\"}", std::nullopt},
  };
  for (const auto& c : cases) {
    // The second line has no id, so a result can come only from the first.
    const fs::path f = home.write("chat.jsonl", c.first_line + "\n{\"more\":1}\n");
    EXPECT_EQ(read_gemini_session_id(f), c.id) << c.first_line.substr(0, 60);
  }
  EXPECT_EQ(read_gemini_session_id(home / "missing.jsonl"), std::nullopt);
}

// Claude's file is named by the id alone, and Codex puts the id at the end of a rollout name in
// dated folders, where only .jsonl counts. Gemini's name holds just the first eight characters,
// gem12345, so two chats fit and the full id on the first line decides.
TEST(FindConversationFile, EachAgentsLayout) {
  TempHome home;
  const fs::path claude = home.write(".claude/projects/-work-app/claude-0001.jsonl", "{}\n");
  const fs::path codex =
      home.write(".codex/sessions/2025/03/04/rollout-2025-03-04T10-00-00-codex-0001.jsonl", "");
  home.write(".codex/sessions/2025/03/04/rollout-x-codex-0001.json", "");
  const fs::path gemini = home.write(".gemini/tmp/p1/chats/session-2025-03-04T10-00-gem12345.jsonl",
                                     "{\"sessionId\":\"gem12345-full-id\",\"projectHash\":\"h\"}\n");
  // A chat whose name fits but whose first line names another conversation.
  home.write(".gemini/tmp/p0/chats/session-2025-03-04T09-00-gem12345.jsonl",
             "{\"sessionId\":\"gem12345-other\",\"projectHash\":\"h\"}\n");

  EXPECT_EQ(find_conversation_file(home.path(), "claude", "claude-0001"), claude);
  EXPECT_EQ(find_conversation_file(home.path(), "codex", "codex-0001"), codex);
  EXPECT_EQ(find_conversation_file(home.path(), "gemini", "gem12345-full-id"), gemini);
  EXPECT_EQ(find_conversation_file(home.path(), "opencode", "claude-0001"), std::nullopt);
  EXPECT_EQ(find_conversation_file(home.path(), "Claude", "claude-0001"), std::nullopt);
  // This id would lead out of the project folder if it were joined to a path, so it is refused as
  // invalid.
  EXPECT_EQ(find_conversation_file(home.path(), "claude", "../x/claude-0001"), std::nullopt);
  // A Gemini id shorter than 8 characters is never found.
  home.write(".gemini/tmp/p1/chats/session-x-gem123.jsonl",
             "{\"sessionId\":\"gem123\",\"projectHash\":\"h\"}\n");
  EXPECT_EQ(find_conversation_file(home.path(), "gemini", "gem123"), std::nullopt);
}

// A cached path is used only while its file exists. After the move the search runs again and
// replaces the entry; after the deletion the entry is removed, not kept as a miss. The counts hold
// only if the cache is empty when the test starts.
TEST(FindConversationFile, CacheFollowsMovesAndDeletions) {
  TempHome home;
  const fs::path first = home.write(".claude/projects/-a/moving-0001.jsonl", "");
  EXPECT_EQ(find_conversation_file(home.path(), "claude", "moving-0001"), first);
  EXPECT_EQ(conversation_path_cache_size(), 1u);
  fs::remove(first);
  const fs::path second = home.write(".claude/projects/-b/moving-0001.jsonl", "");
  EXPECT_EQ(find_conversation_file(home.path(), "claude", "moving-0001"), second);
  fs::remove(second);
  EXPECT_EQ(find_conversation_file(home.path(), "claude", "moving-0001"), std::nullopt);
  EXPECT_EQ(conversation_path_cache_size(), 0u);
}

// The cache holds 256 paths. Finding the moved conv-1000 again reuses its key, so the count stays
// at 256; conv-new-1 would be the 257th, so everything else is dropped and one entry remains.
TEST(FindConversationFile, FullCacheIsEmptiedForANewKeyOnly) {
  TempHome home;
  for (int i = 0; i < 256; ++i)
    home.write(".claude/projects/-p/conv-" + std::to_string(1000 + i) + ".jsonl", "");
  for (int i = 0; i < 256; ++i)
    ASSERT_TRUE(find_conversation_file(home.path(), "claude", "conv-" + std::to_string(1000 + i)));
  EXPECT_EQ(conversation_path_cache_size(), 256u);
  fs::remove(home / ".claude/projects/-p/conv-1000.jsonl");
  home.write(".claude/projects/-q/conv-1000.jsonl", "");
  ASSERT_TRUE(find_conversation_file(home.path(), "claude", "conv-1000"));  // replaces its own entry
  EXPECT_EQ(conversation_path_cache_size(), 256u);
  home.write(".claude/projects/-p/conv-new-1.jsonl", "");
  ASSERT_TRUE(find_conversation_file(home.path(), "claude", "conv-new-1"));
  EXPECT_EQ(conversation_path_cache_size(), 1u);
}

TEST(FindConversationFile, CodexTakesTheFirstOfTheWalk) {
  TempHome home;
  home.write(".codex/sessions/2025/01/01/rollout-a-dup-0001.jsonl", "");
  home.write(".codex/sessions/2025/01/01/rollout-b-dup-0001.jsonl", "");
  std::vector<fs::path> walk;
  // Directory order is up to the file system, so the expected file comes from the same walk
  // instead of from sorting by name.
  common::collect_files_recursive(home / ".codex/sessions", walk);
  ASSERT_EQ(walk.size(), 2u);
  EXPECT_EQ(find_conversation_file(home.path(), "codex", "dup-0001"), walk.front());
}

// The check works on resolved paths, so neither ".." nor a link inside a store can lead out of it.
// The .claudex folder shows that a store is matched by its whole name and not by a prefix.
TEST(EnsureInAgentStores, Guard) {
  TempHome home;
  const fs::path inside = home.write(".gemini/tmp/p/chats/session-1.jsonl", "");
  home.write("secret.txt", "");
  home.write(".claudex/x.jsonl", "");
  fs::create_directories(home / ".codex");
  fs::create_directory_symlink(home.path(), home / ".codex/escape");

  EXPECT_EQ(ensure_in_agent_stores(home.path(), inside.string()),
            fs::canonical(inside));  // no .claude needed
  const std::string up = (home / ".gemini/tmp/../../secret.txt").string();
  EXPECT_EQ(ensure_in_agent_stores(home.path(), up).error(), "path outside agent session stores");
  EXPECT_EQ(ensure_in_agent_stores(home.path(), (home / ".codex/escape/secret.txt").string()).error(),
            "path outside agent session stores");
  EXPECT_EQ(ensure_in_agent_stores(home.path(), (home / ".claudex/x.jsonl").string()).error(),
            "path outside agent session stores");
  // A path that does not exist cannot be resolved, so the open error is reported instead of the
  // one for outside paths.
  const std::string missing = (home / ".gemini/none.jsonl").string();
  EXPECT_EQ(ensure_in_agent_stores(home.path(), missing).error(),
            "open " + missing + ": No such file or directory (os error 2)");
}

}  // namespace
}  // namespace corvella::agents
