/*
 * Checks how the reply to a prompt is found in a conversation, from the rules on plain text up to
 * the file lookup and its cache. The rule tests feed JSON lines built in memory; ReplyLookup
 * writes a conversation file, calls read_reply_local and then inspects the entry it left behind.
 * Cache entries are keyed by path and key and hold either the found line's offset or the fact that
 * the key is missing, plus the file's size and stamp. The plan tests check which bytes those
 * values cause to be read next. The cache is shared by all callers, so tests with fixed paths or
 * counts clear it first.
 */
#include "agents/reply_cache.hpp"
#include "agents/reply_local.hpp"
#include "agents/reply_rules.hpp"
#include "fixture.hpp"

#include <gtest/gtest.h>

namespace corvella::agents {
namespace {

using testing::TempHome;

// The text is pasted into the JSON as it is, so callers must escape it themselves: "\\n" in a test
// becomes a JSON escape, while a raw line feed would split the record.
std::string user(std::string_view text) {
  return "{\"type\":\"user\",\"message\":{\"content\":\"" + std::string(text) + "\"}}\n";
}
std::string assistant(std::string_view text) {
  return "{\"type\":\"assistant\",\"message\":{\"content\":\"" + std::string(text) + "\"}}\n";
}

// The second argument of skip_first_line is the offset at which the text starts in its file. At 0
// the first line is whole and stays; at any other tested offset it may be cut and is dropped,
// which leaves nothing if there is no line feed. Invalid bytes in the rest become U+FFFD.
TEST(ReplyText, CollapseAndSkip) {
  EXPECT_EQ(collapse_whitespace("  a \t b\u3000\u00A0c\n"), "a b c");
  EXPECT_EQ(collapse_whitespace("Keep Case"), "Keep Case");
  EXPECT_EQ(collapse_whitespace(" \n "), "");
  EXPECT_EQ(skip_first_line("cut line\nwhole\n", 0), "cut line\nwhole\n");
  EXPECT_EQ(skip_first_line("cut line\nwhole\n", 10), "whole\n");
  EXPECT_EQ(skip_first_line("no line feed", 10), "");
  EXPECT_EQ(skip_first_line("\xFF\n\xFFx", 3), "\uFFFDx");
}

// The two rules end a reply differently. After a key, assistant messages are joined with a blank
// line to the end of the text, across later prompts, giving A and B. After a prompt's text, the
// reply stops at the next prompt, giving only A.
TEST(ReplyRules, KeyRuleAndLastPromptRule) {
  const std::string convo = user("do [k1] now") + assistant("A") + user("U2") + assistant("B");
  auto key = reply_after_prompt(convo, "[k1]", true);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->lineOffset, 0u);
  EXPECT_EQ(key->reply, "A\n\nB");
  auto last = reply_after_prompt_text(convo, std::string("do [k1] now"));
  ASSERT_TRUE(last);
  EXPECT_EQ(last->reply, "A");

  // The key first inside an assistant message: reading starts at that line.
  const std::string echoed = user("x") + assistant("I saw [k2]") + user("[k2] here") + assistant("R");
  key = reply_after_prompt(echoed, "[k2]", true);
  ASSERT_TRUE(key);
  // The offset points at the assistant line that first holds the key, yet that line is not part of
  // the reply: collecting starts after the user prompt with the key.
  EXPECT_EQ(key->lineOffset, user("x").size());
  EXPECT_EQ(key->reply, "R");

  // From the middle of a file the first line may be cut: keys in it do not count.
  EXPECT_FALSE(reply_after_prompt(user("[k3]") + assistant("R"), "[k3]", false));
  // The leading line feed makes the possibly cut first line an empty one, so the key's line counts
  // as whole.
  EXPECT_TRUE(reply_after_prompt("\n" + user("[k3]") + assistant("R"), "[k3]", false));

  // An empty inner reply means the prompt was found but has no visible answer yet. An empty outer
  // result, as in the next check, means no prompt holds the key.
  EXPECT_EQ(reply_after_prompt(user("[k4]") + assistant("  \\n "), "[k4]", true)->reply, std::nullopt);
  EXPECT_FALSE(reply_after_prompt(assistant("[k5]"), "[k5]", true));
}

// Whitespace is collapsed in the conversation's prompt but not in the text searched for, so a
// double space there never matches. Case counts too: "fix the build" skips the later "Fix the
// build later" and takes the earlier prompt. Without a text, the newest prompt is used.
TEST(ReplyRules, LastPromptMatching) {
  const std::string convo = user("please  fix\\n the   build now") + assistant("fixed") +
                            user("Fix the build later") + assistant("later");
  EXPECT_EQ(reply_after_prompt_text(convo, std::string("fix the build"))->reply, "fixed");
  EXPECT_FALSE(reply_after_prompt_text(convo, std::string("fix the  build")));
  EXPECT_EQ(reply_after_prompt_text(convo, std::nullopt)->reply, "later");
  const auto waiting = reply_after_prompt_text(convo + user("new"), std::nullopt);
  ASSERT_TRUE(waiting);
  EXPECT_EQ(waiting->reply, std::nullopt);
  EXPECT_FALSE(reply_after_prompt_text(assistant("only"), std::nullopt));
}

class ReplyLookup : public ::testing::Test {
 protected:
  // A Claude conversation file, and a way to count the bytes each lookup reads.
  std::filesystem::path file(const std::string& content) {
    return home_.write(".claude/projects/-w/conv-000001.jsonl", content);
  }
  // An error means the lookup itself failed; a value that holds no string means there is no reply
  // to show.
  std::expected<std::optional<std::string>, std::string> lookup(const std::string& key) {
    return read_reply_local(home_.path(), "claude", "conv-000001", key);
  }
  std::string path() const { return (home_ / ".claude/projects/-w/conv-000001.jsonl").string(); }
  TempHome home_;
};

// Returns exactly the asked number of bytes, so tests can compute offsets from it. Whole lines of
// 1029 bytes come first and line feeds fill the rest: 40 KiB is 39 lines (40131 bytes) plus 829
// line feeds.
std::string filler(std::size_t bytes) {
  std::string out;
  const std::string line = "{\"type\":\"progress\",\"pad\":\"" + std::string(1000, 'f') + "\"}\n";
  while (out.size() + line.size() <= bytes) out += line;
  return out + std::string(bytes - out.size(), '\n');
}

TEST_F(ReplyLookup, KeyInTheFirstWindowsAndTheCachedOffset) {
  // 300 KiB with the key in the first 40 KiB: the 256 KiB window misses it,
  // the 1 MiB window (the whole file) finds it.
  const std::string head = filler(40 * 1024);
  file(head + user("go [key]") + filler(260 * 1024) + assistant("answer"));
  EXPECT_EQ(lookup("[key]").value(), "answer");
  const auto entry = reply_cache_get(path(), "[key]");
  ASSERT_TRUE(entry && std::holds_alternative<ReplyFound>(*entry));
  // The offset counts from the start of the file, not of the window, so it is 40960 here whichever
  // window found the key.
  EXPECT_EQ(std::get<ReplyFound>(*entry).lineOffset, head.size());

  // Unchanged: answered from the cache. Grown: read from the key's line.
  EXPECT_EQ(lookup("[key]").value(), "answer");
  home_.append(".claude/projects/-w/conv-000001.jsonl", assistant("more"));
  EXPECT_EQ(lookup("[key]").value(), "answer\n\nmore");
  // The second read must also have stored the new size and stamp; otherwise the grown file would
  // be read again on each lookup.
  EXPECT_TRUE(std::holds_alternative<PlanCached>(
      reply_cache_plan(path(), "[key]", std::filesystem::file_size(path()),
                       std::get<ReplyFound>(*reply_cache_get(path(), "[key]")).stamp)));
}

TEST_F(ReplyLookup, KeyBeyondTheLastWindowIsMissingAndOnlyAppendedBytesAreRead) {
  file(user("go [far]") + filler(20 * 1024 * 1024) + assistant("late"));
  EXPECT_EQ(lookup("[far]").value(), std::nullopt);
  auto entry = reply_cache_get(path(), "[far]");
  ASSERT_TRUE(entry && std::holds_alternative<ReplyMissing>(*entry));
  const std::uint64_t old_size = std::get<ReplyMissing>(*entry).size;

  home_.append(".claude/projects/-w/conv-000001.jsonl", filler(10 * 1024));
  const std::uint64_t size = std::filesystem::file_size(path());
  // Growth alone is enough to plan a partial read; no stamp is needed. Starting five bytes before
  // the old end catches a key whose first bytes were already written when the file was last
  // searched.
  const auto plan = reply_cache_plan(path(), "[far]", size, std::nullopt);
  ASSERT_TRUE(std::holds_alternative<PlanReadFrom>(plan));
  EXPECT_EQ(std::get<PlanReadFrom>(plan).offset, old_size - 5);  // backs up by the key's length
  EXPECT_EQ(lookup("[far]").value(), std::nullopt);
  // The stored size moves on to the new end, so the next lookup does not read these bytes again.
  EXPECT_EQ(std::get<ReplyMissing>(*reply_cache_get(path(), "[far]")).size, size);
}

// A remembered offset is only a hint. The second file is larger but has [x] on the old line, so
// the entry is discarded and the later [e] is found. The third is smaller, which voids the offset
// without reading it.
TEST_F(ReplyLookup, EditsAndShrinkingFilesSearchAgain) {
  file(user("a [e]") + assistant("one"));
  EXPECT_EQ(lookup("[e]").value(), "one");
  // The key's line no longer holds the key: the entry goes, the tail search runs.
  file(user("a [x]") + assistant("one") + user("b [e]") + assistant("two"));
  EXPECT_EQ(lookup("[e]").value(), "two");
  file(user("[e]") + assistant("3"));  // smaller
  EXPECT_EQ(lookup("[e]").value(), "3");
}

// Entries are {stamp, size} for missing and {stamp, reply, line offset, size} for found. A missing
// key of five bytes backs up from 10 to 5, and from 3 to 0 rather than below zero. With the size
// unchanged but the stamp new, a missing key needs a full search, while a found one is read again
// from its line at 4.
TEST(ReplyCachePlans, Table) {
  clear_reply_cache();
  const std::string p = "/f", k = "[key]";
  const struct {
    const char* name;
    std::optional<ReplyCacheEntry> entry;
    std::uint64_t size;
    ReplyStamp stamp;
    ReplyPlan plan;
  } cases[] = {
      {"none", std::nullopt, 10, 1, PlanReadTails{}},
      {"missing same", ReplyMissing{1, 10}, 10, 1, PlanCached{}},
      {"missing grown", ReplyMissing{1, 10}, 20, 2, PlanReadFrom{5}},
      {"missing grown small", ReplyMissing{1, 3}, 20, 2, PlanReadFrom{0}},
      {"missing same size new stamp", ReplyMissing{1, 10}, 10, 2, PlanReadTails{}},
      {"missing shrunk", ReplyMissing{1, 10}, 5, 2, PlanReadTails{}},
      {"found same", ReplyFound{std::nullopt, "r", 4, 10}, 10, std::nullopt, PlanCached{"r"}},
      {"found grown", ReplyFound{1, "r", 4, 10}, 30, 2, PlanReadFrom{4}},
      {"found touched", ReplyFound{1, "r", 4, 10}, 10, 2, PlanReadFrom{4}},
      {"found shrunk", ReplyFound{1, "r", 4, 10}, 9, 2, PlanReadTails{}},
  };
  for (const auto& c : cases) {
    reply_cache_put(p, k, c.entry);
    const ReplyPlan got = reply_cache_plan(p, k, c.size, c.stamp);
    // The kinds must agree before the payloads are compared, since std::get would throw on a
    // different alternative.
    ASSERT_EQ(got.index(), c.plan.index()) << c.name;
    if (auto* r = std::get_if<PlanReadFrom>(&got)) {
      EXPECT_EQ(r->offset, std::get<PlanReadFrom>(c.plan).offset) << c.name;
    }
    if (auto* r = std::get_if<PlanCached>(&got)) {
      EXPECT_EQ(r->reply, std::get<PlanCached>(c.plan).reply) << c.name;
    }
  }
}

TEST(ReplyCachePlans, TailOffsetsOnlyAfterValidUtf8) {
  clear_reply_cache();
  const std::string convo = user("[k]") + assistant("r");
  // A stretch from a file's middle whose first (cut) line holds an invalid byte.
  EXPECT_EQ(reply_from_tail("/a", "[k]", 500, 1, 100, "\xE2\x82\n" + convo)->reply, "r");
  EXPECT_FALSE(reply_cache_get("/a", "[k]"));
  // The stretch starts at 100 and "cut\n" takes four bytes, so the key's line is at 104. In the
  // case before, replacing the invalid byte changes the text's length, so the reply is returned
  // but no offset is stored.
  EXPECT_EQ(reply_from_tail("/b", "[k]", 500, 1, 100, "cut\n" + convo)->reply, "r");
  EXPECT_EQ(std::get<ReplyFound>(*reply_cache_get("/b", "[k]")).lineOffset, 104u);
}

// For a found entry the text must start at the stored offset, 40, and hold the key on its first
// line. A wrong offset gives no result, and a line without the key also drops the entry. For a
// missing entry, the key turning up anywhere asks for a new search, while its absence is a valid
// answer with no reply.
TEST(ReplyCachePlans, AppendedBytesNeedTheKeyOnTheirFirstLine) {
  clear_reply_cache();
  reply_cache_put("/c", "[k]", ReplyFound{1, std::nullopt, 40, 60});
  EXPECT_FALSE(reply_from_appended_text("/c", "[k]", 90, 2, 41, user("[k]")));  // another offset: rescan
  EXPECT_EQ(reply_from_appended_text("/c", "[k]", 90, 2, 40, user("[k]") + assistant("r"))->reply, "r");
  EXPECT_EQ(std::get<ReplyFound>(*reply_cache_get("/c", "[k]")).size, 90u);
  EXPECT_FALSE(reply_from_appended_text("/c", "[k]", 95, 3, 40, user("[z]")));
  EXPECT_FALSE(reply_cache_get("/c", "[k]"));  // dropped

  reply_cache_put("/d", "[k]", ReplyMissing{1, 60});
  EXPECT_FALSE(reply_from_appended_text("/d", "[k]", 90, 2, 55, "...[k]..."));  // key arrived: rescan
  EXPECT_EQ(reply_from_appended_text("/d", "[k]", 90, 2, 55, "nothing")->reply, std::nullopt);
}

// The limit is 64 pairs. Storing /p0 again replaces its own entry and clears nothing; /p64 is new,
// so the cache is emptied first and then holds only that pair.
TEST(ReplyCachePlans, The65thPairEmptiesTheCache) {
  clear_reply_cache();
  for (int i = 0; i < 64; ++i) reply_cache_put("/p" + std::to_string(i), "k", ReplyMissing{1, 1});
  reply_cache_put("/p0", "k", ReplyMissing{2, 2});
  EXPECT_EQ(reply_cache_size(), 64u);
  reply_cache_put("/p64", "k", ReplyMissing{1, 1});
  EXPECT_EQ(reply_cache_size(), 1u);
}

// An unknown id and one too short to be valid give the same error.
TEST(ReadReplyLocal, Errors) {
  TempHome home;
  EXPECT_EQ(read_reply_local(home.path(), "claude", "conv-404040", "k").error(), "no such conversation");
  EXPECT_EQ(read_reply_local(home.path(), "opencode", "ab", "k").error(), "no such conversation");
}

}  // namespace
}  // namespace corvella::agents
