/*
 * Feeds hand-written transcripts to the conversation listing and checks what comes out. The
 * Summary tests pass text straight to read_conversation_summary, while the Listing tests lay out
 * Claude, Codex and Gemini stores in a temporary home and call list_local_conversations on it.
 * Modification times decide the order of a listing, so tests that compare positions set them
 * explicitly. Stores holding FIFOs, devices or looping links are read through run_bounded, so that
 * a blocked read shows up as a failed check and not as a stuck test program.
 */
#include "agents/listing.hpp"
#include "agents/store_paths.hpp"
#include "common/json.hpp"
#include "fixture.hpp"
#include "support/bounded_run.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>

namespace corvella::agents {
namespace {

using testing::set_mtime_ms;
using testing::TempHome;
namespace fs = std::filesystem;

// One Claude user record as a single JSON line. The arguments are pasted in unescaped, so a caller
// that wants a special character must pass its JSON escape: "/a\\tb" in C++ arrives as a backslash
// and a t, which the parser turns into a tab.
std::string claude_file(std::string_view id, std::string_view prompt, std::string_view cwd = "/work/app") {
  return "{\"type\":\"user\",\"sessionId\":\"" + std::string(id) + "\",\"cwd\":\"" + std::string(cwd) +
         "\",\"message\":{\"content\":\"" + std::string(prompt) + "\"}}\n";
}

// Reduces a summary to its title. The time 5 and the path "/p" are fillers that the title checks
// never look at. An empty result means that no summary was made for the text, not that its title
// was empty.
std::optional<std::string> title_of(std::string_view agent, const std::string& text,
                                    std::optional<std::string> root = std::nullopt) {
  auto e = read_conversation_summary(agent, text, 5, "/p", root);
  return e ? std::optional(e->title) : std::nullopt;
}

TEST(Summary, ClaudeSlots) {
  // Carries a valid session id, so the case with nothing but this record gives no entry for want
  // of a title, not for want of an id.
  const std::string meta =
      R"({"type":"user","isMeta":true,"sessionId":"cl-000001","message":{"content":"meta"}})";
  const struct {
    const char* name;
    std::string text;
    std::optional<std::string> title;
  } cases[] = {
      {"summary first wins",
       R"({"type":"summary","summary":"The summary"})"
       "\n" +
           claude_file("cl-000001", "first prompt"),
       "The summary"},
      {"summary after all slots is never read",
       claude_file("cl-000001", "first prompt") + R"({"type":"summary","summary":"late"})"
                                                  "\n",
       "first prompt"},
      {"sidechain anywhere drops the file",
       R"({"isSidechain":true})"
       "\n" +
           claude_file("cl-000001", "p"),
       std::nullopt},
      {"meta and noise never title",
       meta + "\n" + claude_file("cl-000001", "  <tag>") + claude_file("cl-000001", "  Caveat: no") +
           claude_file("cl-000001", "real"),
       "real"},
      {"no prompt no summary", meta + "\n", std::nullopt},
      {"short id dropped", claude_file("cl-01", "p"), std::nullopt},
      {"dash id dropped", claude_file("-cl-000001", "p"), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(title_of("claude", c.text), c.title) << c.name;

  // The escaped \t is decoded to a real tab in the folder name. The entry itself survives and only
  // its cwd is dropped.
  auto e = read_conversation_summary("claude", claude_file("cl-000001", "p", "/a\\tb"), 7, "/x.jsonl",
                                     std::nullopt);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->cwd, std::nullopt);  // a folder with a control character is unknown
  // The comparison is on the serialized text, so it also fixes the order of the keys and that an
  // unknown cwd is written as null, not left out.
  EXPECT_EQ(
      json::to_string(entry_to_json(*e)),
      R"({"sessionId":"cl-000001","agent":"claude","title":"p","cwd":null,"mtimeMs":7,"path":"/x.jsonl"})");
}

TEST(Summary, CodexSlots) {
  const std::string meta = R"({"type":"session_meta","payload":{"id":"cx-000001","cwd":"C:\\work\\shop\\"}})"
                           "\n";
  const std::string noise = R"({"type":"event_msg","payload":{"type":"user_message","message":"<env>"}})"
                            "\n";
  const std::string prompt =
      R"({"type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"fix it"}]}})"
      "\n";
  // The user message starts with "<" and is passed over as a title, which leaves the folder name
  // as the fallback. In the next check a real prompt takes precedence over it.
  EXPECT_EQ(title_of("codex", meta + noise), "Codex · shop");
  EXPECT_EQ(title_of("codex", meta + noise + prompt), "fix it");
  // Without a cwd the fallback keeps its prefix and has an empty folder part. A Codex session with
  // an id is therefore listed even when nothing names it.
  EXPECT_EQ(title_of("codex", R"({"type":"session_meta","payload":{"id":"cx-000001"}})"
                              "\n"),
            "Codex · ");
  // Sub-agent sessions are recognised by their source, given either as a string or as an object
  // with a subagent key.
  for (const char* source :
       {R"("source":"SubAgent_x")", R"("source":"Worker")", R"("source":{"subagent":{}})"}) {
    // The source is spliced in behind the id, and the closing braces end the payload and the
    // record. A usable prompt follows in the check, so a missing title can only come from the
    // source.
    const std::string sub =
        std::string(R"({"type":"session_meta","payload":{"id":"cx-000001",)") + source + "}}\n";
    EXPECT_EQ(title_of("codex", sub + prompt), std::nullopt) << source;
  }
  EXPECT_EQ(title_of("codex", prompt), std::nullopt);  // no id
}

TEST(Summary, GeminiSlots) {
  const std::string head = R"({"sessionId":"gm-000001","projectHash":"h"})"
                           "\n";
  // Messages may also arrive in bulk inside a $set record. Of the three, the first is not from the
  // user and the second starts with "<", so the third gives the title.
  EXPECT_EQ(
      title_of(
          "gemini",
          head +
              R"({"$set":{"messages":[{"type":"gemini","content":"x"},{"type":"user","content":"<noise>"},{"type":"user","content":"set prompt"}]}})"
              "\n"),
      "set prompt");
  EXPECT_EQ(title_of("gemini", R"({"sessionId":"gm-000001","kind":"subagent"})"
                               "\n"
                               R"({"type":"user","content":"p"})"),
            std::nullopt);
  // Unlike Codex, Gemini has no fallback title: a header without a prompt gives no entry.
  EXPECT_EQ(title_of("gemini", head), std::nullopt);
  // The last line has no newline and is still read. The root is blank, which counts as no folder
  // at all.
  auto e = read_conversation_summary("gemini", head + R"({"type":"user","content":"p"})", 1, "/g", " ");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->cwd, std::nullopt);
  e = read_conversation_summary("gemini", head + R"({"type":"user","content":"p"})", 1, "/g", "/work/app");
  EXPECT_EQ(e->cwd, "/work/app");
}

TEST(ShortenTitle, Rules) {
  EXPECT_EQ(shorten_title("  two \n\t words "), "two words");
  // The limit counts the characters kept, and the ellipsis comes on top: 150 become 100 and the
  // mark.
  EXPECT_EQ(shorten_title(std::string(150, 'x')), std::string(100, 'x') + "…");
  // Reaching the limit is enough for the ellipsis, even though nothing was cut. The next check
  // shows that 99 characters stay as they are.
  EXPECT_EQ(shorten_title(std::string(100, 'x')), std::string(100, 'x') + "…");
  EXPECT_EQ(shorten_title(std::string(99, 'x')), std::string(99, 'x'));
  // Characters are counted, not bytes. The first é is the 100th character and takes two bytes; a
  // cut at 100 bytes would split it and leave invalid UTF-8.
  EXPECT_EQ(shorten_title(std::string(99, 'x') + "\xC3\xA9\xC3\xA9"), std::string(99, 'x') + "\xC3\xA9…");
}

TEST(Listing, OrderLimitAndStores) {
  TempHome home;
  // A home without stores is a success with an empty list, not an error.
  EXPECT_EQ(list_local_conversations(home.path()).value().size(), 0u);

  // 70 Claude files, the 5 newest of which are sub-agent transcripts.
  for (int i = 0; i < 70; ++i) {
    const std::string id = "cl-" + std::to_string(1000 + i);
    const std::string text = i >= 65 ? "{\"isSidechain\":true}\n" + claude_file(id, "p")
                                     : claude_file(id, "p" + std::to_string(i));
    // File i is dated 1,000,000 + i * 1000 ms, so a higher number is newer and i = 64 gives
    // 1,064,000.
    set_mtime_ms(home.write(".claude/projects/-work-app/" + id + ".jsonl", text), 1'000'000 + i * 1000LL);
  }
  auto list = list_local_conversations(home.path()).value();
  // Sub-agent files must not use up places in the limit of 60. Leaving out 1065 to 1069 leaves 65
  // files, of which the newest 60 are 1064 down to 1005. Had the limit been applied first, only 55
  // would be left.
  ASSERT_EQ(list.size(), 60u);
  EXPECT_EQ(list.front().sessionId, "cl-1064");
  EXPECT_EQ(list.back().sessionId, "cl-1005");
  EXPECT_EQ(list.front().mtimeMs, 1'064'000u);
}

TEST(Listing, TiesKeepStoreOrderAndOldFilesAreLeftOut) {
  TempHome home;
  // Written before the Claude file and given the same time, so the order expected below cannot
  // come from the order of creation.
  set_mtime_ms(home.write(".gemini/tmp/proj/chats/session-1-gm000001.jsonl",
                          R"({"sessionId":"gm-000001","projectHash":"h"})"
                          "\n"
                          R"({"type":"user","content":"gem"})"
                          "\n"),
               5'000'500);
  // The surrounding blanks and the newline must be trimmed before this text serves as the cwd.
  home.write(".gemini/tmp/proj/.project_root", " /work/gem \n");
  set_mtime_ms(home.write(".claude/projects/-w/cl-000001.jsonl", claude_file("cl-000001", "cl")), 5'000'500);
  // A time before 1970 cannot be given as an unsigned mtimeMs. The record is otherwise valid, so
  // its absence from the list is due to the date.
  set_mtime_ms(home.write(".codex/sessions/2024/01/01/rollout-x-cx-000001.jsonl",
                          R"({"type":"session_meta","payload":{"id":"cx-000001","cwd":"/w"}})"
                          "\n"),
               -5000);
  const auto list = list_local_conversations(home.path()).value();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].agent, "claude");
  EXPECT_EQ(list[1].agent, "gemini");
  EXPECT_EQ(list[1].cwd, "/work/gem");
  EXPECT_EQ(list[1].path, (home / ".gemini/tmp/proj/chats/session-1-gm000001.jsonl").string());
}

TEST(Listing, OnlyTheHeadIsRead) {
  TempHome home;
  // One line longer than the whole head that is read, so whatever follows it lies out of reach.
  const std::string pad = "{\"type\":\"progress\",\"pad\":\"" + std::string(kSummaryHeadBytes, 'x') + "\"}\n";
  home.write(".claude/projects/-w/cl-000001.jsonl", R"({"sessionId":"cl-000001"})"
                                                    "\n" +
                                                        pad + claude_file("cl-000001", "late"));
  home.write(".codex/sessions/2025/01/01/rollout-cx-000001.jsonl",
             R"({"type":"session_meta","payload":{"id":"cx-000001","cwd":"/w/shop"}})"
             "\n" +
                 pad +
                 R"({"type":"event_msg","payload":{"type":"user_message","message":"late"}})"
                 "\n");
  const auto list = list_local_conversations(home.path()).value();
  // The Claude file has an id within the head but its only prompt behind it, so it is dropped. The
  // Codex file survives because its fallback title needs only the first line.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].title, "Codex · shop");
}

// The ids a listing answers, in order, or its error.
std::string listed_ids(const fs::path& home) {
  const auto list = list_local_conversations(home);
  if (!list) return "error " + list.error();
  std::string ids;
  // Each id is followed by a blank, the last one too, which is why the expected strings end in
  // one.
  for (const auto& e : *list) ids += e.sessionId + " ";
  return ids;
}

TEST(Listing, FifosAndDevicesInTheStoresAreSkipped) {
  TempHome home;
  home.write(".claude/projects/-w/cl-000001.jsonl", claude_file("cl-000001", "real"));
  home.write(".gemini/tmp/proj/chats/session-1-gm000001.jsonl", R"({"sessionId":"gm-000001"})"
                                                                "\n"
                                                                R"({"type":"user","content":"gem"})"
                                                                "\n");
  // A FIFO nobody writes would block its open forever; /dev/zero never ends.
  ASSERT_EQ(::mkfifo((home / ".claude/projects/-w/cl-fifo01.jsonl").c_str(), 0600), 0);
  // This one stands in for the file that names the project folder, so the Gemini chat beside it
  // must be listed without its cwd.
  ASSERT_EQ(::mkfifo((home / ".gemini/tmp/proj/.project_root").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", home / ".claude/projects/-w/cl-zero01.jsonl");
  ASSERT_EQ(::mkfifo((home / ".gemini/tmp/proj/chats/session-2-gmfifo01.jsonl").c_str(), 0600), 0);
  fs::create_directories(home / ".codex/sessions/2025");
  ASSERT_EQ(::mkfifo((home / ".codex/sessions/2025/rollout-x-cx-fifo01.jsonl").c_str(), 0600), 0);

  const auto run = corvella::testing::run_bounded([&] { return listed_ids(home.path()); });
  ASSERT_TRUE(run.finished) << run.report;
  // Both files carry the time at which they were written, which may or may not differ, so either
  // order is right.
  const bool both = run.report == "cl-000001 gm-000001 " || run.report == "gm-000001 cl-000001 ";
  EXPECT_TRUE(both) << run.report;

  // A Gemini id is looked up in the first line of the chat files.
  const auto found = corvella::testing::run_bounded([&] {
    // The first eight characters of this id are the ones in the FIFO's file name, so the name
    // alone would make it a candidate.
    const auto file = find_conversation_file(home.path(), "gemini", "gmfifo01-x");
    return file ? file->string() : std::string("none");
  });
  ASSERT_TRUE(found.finished) << found.report;
  EXPECT_EQ(found.report, "none");
}

TEST(Listing, FolderLinksInTheStoresAreFollowedOnce) {
  TempHome home;
  // Codex's dated folders moved to another disk and linked back.
  home.write("elsewhere/2026/01/02/rollout-x-cx-000001.jsonl",
             R"({"type":"session_meta","payload":{"id":"cx-000001","cwd":"/w/shop"}})"
             "\n"
             R"({"type":"event_msg","payload":{"type":"user_message","message":"linked"}})"
             "\n");
  fs::create_directories(home / ".codex/sessions");
  fs::create_directory_symlink(home / "elsewhere/2026", home / ".codex/sessions/2026");
  // Loops back to the store root and to the linked folder itself.
  fs::create_directory_symlink(home / ".codex/sessions", home / "elsewhere/2026/01/up");
  fs::create_directory_symlink(home / "elsewhere/2026", home / "elsewhere/2026/01/02/again");

  const auto run = corvella::testing::run_bounded([&] { return listed_ids(home.path()); });
  ASSERT_TRUE(run.finished) << run.report;
  // The transcript can be reached by many paths through the loops but must be listed once.
  EXPECT_EQ(run.report, "cx-000001 ");
  // The path is given as seen through the store's link, not resolved to the folder it points to.
  EXPECT_EQ(find_conversation_file(home.path(), "codex", "cx-000001"),
            home / ".codex/sessions/2026/01/02/rollout-x-cx-000001.jsonl");
}

}  // namespace
}  // namespace corvella::agents
