/*
 * Checks how the reply to a pane's last prompt is found. The lookup first searches the
 * conversation the pane is known to have, in growing windows from the end of the file. If the
 * prompt is not there, it tries other recent conversations of the same folder and accepts a match
 * only when exactly one holds the prompt. Otherwise the error of the first search is returned,
 * which is why many cases expect kNotFound. The tests steer this through file times, excluded ids
 * and the request's folder.
 */
#include "agents/since_prompt.hpp"
#include "fixture.hpp"

#include <gtest/gtest.h>

namespace corvella::agents {
namespace {

using testing::set_mtime_ms;
using testing::TempHome;

// The base time in milliseconds. Requests carry it, and transcripts get times after it, so that
// their order from newest to oldest is fixed.
constexpr long long S = 1'700'000'000'000;
const std::string kNotFound =
    "your last prompt is not in its conversation — it may not have been submitted, or the pane has moved to "
    "another conversation (try without --since-prompt)";

std::string user(std::string_view text) {
  return "{\"type\":\"user\",\"message\":{\"content\":\"" + std::string(text) + "\"}}\n";
}
std::string assistant(std::string_view text) {
  return "{\"type\":\"assistant\",\"message\":{\"content\":\"" + std::string(text) + "\"}}\n";
}
// Writes whole lines until the size is reached, so it can overshoot by up to one line of 1029
// bytes. The window tests leave more room than that.
std::string padding(std::size_t bytes) {
  std::string out;
  const std::string line = "{\"type\":\"progress\",\"pad\":\"" + std::string(1000, 'p') + "\"}\n";
  while (out.size() < bytes) out += line;
  return out;
}

class SincePrompt : public ::testing::Test {
 protected:
  // The folder name is the one Claude derives from /work/app, the folder in each request. Without
  // that agreement the fallback would find no candidates.
  void conversation(std::string_view id, const std::string& text, long long mtime = S + 1000) {
    set_mtime_ms(home_.write(".claude/projects/-work-app/" + std::string(id) + ".jsonl", text), mtime);
  }
  SincePromptRequest request(std::string id, std::optional<std::string> prompt) {
    return {"claude", std::move(id), {}, std::move(prompt), "/work/app", static_cast<std::uint64_t>(S)};
  }
  TempHome home_;
};

// Without a recorded prompt the newest one counts, and its messages are joined with a blank line.
// With "first", the reply ends where the second prompt starts. A transcript without prompts and a
// missing transcript have separate errors, and neither is kNotFound.
TEST_F(SincePrompt, LastPromptOfTheKnownConversation) {
  conversation("conv-000001",
               user("first") + assistant("one") + user("second") + assistant("two a") + assistant("two b"));
  EXPECT_EQ(since_prompt_reply(home_.path(), request("conv-000001", std::nullopt)).value(), "two a\n\ntwo b");
  EXPECT_EQ(since_prompt_reply(home_.path(), request("conv-000001", "first")).value(), "one");
  conversation("conv-000002", assistant("hello"));
  EXPECT_EQ(since_prompt_reply(home_.path(), request("conv-000002", std::nullopt)).error(),
            "its conversation has no prompt in it yet");
  EXPECT_EQ(since_prompt_reply(home_.path(), request("conv-000009", std::nullopt)).error(),
            "its conversation (conv-000009) has no transcript on this computer yet");
}

// The typed prompt goes on beyond the recorded text, so the match has to accept a part of the
// prompt; comparing for equality would fail for long prompts.
TEST_F(SincePrompt, RecordedPromptIsCutAndCollapsed) {
  const std::string typed = "please " + std::string(113, 'w') + "  and then keep going with more words";
  std::string recorded = "please " + std::string(113, 'w') + " ";  // first 120 collapsed characters
  conversation("conv-000001", user(typed) + assistant("ok"));
  EXPECT_EQ(since_prompt_reply(home_.path(), request("conv-000001", recorded)).value(), "ok");
}

TEST_F(SincePrompt, WindowsBoundTheSearch) {
  // 3 MiB: a prompt 300 KiB before the end is in the 1 MiB window, one
  // 1.5 MiB before the end only in the 4 MiB window.
  conversation("conv-000001", padding(1536 * 1024) + user("far prompt") + assistant("far") +
                                  padding(1200 * 1024) + user("near prompt") + assistant("near") +
                                  padding(300 * 1024));
  // The last argument limits how many windows are tried. Two reach 1 MiB, enough for the near
  // prompt at about 300 KiB; the far one at about 1500 KiB needs the 4 MiB window.
  for (std::size_t steps : {2u, 4u})
    EXPECT_EQ(
        reply_since_last_prompt(home_.path(), "claude", "conv-000001", std::string("near prompt"), steps)
            .value(),
        "near");
  EXPECT_EQ(
      reply_since_last_prompt(home_.path(), "claude", "conv-000001", std::string("far prompt"), 4).value(),
      "far");
  // With too few windows the answer is an error, not the reply to the nearer prompt.
  EXPECT_EQ(
      reply_since_last_prompt(home_.path(), "claude", "conv-000001", std::string("far prompt"), 2).error(),
      kNotFound);
}

TEST_F(SincePrompt, FolderFallbackFindsTheOneOtherConversation) {
  conversation("stale-00001", user("old") + assistant("old reply"));
  conversation("fresh-00001", user("new prompt") + assistant("new reply"), S + 5000);
  EXPECT_EQ(since_prompt_reply(home_.path(), request("stale-00001", "new prompt")).value(), "new reply");

  // Another pane's conversation is never taken.
  auto r = request("stale-00001", "new prompt");
  // Excluding the only holder leaves no candidate, so the lookup fails instead of showing another
  // pane's answer.
  r.excludedIds = {"stale-00001", "fresh-00001"};
  EXPECT_EQ(since_prompt_reply(home_.path(), r).error(), kNotFound);

  // Two holders (a fork): ambiguous, the first lookup's error stands.
  conversation("fork-000001", user("new prompt") + assistant("fork reply"), S + 6000);
  EXPECT_EQ(since_prompt_reply(home_.path(), request("stale-00001", "new prompt")).error(), kNotFound);

  // Without a folder there is no fallback.
  r = request("stale-00001", "new prompt");
  r.cwd.reset();
  EXPECT_EQ(since_prompt_reply(home_.path(), r).error(), kNotFound);
}

TEST_F(SincePrompt, OnlyTheFourNewestCandidatesAreTried) {
  conversation("stale-00001", user("old") + assistant("old reply"));
  // At S + 100 the holder is older than the four others, which start at S + 2000, so the limit is
  // used up before its turn comes.
  conversation("holder-0001", user("needle") + assistant("found"), S + 100);
  for (int i = 0; i < 4; ++i)
    conversation("other-000" + std::to_string(i), user("x") + assistant("y"), S + 2000 + i);
  EXPECT_EQ(since_prompt_reply(home_.path(), request("stale-00001", "needle")).error(), kNotFound);
  EXPECT_FALSE(pane_reply_since_prompt(home_.path(), "opencode", "/work/app", S, "needle", {}));
}

}  // namespace
}  // namespace corvella::agents
