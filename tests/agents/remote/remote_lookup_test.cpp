// Finding a conversation's file on a server by agent, id and folder, and
// the reply read from it: the per-agent rules, the reply cache's polls and
// the entries that must never be opened.

#include "agents/remote/remote_lookup.hpp"
#include "agents/remote/remote_reply.hpp"
#include "agents/remote/remote_store.hpp"
#include "agents/since_prompt.hpp"
#include "agents/store_paths.hpp"
#include "remote_store_fixture.hpp"

#include <gtest/gtest.h>

namespace corvella::agents::remote {
namespace {

namespace fs = std::filesystem;
using ssh::testing::read_text;
using testing::assistant_line;
using testing::RemoteStoreTest;
using testing::user_line;

// The tests lay out files below the home, open one scan and ask it several questions, so the
// session's counters and what earlier calls cached carry over from one question to the next within
// a test.
class RemoteLookup : public RemoteStoreTest {
 protected:
  // An empty `cwd` gives the lookup no working folder to go by, which leaves the search through
  // the store's listing.
  std::optional<std::string> find(const ssh::RemoteScan& s, std::string agent, std::string id, std::string cwd = "") {
    return run(find_remote_conversation_file(s, std::move(agent), std::move(id), std::move(cwd)));
  }
};

TEST_F(RemoteLookup, AgentRules) {
  const std::string cwd = "/work/my app";
  // Built with the same function that turns a working folder into Claude's project folder name;
  // the space in `cwd` makes the name differ from the plain path.
  const std::string predicted = ".claude/projects/" + claude_project_dir_name(cwd) + "/cl-000001.jsonl";
  write(predicted, user_line("p"));
  // The same id in two folders: listing names in descending order reaches zz-other before
  // aa-other, so this copy is the one found.
  write(".claude/projects/zz-other/cl-000002.jsonl", user_line("p"));
  write(".claude/projects/aa-other/cl-000002.jsonl", user_line("p"));
  // Codex: nine day folders, newest names first; the id sits in the 7th and the 8th.
  const char* days[] = {"2026/02/03", "2026/02/02", "2026/02/01", "2026/01/31", "2026/01/30",
                        "2026/01/29", "2026/01/28", "2026/01/27", "2025/12/31"};
  // The .keep files make all nine day folders exist. Without them 2026/01/28 and 2026/01/27 would
  // be the only days and both within reach, instead of the seventh and the eighth, where the
  // search has just ended.
  for (const char* day : days) write(std::string(".codex/sessions/") + day + "/.keep", "");
  write(".codex/sessions/2026/01/28/any-name-cx-000007.jsonl", "{}\n");
  write(".codex/sessions/2026/01/27/rollout-cx-000008.jsonl", "{}\n");
  write(".codex/sessions/stray-cx-000009.jsonl", "{}\n");
  // Gemini: the project named by .project_root is searched first.
  const std::string gid = "abcdef12-3456";
  // The file name carries only the first eight characters of the id, so the sessionId in the first
  // line decides. That line ends in CR LF, which the reader has to cope with.
  const auto gemini = [&](const std::string& hash, const std::string& name, const std::string& sid) {
    write(".gemini/tmp/" + hash + "/chats/" + name, "{\"sessionId\":\"" + sid + "\"}\r\n{}\n");
  };
  gemini("h9", "session-2026-01-01T00-00-abcdef12.jsonl", gid);
  gemini("h1", "session-2026-01-02T00-00-abcdef12.jsonl", gid);
  // Ends in a slash and a line feed, and must still match the working folder "/work/gem".
  write(".gemini/tmp/h1/.project_root", "/work/gem/\n");
  // The name fits the id's first eight characters but the session inside is another one, so a
  // match by name alone would be wrong.
  gemini("h8", "session-x-abcdef12.jsonl", "other-id-1");
  gemini("h7", "session-abcdef12.json", gid);
  fifo(".claude/projects/fifo-proj/cl-000003.jsonl");

  // Two copies of the Gemini conversation tell the rules apart: with "/work/gem" the file in h1
  // wins through its .project_root, and with "/elsewhere" the descending listing reaches h9 first.
  // The id "abcdef1" has seven characters, one fewer than the file names carry.
  const struct {
    const char* name;
    const char* agent;
    std::string id;
    std::string cwd;
    std::optional<std::string> found;
  } cases[] = {
      {"claude, predicted folder", "claude", "cl-000001", cwd, remote(predicted)},
      {"claude, listing in descending order", "claude", "cl-000002", "", remote(".claude/projects/zz-other/cl-000002.jsonl")},
      {"an unknown agent follows Claude", "aider", "cl-000002", "/nowhere", remote(".claude/projects/zz-other/cl-000002.jsonl")},
      {"Codex with a capital follows Claude", "Codex", "cx-000007", "", std::nullopt},
      {"codex, any prefix, seventh day folder", "codex", "cx-000007", "", remote(".codex/sessions/2026/01/28/any-name-cx-000007.jsonl")},
      {"codex, eighth day folder is past the search", "codex", "cx-000008", "", std::nullopt},
      {"codex, a file beside the years is not a day", "codex", "cx-000009", "", std::nullopt},
      {"gemini, the working folder's project first", "gemini", gid, "/work/gem", remote(".gemini/tmp/h1/chats/session-2026-01-02T00-00-abcdef12.jsonl")},
      {"gemini, no match: listing order", "gemini", gid, "/elsewhere", remote(".gemini/tmp/h9/chats/session-2026-01-01T00-00-abcdef12.jsonl")},
      {"gemini, id shorter than 8", "gemini", "abcdef1", "", std::nullopt},
      {"gemini, another session's file is passed over", "gemini", "abcdef12-9999", "", std::nullopt},
      {"an id with a slash is refused", "claude", "../cl-000001", "", std::nullopt},
      {"a FIFO is no conversation file", "claude", "cl-000003", "", std::nullopt},
  };
  const auto s = scan();
  // EXPECT rather than ASSERT, so one wrong rule does not hide the others.
  for (const auto& c : cases) EXPECT_EQ(find(s, c.agent, c.id, c.cwd), c.found) << c.name;
}

TEST_F(RemoteLookup, StoresThatDoNotExistFindNothing) {
  const auto s = scan();
  // The id has more than eight characters, so the Gemini search is not cut short by its length
  // rule and does get to the missing folder.
  for (const char* agent : {"claude", "codex", "gemini"}) EXPECT_EQ(find(s, agent, "abcdefgh-1", "/w"), std::nullopt);
}

TEST_F(RemoteLookup, ReplyPollsReadOnlyWhatChanged) {
  const std::string rel = ".claude/projects/p/cl-000001.jsonl";
  // The key stands in the third of four lines, so there is an earlier exchange that later polls
  // have no need to read again.
  write(rel, user_line("first") + assistant_line("old") + user_line("do [k1] now") + assistant_line("A"));
  // Set by hand here and moved on by 60 seconds after the append, so the change shows in the time
  // as well as the size, however fast the test runs.
  set_mtime(home_ / rel, 1'700'000'000'000);
  const auto s = scan();
  const std::string path = remote(rel);

  auto first = run(read_remote_reply(s, "srv", path, "[k1]"));
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, "A");
  // The counters add up over the session's life, so the checks below compare against these two
  // values.
  const auto opened = s.sftp->files_opened();
  const auto read = s.sftp->bytes_read();

  // Unchanged: one STAT, no open.
  EXPECT_EQ(run(read_remote_reply(s, "srv", path, "[k1]")), RemoteReply(std::string("A")));
  EXPECT_EQ(s.sftp->files_opened(), opened);

  // Grown: only the bytes from the key's line on are read.
  const std::string more = assistant_line("B");
  append(rel, more);
  set_mtime(home_ / rel, 1'700'000'060'000);
  // The answers after the key are joined by a blank line.
  EXPECT_EQ(run(read_remote_reply(s, "srv", path, "[k1]")), RemoteReply(std::string("A\n\nB")));
  const auto key_line = user_line("do [k1] now") + assistant_line("A") + more;
  // An exact count: reading the first two lines again would exceed it. The base was taken before
  // the unchanged poll, so this also shows that the poll read no file bytes.
  EXPECT_EQ(s.sftp->bytes_read() - read, key_line.size());

  // A key that is not there: null, and a Missing entry answers the next poll.
  EXPECT_EQ(run(read_remote_reply(s, "srv", path, "[nope]")), RemoteReply(std::nullopt));
  // Taken after the first miss, which may itself open the file; only the second one has to do
  // without.
  const auto opened_after_miss = s.sftp->files_opened();
  EXPECT_EQ(run(read_remote_reply(s, "srv", path, "[nope]")), RemoteReply(std::nullopt));
  EXPECT_EQ(s.sftp->files_opened(), opened_after_miss);
}

TEST_F(RemoteLookup, ReplyRefusalsAndAFifo) {
  fifo(".claude/projects/p/fifo.jsonl");
  const auto s = scan();
  // In the order of the checks: the path is judged first, then the file's attributes are asked
  // for, and a FIFO is turned away on its type. The ".CLAUDE" case shows that case counts here
  // too.
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {remote(".claude/../x.jsonl"), std::string(kOutsideStores)},
      {remote(".claude/projects/p/a.txt"), std::string(kOutsideStores)},
      {remote(".CLAUDE/projects/p/a.jsonl"), std::string(kOutsideStores)},
      {remote(".claude/projects/p/none.jsonl"), "stat " + remote(".claude/projects/p/none.jsonl") + ": "},
      {remote(".claude/projects/p/fifo.jsonl"), "open " + remote(".claude/projects/p/fifo.jsonl") + ": not a regular file"},
  };
  for (const auto& c : cases) {
    auto r = run(read_remote_reply(s, "srv", c.path, "[k]"));
    ASSERT_FALSE(r) << c.path;
    EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
  }
  // The count covers all the cases together. Even the message that begins with "open" comes from
  // the file's type, before any open is sent.
  EXPECT_EQ(s.sftp->files_opened(), 0u);
}

TEST_F(RemoteLookup, TranscriptAfterTheLastPrompt) {
  // The last prompt has no answer yet, while the one before it has. The cases below depend on that
  // difference.
  write(".claude/projects/p/cl-000001.jsonl",
        user_line("fix the build") + assistant_line("fixed") + user_line("now the tests"));
  const auto s = scan();
  // A given prompt selects the answer that follows it, up to the next prompt: "fix the build"
  // yields "fixed". Without one the last prompt counts, and having no answer is a success with an
  // empty value, not an error. A prompt that does not occur and an id without a file are errors,
  // each with its own words.
  const struct {
    const char* agent;
    const char* id;
    std::optional<std::string> prompt;
    RemoteReply answer;
  } cases[] = {
      {"claude", "cl-000001", "fix the build", std::string("fixed")},
      {"claude", "cl-000001", std::nullopt, std::optional<std::string>()},  // asked, not answered yet
      {"claude", "cl-000001", "never typed", std::unexpected(std::string(kPromptNotFound))},
      {"claude", "cl-999999", std::nullopt,
       std::unexpected(std::string("its conversation (cl-999999) has no transcript on the server yet"))},
  };
  for (const auto& c : cases)
    EXPECT_EQ(run(read_remote_transcript(s, c.agent, c.id, "", c.prompt)), c.answer) << c.id;
}

}  // namespace
}  // namespace corvella::agents::remote
