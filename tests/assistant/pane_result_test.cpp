// A pane agent's last answer for the assistant: read from a conversation
// on this PC, or asked of the pane's server over a connection it holds.

#include "agents/fixture.hpp"
#include "assistant/pane_result.hpp"
#include "coord/fake_env.hpp"

#include <gtest/gtest.h>

namespace corvella::assistant {
namespace {

using coord::ReplyRead;
using Read = coord::testing::FakeEnv::RemoteRead;

// The destructor body runs before the members are destroyed, so join() lets tasks still on the two
// threads end while env and home exist. The pool is declared first because env takes its executor
// when it is built.
struct PaneResult : ::testing::Test {
  boost::asio::thread_pool pool{2};
  coord::testing::FakeEnv env{pool.get_executor()};
  agents::testing::TempHome home;
  ~PaneResult() override { pool.join(); }

  // Runs one query on the pool and hands back its answer. The 25'000 ms limit is the value the
  // server test expects to find in the recorded read.
  ReplyRead read(PaneResultQuery q) {
    return coord::testing::run_on(pool.get_executor(),
                                  pane_result(env, home.path(), std::move(q), std::chrono::milliseconds(25'000)));
  }
};

// Builds one transcript record with its closing newline. The text goes in without escaping, so
// pass no quotes, backslashes or control characters.
std::string line(std::string_view type, std::string_view text) {
  return "{\"type\":\"" + std::string(type) + "\",\"message\":{\"content\":\"" + std::string(text) + "\"}}\n";
}

TEST_F(PaneResult, LocalPanesReadTheirOwnConversation) {
  // The first conversation ends with an answer, the second with a question still open, so the two
  // should read as "two" and as no answer yet.
  home.write(".claude/projects/-work-app/conv-000001.jsonl",
             line("user", "first") + line("assistant", "one") + line("user", "second") + line("assistant", "two"));
  home.write(".claude/projects/-work-app/conv-000002.jsonl", line("user", "waiting"));
  const struct {
    const char* name;
    PaneResultQuery query;
    // Three outcomes are kept apart: a text, an empty optional for a question not answered yet,
    // and an error saying why nothing could be read.
    ReplyRead want;
  } cases[] = {
      {"last_answer", {"local", "srv", "", "conv-000001", "/elsewhere"}, std::optional<std::string>("two")},
      {"not_answered_yet", {"local", "", "claude", "conv-000002", ""}, std::optional<std::string>()},
      {"no_conversation_known",
       {"local", "", "claude", "", "/work/app"},
       std::unexpected(std::string("the app has not learned which conversation that agent is in yet"))},
      {"no_transcript",
       {"local", "", "", "conv-000009", ""},
       std::unexpected(std::string("its conversation (conv-000009) has no transcript on this computer yet"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read(c.query), c.want);
  }
  // The first case names the server "srv" and still leaves no remote read, so being local wins
  // over a server id.
  EXPECT_TRUE(env.remote_reads.empty());
}

TEST_F(PaneResult, ServerPanesAskOverTheirConnection) {
  const std::string not_connected = "its server is not connected";
  // No server named: nothing is asked.
  EXPECT_EQ(read({"ssh", "", "claude", "c1", "/w"}), ReplyRead(std::unexpected(not_connected)));
  EXPECT_TRUE(env.remote_reads.empty());

  // Case matters: only "local" is this PC.
  EXPECT_EQ(read({"Local", "srv", "", "c1", "/w"}), ReplyRead(std::unexpected(not_connected)));
  // The fatal check guards the index below. One read also shows that the earlier query without a
  // server added none.
  ASSERT_EQ(env.remote_reads.size(), 1u);
  const Read& asked = env.remote_reads[0];
  // The query left the agent empty and the read carries "claude", which is therefore the default.
  EXPECT_EQ(std::tie(asked.server_id, asked.agent, asked.conversation_id, asked.cwd),
            std::make_tuple(std::string("srv"), std::string("claude"), std::string("c1"), std::string("/w")));
  EXPECT_FALSE(asked.anchor);
  EXPECT_EQ(asked.limit, std::chrono::milliseconds(25'000));

  for (const ReplyRead& answer : {ReplyRead(std::optional<std::string>("done")), ReplyRead(std::optional<std::string>()),
                                  ReplyRead(std::unexpected(std::string("reading its transcript timed out")))}) {
    // A text, an empty answer and an error must each come back unchanged, and a named agent must
    // not be replaced by the default.
    env.remote_answer = answer;
    EXPECT_EQ(read({"ssh", "srv", "codex", "c2", ""}), answer);
    EXPECT_EQ(env.remote_reads.back().agent, "codex");
  }
}

}  // namespace
}  // namespace corvella::assistant
