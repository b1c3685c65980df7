// The listing and transcript of a server's stores over a real sftp-server:
// which files are listed in which order, what a transcript reads, and the
// paths and entries that are never opened.

#include "agents/remote/remote_listing.hpp"
#include "agents/remote/remote_store.hpp"
#include "remote_store_fixture.hpp"

#include <gtest/gtest.h>

namespace corvella::agents::remote {
namespace {

namespace fs = std::filesystem;
using ssh::testing::read_text;
using testing::assistant_line;
using testing::RemoteStoreTest;
using testing::user_line;

// The guard works on the two strings alone, so no server is needed. A path passes when it lies in
// one of the store folders below the home, has no ".." component and ends in .jsonl.
TEST(RemotePathGuard, PrefixesDotDotAndEnding) {
  // The refusals each break one rule. "/home/ann/.claude/projects/../../.ssh/x.jsonl" has the
  // right start and ending and fails on its ".." parts; ".claudeX" shows that the folder's name
  // must end at the slash, and ".Claude" that case counts.
  const struct {
    const char* home;
    const char* path;
    bool allowed;
  } cases[] = {
      {"/home/ann", "/home/ann/.claude/projects/p/a.jsonl", true},
      {"/home/ann", "/home/ann/.claude/notes.jsonl", true},
      {"/home/ann", "/home/ann/.codex/sessions/2026/01/02/r-x.jsonl", true},
      {"/home/ann", "/home/ann/.gemini/tmp/h/chats/session-1.jsonl", true},
      {"/home/ann", "/home/ann/.claude/../x.jsonl", false},
      {"/home/ann", "/home/ann/.claude/projects/../../.ssh/x.jsonl", false},
      {"/home/ann", "/home/ann/.claudeX/y.jsonl", false},
      {"/home/ann", "/home/ann/.gemini/tmp/h/chats/session-1.json", false},
      {"/home/ann", "/home/ann/.Claude/projects/p/a.jsonl", false},
      {"/home/ann", "/home/bob/.claude/projects/p/a.jsonl", false},
      {"/home/ann", "/home/ann/.claude/..jsonl", true},  // a name, not a climb
      {"", "/.claude/projects/p/a.jsonl", true},         // the home could not be resolved
      {"", "/home/ann/.claude/projects/p/a.jsonl", false},
  };
  for (const auto& c : cases) EXPECT_EQ(remote_path_allowed(c.home, c.path), c.allowed) << c.home << " " << c.path;
}

class RemoteListing : public RemoteStoreTest {};

TEST_F(RemoteListing, NewestFirstAcrossStoresWithTheirLimits) {
  // A whole number of seconds, because SFTP version 3 carries times in seconds. With a fraction,
  // the exact comparison of mtimeMs below would fail.
  const std::int64_t t = 1'700'000'000'000;
  set_mtime(write(".claude/projects/-work-app/cl-000001.jsonl", user_line("claude prompt")), t);
  set_mtime(write(".codex/sessions/2026/01/02/rollout-cx-000001.jsonl",
                  R"({"type":"session_meta","payload":{"id":"cx-000001","cwd":"/w"}})"
                  "\n"
                  R"({"type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"codex prompt"}]}})"
                  "\n"),
            t);  // the same second as the Claude file: found after it
  set_mtime(write(".gemini/tmp/h1/chats/session-2026-aaaaaaaa.jsonl",
                  R"({"sessionId":"aaaaaaaa-1","projectHash":"h1","kind":"main"})"
                  "\n"
                  R"({"id":"m1","type":"user","content":"gemini prompt"})"
                  "\n"),
            t + 5000);
  write(".gemini/tmp/h1/.project_root", " \n\t ");
  // Stamped newer than the expected first entry, so it would head the list if the .json ending
  // were accepted.
  set_mtime(write(".gemini/tmp/h1/chats/session-2026-bbbbbbbb.json", "{}"), t + 9000);
  // Five folders below projects is one too many. The new stamp would put this file near the top if
  // it were listed, while the next one, four folders down, is allowed and sorts last by its old
  // stamp.
  set_mtime(write(".claude/projects/a/b/c/d/e/deep-000001.jsonl", user_line("too deep", "deep-000001")), t + 9000);
  set_mtime(write(".claude/projects/a/b/c/d/four-000001.jsonl", user_line("four deep", "four-000001")), t - 9000);
  // Opening this would block the listing, as nothing writes to it.
  fifo(".claude/projects/-work-app/fifo-000001.jsonl");

  const auto entries = run(list_remote_conversations(scan()));
  std::vector<std::string> titles;
  for (const auto& e : entries) titles.push_back(e.title);
  // The order follows from the stamps: t + 5000, then t twice, then t - 9000.
  EXPECT_EQ(titles, (std::vector<std::string>{"gemini prompt", "claude prompt", "codex prompt", "four deep"}));
  // Stops the test here on a wrong count, as the lines below index into the list.
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[1].path, remote(".claude/projects/-work-app/cl-000001.jsonl"));
  EXPECT_EQ(entries[1].mtimeMs, std::uint64_t(t));
  EXPECT_EQ(entries[0].agent, "gemini");
  EXPECT_EQ(entries[0].cwd, std::nullopt);  // a blank .project_root names no folder
}

TEST_F(RemoteListing, UnsummarisedFilesDoNotTakePlaces) {
  const std::int64_t t = 1'700'000'000'000;
  // Even numbers get a file without a prompt: 0 to 64 gives 33 of those, and the odd numbers 1 to
  // 63 give 32 with one. The newest file, 64, is among the empty ones, so the list has to begin
  // with 63.
  for (int i = 0; i < 65; ++i) {
    const std::string id = fmt::format("cl-{:06}", i);
    const bool empty = i % 2 == 0;
    set_mtime(write(".claude/projects/p/" + id + ".jsonl", empty ? std::string("\n") : user_line("p" + id, id)),
              t + i * 1000);
  }
  const auto entries = run(list_remote_conversations(scan()));
  EXPECT_EQ(entries.size(), 32u);  // every file with a summary, newest first
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.front().sessionId, "cl-000063");
}

TEST_F(RemoteListing, TranscriptTailsAndRefusals) {
  // `head`, then answers, then one line that pads the file to `size`.
  const auto padded = [](std::string text, std::size_t size) {
    const std::string answer = assistant_line("a");
    while (text.size() + answer.size() + 16 <= size) text += answer;
    // The padding line's frame is 9 bytes. The loop leaves at least 16 free, so the filler is 7
    // bytes or more and the subtraction cannot wrap, provided the head itself leaves that room.
    const std::size_t fill = size - text.size() - std::string_view("{\"p\":\"\"}\n").size();
    return text + "{\"p\":\"" + std::string(fill, 'z') + "\"}\n";
  };
  const std::string whole = padded(user_line("first"), kTranscriptTailBytes);
  // The cases below depend on this exact size, so a slip in the padding stops the test here.
  ASSERT_EQ(whole.size(), kTranscriptTailBytes);
  write(".claude/projects/p/exact.jsonl", whole);
  // The tail is now exactly `whole`, but its first line is the rest of a line begun one byte
  // earlier. It is dropped up to its line feed, the user's turn goes with it, and an answer comes
  // first.
  write(".claude/projects/p/one-more.jsonl", "{" + whole);
  // The last kTranscriptTailBytes bytes are all filler and hold no complete line. That gives an
  // empty log, not an error.
  write(".claude/projects/p/no-lf.jsonl", user_line("first") + std::string(kTranscriptTailBytes, 'a'));
  fifo(".claude/projects/p/fifo.jsonl");
  // The settings.json case is refused by its name: the file does not exist here, and an attempt to
  // open it would have given an "open" error like the missing one.
  const struct {
    const char* name;
    std::string path;
    std::optional<std::string> first_role;  // none: the error below; "": no turns
    std::string error;
  } cases[] = {
      {"exactly the tail is read whole", remote(".claude/projects/p/exact.jsonl"), "user", ""},
      {"one byte more loses the cut first line", remote(".claude/projects/p/one-more.jsonl"), "assistant", ""},
      {"a tail without a line feed is empty", remote(".claude/projects/p/no-lf.jsonl"), "", ""},
      {"climbing out", remote(".claude/../.ssh/id.jsonl"), std::nullopt, std::string(kOutsideStores)},
      {"not a conversation", remote(".claude/settings.json"), std::nullopt, std::string(kOutsideStores)},
      {"missing", remote(".claude/projects/p/none.jsonl"), std::nullopt,
       "open " + remote(".claude/projects/p/none.jsonl") + ": "},
      {"a FIFO is never opened", remote(".claude/projects/p/fifo.jsonl"), std::nullopt,
       "open " + remote(".claude/projects/p/fifo.jsonl") + ": not a regular file"},
  };
  // One session serves every case, which lets the read after the loop show whether the FIFO
  // blocked it.
  const auto s = scan();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto log = run(read_remote_conversation_log(s, c.path));
    if (c.first_role) {
      ASSERT_TRUE(log) << log.error();
      // An empty log is turned into "" to match the table, and front() is not called on it, which
      // would be undefined.
      EXPECT_EQ(log->empty() ? std::string() : log->front().role, *c.first_role);
    } else {
      ASSERT_FALSE(log);
      // For the missing file only the start is fixed; the reason after the colon comes from
      // elsewhere.
      EXPECT_TRUE(log.error().starts_with(c.error)) << log.error();
    }
  }
  // The session still answers after the FIFO: nothing was left blocking.
  EXPECT_TRUE(run(read_remote_conversation_log(s, remote(".claude/projects/p/exact.jsonl"))));
}

}  // namespace
}  // namespace corvella::agents::remote
