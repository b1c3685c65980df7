/*
 * Checks which conversations are listed for a working folder. The Claude, Codex and Gemini tests
 * fill a temporary home with that agent's folder layout, placing files that must be left out
 * beside those that must be found, so a filter that stops working shows up as an extra id. The
 * OpenCode test needs no files and hands command output straight to the parser.
 */
#include "agents/folder_conversations.hpp"
#include "agents/file_io.hpp"
#include "fixture.hpp"

#include <gtest/gtest.h>

namespace corvella::agents {
namespace {

using testing::set_mtime_ms;
using testing::TempHome;

constexpr long long S = 1'700'000'000'000;  // the agent's start, ms

// Sorted, because folders are read in no fixed order; expected lists must be written in sorted
// order too.
std::vector<std::string> ids(const std::vector<FolderConversation>& list) {
  std::vector<std::string> out;
  for (const auto& c : list) out.push_back(c.id);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(FolderConversations, ClaudeBoundsAndNames) {
  TempHome home;
  const std::string dir = ".claude/projects/-work-app/";
  // Written 1.5 s before the start and still listed, while the next file at 2.5 s is not: the
  // allowance lies between the two.
  set_mtime_ms(home.write(dir + "recent-0001.jsonl", ""), S - 1500);
  set_mtime_ms(home.write(dir + "stale-00001.jsonl", ""), S - 2500);
  // This file and the three after it are recent enough, so only the prefix, the spaces, the
  // extension or the longer folder name can keep them out.
  set_mtime_ms(home.write(dir + "agent-1234567.jsonl", ""), S);
  set_mtime_ms(home.write(dir + "bad name 01.jsonl", ""), S);
  set_mtime_ms(home.write(dir + "other-0001.json", ""), S);
  set_mtime_ms(home.write(".claude/projects/-work-app-sub/sub-000001.jsonl", ""), S);

  const auto list = list_conversations_for_cwd(home.path(), "claude", "/work/app", S);
  EXPECT_EQ(ids(list), std::vector<std::string>{"recent-0001"});
  EXPECT_EQ(list[0].updatedMs, static_cast<std::uint64_t>(S - 1500));
  // The birth time, where the file system keeps one.
  EXPECT_EQ(list[0].createdMs, file_info(home / (dir + "recent-0001.jsonl"))->btime_ms);

  // With a start this close to zero, an unsigned subtraction of the allowance that wrapped would
  // give a huge bound and hide both files.
  for (std::uint64_t since : {0ull, 1500ull})
    EXPECT_EQ(ids(list_conversations_for_cwd(home.path(), "claude", "/work/app", since)),
              (std::vector<std::string>{"recent-0001", "stale-00001"}));
  EXPECT_TRUE(list_conversations_for_cwd(home.path(), "Claude", "/work/app", 0).empty());
}

TEST(FolderConversations, ClaudeFallsBackToMatchingFolders) {
  TempHome home;
  // 250 characters with the slash, so the folder name passes 200 and is matched by its first 200
  // characters, whatever suffix follows.
  const std::string cwd = "/" + std::string(249, 'd');
  const std::string name = claude_project_dir_name(cwd).substr(0, 200) + "-h4sh";
  home.write(".claude/projects/" + name + "/long-000001.jsonl", "");
  EXPECT_EQ(ids(list_conversations_for_cwd(home.path(), "claude", cwd, 0)),
            std::vector<std::string>{"long-000001"});
}

// Nothing is escaped here: backslashes must arrive doubled, and `extra` needs its own leading
// comma because it lands inside the payload.
std::string codex_meta(std::string_view id, std::string_view cwd, std::string_view extra = "") {
  return "{\"type\":\"session_meta\",\"payload\":{\"id\":\"" + std::string(id) + "\",\"cwd\":\"" +
         std::string(cwd) + "\"" + std::string(extra) + "}}\n";
}

TEST(FolderConversations, CodexNewestThreeDays) {
  TempHome home;
  // Matches the folder but lies in the fourth newest day, so it is left out.
  home.write(".codex/sessions/2024/11/30/rollout-a.jsonl", codex_meta("nov-30-0001", "/work/app"));
  home.write(".codex/sessions/2024/12/01/rollout-b.jsonl", codex_meta("dec-01-0001", "/work/app/"));
  home.write(".codex/sessions/2024/12/02/rollout-c.jsonl",
             codex_meta("dec-02-0001", "/work/app", R"(,"source":"worker")"));
  home.write(".codex/sessions/2024/12/03/rollout-d.jsonl", codex_meta("dec-03-0001", "/work/other"));
  // The JSON text holds `\\work\\app`, which parses to `\work\app` and must still equal
  // `/work/app`.
  home.write(".codex/sessions/2024/12/03/rollout-e.jsonl", codex_meta("dec-03-0002", "\\\\work\\\\app"));
  // `substr(1)` drops the opening brace so the padding joins the same object; the line stays
  // valid, but its metadata starts beyond 49152 bytes and is not found.
  home.write(
      ".codex/sessions/2024/12/03/rollout-f.jsonl",
      "{\"pad\":\"" + std::string(49'152, 'x') + "\"," + codex_meta("dec-03-0003", "/work/app").substr(1));
  home.write(".codex/sessions/2024/12/03/rollout-g.jsonl", codex_meta("dec-03-0004", "/WORK/APP"));
  EXPECT_EQ(ids(list_conversations_for_cwd(home.path(), "codex", "/work/app", 0)),
            (std::vector<std::string>{"dec-01-0001", "dec-03-0002"}));
}

TEST(FolderConversations, GeminiChats) {
  TempHome home;
  // The newline must be trimmed before the path is compared.
  home.write(".gemini/tmp/h1/.project_root", "/work/app\n");
  home.write(".gemini/tmp/h1/chats/session-1.jsonl", R"({"sessionId":"gem-000001","projectHash":"h1"})"
                                                     "\n");
  home.write(".gemini/tmp/h1/chats/session-2.json", R"({"sessionId":"gem-000002","projectHash":"h1"})"
                                                    "\n");
  home.write(".gemini/tmp/h1/chats/session-3.jsonl", R"({"sessionId":"gem-000003","kind":"subagent"})"
                                                     "\n");
  home.write(".gemini/tmp/h2/.project_root", "/work/other");
  home.write(".gemini/tmp/h2/chats/session-4.jsonl", R"({"sessionId":"gem-000004","projectHash":"h2"})"
                                                     "\n");
  EXPECT_EQ(ids(list_conversations_for_cwd(home.path(), "gemini", "/work/app", 0)),
            std::vector<std::string>{"gem-000001"});
}

TEST(FolderConversations, OpencodeListOutput) {
  // Created defaults to 0 when absent, and a trailing slash on the directory is ignored. In
  // "second value" the array alone would match, but the extra value after it voids the whole
  // output.
  const struct {
    const char* name;
    std::string out;
    std::vector<FolderConversation> want;
  } cases[] = {
      {"banner then array",
       "Update available\n[{\"id\":\"ses_0001\",\"directory\":\"/work/app\",\"created\":5,\"updated\":9000},"
       "{\"id\":\"ses_0002\",\"directory\":\"/work/app/\",\"updated\":9000},"
       "{\"id\":\"ses_old1\",\"directory\":\"/work/app\",\"updated\":10},"
       "{\"id\":\"x\",\"directory\":\"/work/app\",\"updated\":9000},"
       "{\"id\":\"ses_0003\",\"directory\":\"/else\",\"updated\":9000,\"title\":\"t\"}]\n",
       {{"ses_0001", 5, 9000}, {"ses_0002", 0, 9000}}},
      {"second value", R"([{"id":"ses_0001","directory":"/work/app","updated":9000}] [])", {}},
      {"negative time", R"([{"id":"ses_0001","directory":"/work/app","updated":-1}])", {}},
      {"fraction", R"([{"id":"ses_0001","directory":"/work/app","updated":1.5}])", {}},
      {"id missing", R"([{"directory":"/work/app","updated":9000}])", {}},
      {"no array", "nothing", {}},
  };
  // The bound of 1000 drops `ses_old1`, updated at 10, and keeps those at 9000.
  for (const auto& c : cases) EXPECT_EQ(parse_opencode_sessions(c.out, "/work/app", 1000), c.want) << c.name;
}

}  // namespace
}  // namespace corvella::agents
