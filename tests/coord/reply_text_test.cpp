/*
 * Turns JSON replies of the coordination socket into display text and compares the result with
 * what a reader should see. Most cases are rows of a table that one loop parses, renders and
 * compares whole, so spacing and line feeds count as much as words. The long chief paragraph is
 * checked apart, by its length and its two ends. The last test puts awkward names into every
 * string of full list and whoami replies and looks for characters that would not show. The tests
 * share no state and can run in any order.
 */
#include "coord/reply_text.hpp"

#include "common/visible_text.hpp"
#include "support/shown_output.hpp"

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>

namespace corvella::coord {
namespace {

// One row: the operation, the reply as JSON source and the exact text expected. All three are
// plain C strings, so the compiler accepts them in a wrong order. They point at literals, which
// live as long as the program, so a row owns nothing.
struct Golden {
  const char* op;
  const char* reply;
  const char* text;
};

// Padding counts code points: a Korean name of four syllables takes
// twelve pad spaces, like any four-letter name.
const Golden kGoldens[] = {
    {"read", R"({"ok":false,"error":"no such pane, or it is not yours to address"})",
     "no such pane, or it is not yours to address"},
    {"list", R"({"ok":false})", "failed"},
    {"list", R"({"ok":false,"error":""})", "failed"},
    {"ping", R"("ok")", "failed"},
    {"ping", R"({"ok":"true"})", "failed"},
    {"notify", R"({"ok":true})", "ok"},
    {"", R"({"ok":true})", "ok"},
    {"ping", R"({"ok":true,"enabled":true})", "ok — coordination enabled"},
    {"ping", R"({"ok":true})", "ok — coordination is OFF in Settings"},
    {"wait", R"({"ok":true,"state":""})", "ok"},
    {"wait", R"({"ok":true,"state":"done"})", "done"},
    {"ask", R"({"ok":true,"partial":true,"text":"abc"})", "[still working — the answer so far]\nabc"},
    {"result", R"({"ok":true,"text":"끝났어요"})", "끝났어요"},
    {"close", R"({"ok":true,"name":""})", "closed pane"},
    {"spawn", R"({"ok":true,"name":"도우미","ready":false})",
     "spawned 도우미 — still starting, not ready for a prompt yet"},
    {"spawn", R"({"ok":true,"sessionId":"s1"})", "spawned s1"},
    {"spawn", R"({"ok":true,"pc":"laptop","exists":true})", "already has a helper on laptop"},
    {"prompt", R"({"ok":true})", "submitted — typed into the pane and Enter sent"},
    {"prompt", R"({"ok":true,"name":"","stage":"started"})", "started —  is working on it"},
    {"prompt", R"({"ok":true,"name":"빌드","stage":"queued","noEcho":true})",
     "queued — typed into 빌드 when its current turn ends, but it has drawn nothing since — its screen may "
     "be stale (the "
     "app may not be receiving its output)"},
    {"read", R"({"ok":true,"first":true,"dropped":true,"output":"x"})",
     "[Corvella] first --new read of this pane: mark set — the next --new shows what appears after "
     "now\n[Corvella] some "
     "output scrolled out before this read\nx"},
    {"read", R"({"ok":true,"output":"","silent":null})", ""},
    {"read", R"({"ok":true,"output":"a\n","silent":""})", "[Corvella] \na\n"},
    {"list",
     R"({"ok":true,"panes":[{"name":"백엔드 작업","state":"working","sessionId":"a1b2c3d4e5","cwd":"/srv/api","lead":"","on":"this machine"},{"name":"도우미","state":"idle","sessionId":"ff12","cwd":"/srv","lead":"a1b2c3d4e5"},{"name":"x","state":"done","sessionId":"zz","cwd":"","lead":"gone-id"},7]})",
     "백엔드 작업           working  a1b2c3d4  /srv/api  on this machine\n"
     "도우미              idle     ff12      /srv  (helper of 백엔드 작업)\n"
     "x                done     zz          (helper of gone-id)\n"
     "                                    "},
    {"list",
     R"({"ok":true,"panes":[{"name":"a-very-long-pane-name-here","state":"idle","sessionId":"12345678","cwd":"/"}]})",
     "a-very-long-pane-name-here idle     12345678  /"},
    {"list", R"({"ok":true,"panes":{}})", ""},
    {"servers", R"({"ok":true,"servers":[{"name":"서버","kind":"ssh","cwd":"/home"},1]})",
     "서버                 ssh      /home\n                            "},
    {"projects", R"({"ok":true,"projects":[]})", "no saved projects"},
    {"projects", R"({"ok":true,"projects":[{"name":""},{"name":"웹"},{"x":1}]})", "\n웹"},
    {"broadcast", R"({"ok":true,"sent":[]})", "sent to: "},
    {"broadcast", R"({"ok":true,"sent":["a","b"],"skipped":["c"],"failed":["d",5]})",
     "sent to: a, b\nnot ready, skipped: c\nfailed: d"},
    {"send",
     R"({"ok":true,"count":2,"bytes":10,"dest":"/in","files":[{"path":"/in/a"},{"x":1},{"path":"/in/b"}]})",
     "sent 2 file(s), 10 bytes → /in\n  /in/a\n  /in/b"},
    {"fetch", R"({"ok":true,"count":-1,"bytes":2.5,"dest":""})", "fetched 0 file(s), 0 bytes → "},
    {"whoami", R"({"ok":true,"sessionId":"s-1","allowed":true})", "s-1"},
    {"whoami", R"({"ok":true,"sessionId":"s-1"})", "s-1  — not taking part in coordination"},
    {"whoami",
     R"({"ok":true,"name":"도우미","sessionId":"s-2","cwd":"/w","allowed":true,"lead":"리드","leadOn":"this machine","codeSync":"same"})",
     "도우미 (s-2)  /w\nlead: 리드  — report back with: corvella prompt \"리드\" \"...\"  (on this machine)\n"
     "files: corvella send/fetch <pane> <path>... [--to DIR]  (results, logs, screenshots, builds — code "
     "goes through "
     "git)\ncode sync: same machine — branch/worktree in one repo (corvella spawn --branch)"},
    {"whoami",
     R"({"ok":true,"sessionId":"s","allowed":true,"helpers":["a","b"],"helpersOn":["pc1","pc1"],"helperInfo":[{"name":"a","id":"12345678","state":"idle","on":"pc1","os":"linux","agent":"claude","conversation":"new","cwd":"/a"},{"name":"b","id":"9","state":"","on":"","os":"","agent":""}],"codeSync":"other","otherPcs":["집","회사"]})",
     "s\n\nhelpers: a, b  (on pc1)\n"
     "  a [12345678] idle — on pc1 (linux) · claude · new conversation · /a\n"
     "  b [9]  — no agent running\n"
     "flow: corvella prompt \"a\" --file F → corvella wait \"a\" --state done --timeout 540 → corvella "
     "result \"a\"  "
     "(timed out? run the wait again; its screen: corvella read \"a\" --new); all three in one call: "
     "corvella ask \"a\" "
     "--file F\n"
     "files: corvella send/fetch <pane> <path>... [--to DIR]  (results, logs, screenshots, builds — code "
     "goes through "
     "git)\ncode sync: other machine — the lead's shared git remote, else git bundle via send/fetch\n"
     "other PCs: 집, 회사 — a helper of your own there (one per lead, in that PC's copy of the project): "
     "corvella spawn "
     "--pc \"집\""},
    {"whoami", R"({"ok":true,"sessionId":"s","allowed":true,"helpers":["a","b"],"helpersOn":["pc1",""]})",
     "s\n\nhelpers: a, b  (a on pc1, b on )\nflow: corvella prompt \"a\" --file F → corvella wait \"a\" "
     "--state done "
     "--timeout 540 → corvella result \"a\"  (timed out? run the wait again; its screen: corvella read \"a\" "
     "--new); all "
     "three in one call: corvella ask \"a\" --file F\nfiles: corvella send/fetch <pane> <path>... [--to DIR] "
     " (results, "
     "logs, screenshots, builds — code goes through git)"},
};

// The rows also fix what happens to odd input. Anything but an object whose ok is the boolean true
// is a failure, so the string "true" gives "failed". A count of -1 and a size of 2.5 both print as
// 0. An entry of the wrong type leaves a blank padded row in list and servers, but is skipped in
// projects, broadcast and send. A project with an empty name still gets its line.
TEST(ReplyDisplayText, Goldens) {
  // One loop covers all operations, so a new case needs only a new row. Two rows show how places
  // are joined: helpers on pc1 and pc1 give one "(on pc1)", while pc1 and an empty place are
  // listed per helper.
  for (const auto& g : kGoldens) {
    // A mismatch is reported with its operation and reply, and the loop goes on to the next row. A
    // reply that is not valid JSON makes parse throw instead, which ends the test at that row.
    EXPECT_EQ(reply_display_text(g.op, boost::json::parse(g.reply)), g.text) << g.op << " " << g.reply;
  }
}

// The paragraph is too long to repeat here, so its length stands in for the middle part. Whoever
// rewords it has to update the number below, and the two ends if they change.
TEST(ReplyDisplayText, ChiefParagraphIsTheOneAgentsRead) {
  const std::string text = reply_display_text(
      "whoami", boost::json::parse(R"({"ok":true,"sessionId":"c","allowed":true,"role":"chief"})"));
  // The reply has no name, so the first line is the bare session id, and the role paragraph starts
  // right after the line feed.
  const std::string head = "c\n";
  // Has to hold before the cut below: substr throws when the text is shorter than the head.
  ASSERT_TRUE(text.starts_with(head));
  const std::string paragraph = text.substr(head.size());
  // Counts bytes, not characters: the two Korean syllables take three bytes each in UTF-8, and so
  // does each long dash.
  EXPECT_EQ(paragraph.size(), 522u);
  EXPECT_TRUE(paragraph.starts_with("role: chief (총괄) — you see every pane (corvella list)."));
  EXPECT_TRUE(paragraph.ends_with("corvella app <tool> '{\"key\":\"value\"}' runs it."));
}

// What an agent on a server reads of list and whoami is typed into its pane
// or printed there: whatever a name holds, no character of it that is not
// drawn as itself reaches that terminal, and the name reads as the page
// shows it (every string of a full reply made each hostile name in turn).
TEST(ReplyDisplayText, NoNameCarriesACharacterThatIsNotDrawnAsItself) {
  namespace t = corvella::testing;
  // Counts every wrong text over all names and both operations, including those that are not
  // printed.
  int wrong = 0;
  for (const std::string& name : t::hostile_names())
    for (const auto& [op, full] : {std::pair{"list", t::kFullList}, std::pair{"whoami", t::kFullWhoami}}) {
      // The full reply is parsed afresh for each name, so no replaced string is left over from the
      // name before.
      const std::string text = reply_display_text(op, t::with_every_string(boost::json::parse(full), name));
      // Two ways to be wrong: a hidden character got through, or the name in its shown form is
      // missing. Without the second check, dropping the name altogether would pass. The count goes
      // up only for a wrong text, and it goes up before the comparison, so the first 20 are
      // printed and the 21st is only counted. The printed text goes through shown_text too, which
      // keeps the test log readable.
      if ((t::first_hidden(text) || text.find(common::shown_text(name)) == std::string::npos) &&
          ++wrong <= 20)
        ADD_FAILURE() << op << ": " << common::shown_text(text);
    }
  // Gives the full total, which may be far above the 20 failures printed.
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace corvella::coord
