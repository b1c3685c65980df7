// The tool's own printer: goldens per command (widths 20/9/9, padding by
// code points), and the exit codes and messages of a run's end.

#include "cli/cli_main.hpp"
#include "cli/print_reply.hpp"
#include "common/visible_text.hpp"
#include "support/shown_output.hpp"

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>

namespace corvella::cli {
namespace {

// One printed reply, with the two output streams kept apart so that a row also fixes which stream
// each line goes to. The reply is kept as JSON text and parsed by the test, which lets a row hold
// shapes the printer should not trip over.
struct Golden {
  // Selects the layout, since the reply alone does not: for a bare ok, link prints ok, result
  // prints an empty line, list prints nothing and _agentdiag prints null.
  const char* command;
  // Need not be an object, and fields may be absent or of the wrong type. An array counts as a
  // failure, a numeric pc prints as a question mark, and a count of -1 prints as 0.
  const char* reply;
  // Columns are padded, not cut: a name of three Hangul syllables gets 17 spaces to fill 20 places
  // and then the separating space, while a name longer than 20 pushes the rest of its row to the
  // right. Session ids are cut to eight characters in the list, so a1b2c3d4e5 shows as a1b2c3d4.
  // Output from read goes out as it came, without an added line feed, whereas ask and result end
  // theirs with one.
  const char* out;
  // Can be filled on success too: the read row prints its text on one stream and four notices on
  // the other. Notices and errors carry the program's prefix, but the list of failed broadcast
  // targets does not.
  const char* err;
};

// Rows for one command differ in a single condition where they can. In list, a lead that matches
// another pane's id is shown by that pane's name, while gone-id matches none and is printed as it
// is. In whoami, the places of helpers appear only when both lists have the same length: two
// helpers with two places print a on pc1, b on pc2, but two helpers with one place print just the
// names. The suggested commands use the first helper.
const Golden kGoldens[] = {
    {"list", R"({"ok":false})", "", "corvella: failed\n"},
    {"wait", R"({"ok":false,"error":"timed out after 60s waiting for 'a' to be done — it is working now"})",
     "", "corvella: timed out after 60s waiting for 'a' to be done — it is working now\n"},
    {"list", R"([1,2])", "", "corvella: failed\n"},
    {"read",
     R"({"ok":true,"first":true,"fellBack":true,"dropped":true,"silent":"note","output":"no newline"})",
     "no newline",
     "corvella: first --new read of this pane: mark set — the next --new shows what appears after now\n"
     "corvella: the pane's screen could not be read (is its tab open in the window?) — this is its raw "
     "output\n"
     "corvella: some output scrolled out before this read\ncorvella: note\n"},
    {"list",
     R"({"ok":true,"panes":[{"name":"백엔드 작업","state":"working","sessionId":"a1b2c3d4e5","cwd":"/srv/api","lead":"","on":"this machine"},{"name":"도우미","state":"idle","sessionId":"ff12","cwd":"/srv","lead":"a1b2c3d4e5"},{"sessionId":"zz","lead":"gone-id"},{"name":"a-name-of-twenty-five-chars","state":"done","sessionId":"12345678","cwd":"/"}]})",
     "백엔드 작업               working   a1b2c3d4  /srv/api  on this machine\n"
     "도우미                  idle      ff12      /srv  (helper of 백엔드 작업)\n"
     "?                    ?         zz          (helper of gone-id)\n"
     "a-name-of-twenty-five-chars done      12345678  /\n",
     ""},
    {"list", R"({"ok":true})", "", ""},
    {"servers", R"({"ok":true,"servers":[{"name":"서버","kind":"ssh","cwd":"/home"},{}]})",
     "서버                 ssh      /home\n                            \n", ""},
    {"projects", R"({"ok":true,"projects":[{"x":1}]})", "no saved projects\n", ""},
    {"projects", R"({"ok":true,"projects":[{"name":"웹"},{"name":"api"}]})", "웹\napi\n", ""},
    {"link", R"({"ok":true})", "ok\n", ""},
    {"open-project", R"({"ok":true,"message":"opened"})", "opened\n", ""},
    {"app", R"({"ok":true,"text":"tools"})", "tools\n", ""},
    {"_agentdiag", R"({"ok":true,"report":{"found":false,"pid":null,"list":[1,{}],"empty":[]}})",
     "{\n  \"found\": false,\n  \"pid\": null,\n  \"list\": [\n    1,\n    {}\n  ],\n  \"empty\": []\n}\n",
     ""},
    {"_agentdiag", R"({"ok":true})", "null\n", ""},
    {"ping", R"({"ok":true})", "ok — coordination OFF\n", ""},
    {"ping", R"({"enabled":true,"ok":true})", "ok — coordination enabled\n", ""},
    {"wait", R"({"ok":true,"state":"done"})", "done\n", ""},
    {"spawn", R"({"ok":true,"name":"도우미","sessionId":"s1"})", "spawned 도우미 (s1)\n", ""},
    {"spawn", R"({"ok":true,"sessionId":"s1","ready":false})",
     "spawned s1 — still starting, not ready for a prompt yet\n", ""},
    {"spawn", R"({"ok":true,"pc":"lab","exists":true})",
     "you already have a helper on lab — find it in `corvella list` as \"lab:…\"\n", ""},
    {"spawn", R"({"ok":true,"pc":7,"cwd":"/w"})",
     "opened your helper on ? in /w — it shows up in `corvella list` as \"?:…\" once it is connected (a few "
     "seconds)\n",
     ""},
    {"prompt", R"({"ok":true,"stage":"started","queued":true,"name":"빌드"})",
     "started — 빌드 is working on it\n", ""},
    {"prompt", R"({"ok":true,"queued":true,"noEcho":true})",
     "queued — typed into the pane when its current turn ends, but it has drawn nothing since — its screen "
     "may be "
     "stale (the app may not be receiving its output)\n",
     ""},
    {"ask", R"({"ok":true,"partial":true,"text":"반쯤"})", "[still working — the answer so far]\n반쯤\n", ""},
    {"result", R"({"ok":true})", "\n", ""},
    {"close", R"({"ok":true})", "closed pane\n", ""},
    {"broadcast", R"({"ok":true,"sent":[]})", "sent to: \n", ""},
    {"broadcast", R"({"ok":true,"sent":["a"],"skipped":["b","c"],"failed":["d"]})",
     "sent to: a\nnot ready, skipped: b, c\n", "failed: d\n"},
    {"send",
     R"({"ok":true,"count":2,"bytes":10,"dest":"/in","files":[{"path":"/in/a"},{"path":3}],"note":"n"})",
     "sent 2 file(s), 10 bytes → /in\n  /in/a\nnote: n\n", ""},
    {"fetch", R"({"ok":true,"count":-1})", "fetched 0 file(s), 0 bytes → ?\n", ""},
    {"notify", R"({"ok":true})", "ok\n", ""},
    {"_adopt", R"({"ok":true})", "ok\n", ""},
    {"whoami", R"({"ok":true,"sessionId":"s-1","allowed":true,"codeSync":"same"})", "s-1\n", ""},
    {"whoami", R"({"ok":true,"sessionId":"s-1"})", "s-1  — not taking part in coordination\n", ""},
    {"whoami",
     R"({"ok":true,"name":"도우미","sessionId":"s","cwd":"/w","allowed":true,"role":"helper","lead":"리드","leadOn":"this machine","codeSync":"mixed"})",
     "도우미 (s)  /w\nlead: 리드  — report back with: corvella prompt \"리드\" \"...\"  (on this machine)\n"
     "files: corvella send/fetch <pane> <path>... [--to DIR]  (results, logs, screenshots, builds — code "
     "goes through "
     "git)\ncode sync: same machine — branch/worktree; other machine — shared git remote, else git bundle "
     "via "
     "send/fetch\n",
     ""},
    {"whoami",
     R"({"ok":true,"sessionId":"s","allowed":true,"helpers":["a","b"],"helpersOn":["pc1","pc2"],"helperInfo":[{"name":"a","id":"12345678","state":"idle","on":"pc1","os":"linux","agent":"claude","conversation":"new","cwd":"/a"}],"otherPcs":["집"]})",
     "s\nhelpers: a, b  (a on pc1, b on pc2)\n"
     "  a [12345678] idle — on pc1 (linux) · claude · new conversation · /a\n"
     "flow: corvella prompt \"a\" --file F → corvella wait \"a\" --state done --timeout 540 → corvella "
     "result \"a\"  "
     "(timed out? run the wait again; its screen: corvella read \"a\" --new); all three in one call: "
     "corvella ask \"a\" "
     "--file F\n"
     "files: corvella send/fetch <pane> <path>... [--to DIR]  (results, logs, screenshots, builds — code "
     "goes through "
     "git)\nother PCs: 집 — a helper of your own there (one per lead, in that PC's copy of the project): "
     "corvella "
     "spawn --pc \"집\"\n",
     ""},
    {"whoami", R"({"ok":true,"sessionId":"s","allowed":true,"helpers":["a","b"],"helpersOn":["x"]})",
     "s\nhelpers: a, b\nflow: corvella prompt \"a\" --file F → corvella wait \"a\" --state done --timeout "
     "540 → "
     "corvella result \"a\"  (timed out? run the wait again; its screen: corvella read \"a\" --new); all "
     "three in one "
     "call: corvella ask \"a\" --file F\nfiles: corvella send/fetch <pane> <path>... [--to DIR]  (results, "
     "logs, "
     "screenshots, builds — code goes through git)\n",
     ""},
};

TEST(PrintReply, Goldens) {
  for (const auto& g : kGoldens) {
    // The printer is called directly with the parsed reply, so no connection or exit code plays a
    // part here.
    const auto p = print_reply(g.command, boost::json::parse(g.reply));
    // Many rows share a command, so the reply is added to the failure text to tell them apart.
    EXPECT_EQ(p.out, g.out) << g.command << " " << g.reply;
    EXPECT_EQ(p.err, g.err) << g.command << " " << g.reply;
  }
}

TEST(PrintReply, TheChiefLine) {
  const auto p = print_reply(
      "whoami", boost::json::parse(R"({"ok":true,"sessionId":"c","allowed":true,"role":"chief"})"));
  // Only the two ends are compared, which leaves the long instructions between them free to change
  // without touching the test.
  EXPECT_TRUE(p.out.starts_with("c\nrole: chief (총괄) — you see every pane (corvella list)."));
  EXPECT_TRUE(p.out.ends_with("corvella app <tool> '{\"key\":\"value\"}' runs it.\n"));
}

// The budget of 30 is what the timeout message below repeats as 30s. Setting raw asks for the
// reply as JSON in place of the text layout.
Prepared prepared(std::string command, bool raw = false) {
  return Prepared{.command = std::move(command), .line = "{}\n", .budget = 30, .raw = raw};
}

// Covers what finish decides on top of the printer: the exit code, the raw form, and what is said
// when no reply arrived. The transport messages are compared in full, second line included.
TEST(Finish, ExitCodesAndTransportMessages) {
  using boost::json::parse;
  // The prepared command and the answer go in; the last three fields are what the user and the
  // calling shell get to see.
  struct Case {
    Prepared p;
    // Has three states: empty when nothing came within the budget, an unexpected TransportError
    // when the connection failed, and otherwise a parsed reply, which may still be a refusal.
    std::optional<Answer> answer;
    // Zero needs ok to be the boolean true; the string "true" fails. The exception is whoami,
    // which returns zero even when the program cannot be reached.
    int code;
    // With raw set, a refusal is printed here as JSON and the error stream stays empty, so a
    // script reads one stream and checks the code. The fallback of whoami is the bare session id,
    // also when raw is set.
    std::string out;
    // The flag in TransportError picks the wording: true means the connection closed without an
    // answer, and its text EOF is not shown, while false puts the text in brackets after cannot
    // reach Corvella.
    std::string err;
  } cases[] = {
      {prepared("ping"), Answer(parse(R"({"enabled":true,"ok":true})")), 0, "ok — coordination enabled\n",
       ""},
      {prepared("ping", true), Answer(parse(R"({"enabled":true,"ok":true})")), 0,
       "{\"enabled\":true,\"ok\":true}\n", ""},
      {prepared("list", true), Answer(parse(R"({"error":"no","ok":false})")), 1,
       "{\"error\":\"no\",\"ok\":false}\n", ""},
      {prepared("list"), Answer(parse(R"({"ok":"true"})")), 1, "", "corvella: failed\n"},
      {prepared("list"), Answer(parse("[1]")), 1, "", "corvella: failed\n"},
      {prepared("list"), std::nullopt, 1, "",
       "corvella: Corvella did not answer within 30s.\n  Check that this pane is still open in the app, and "
       "that no "
       "approval dialog is waiting for a click.\n"},
      {prepared("list"), Answer(std::unexpected(TransportError{true, "EOF"})), 1, "",
       "corvella: Corvella closed the connection without answering.\n  The app may be restarting — try again "
       "in a "
       "moment.\n"},
      {prepared("list"),
       Answer(std::unexpected(TransportError{false, "No such file or directory (os error 2)"})), 1, "",
       "corvella: cannot reach Corvella (No such file or directory (os error 2)).\n  Is the app running? "
       "Coordination "
       "is enabled in Settings?\n"},
      {prepared("whoami", true), Answer(std::unexpected(TransportError{false, "x"})), 0, "S-1\n", ""},
      {prepared("whoami"), std::nullopt, 0, "S-1\n", ""},
  };
  for (const auto& c : cases) {
    // The same session id goes into each case, but only the two whoami rows without a reply may
    // print it.
    const auto o = finish(c.p, c.answer, "S-1");
    EXPECT_EQ(o.code, c.code) << c.p.command;
    EXPECT_EQ(o.out, c.out) << c.p.command;
    EXPECT_EQ(o.err, c.err) << c.p.command;
  }
}

// Whatever a name holds, what the tool prints (as text or as --json) holds
// no control, direction mark or other character that is not drawn as
// itself, so none acts on the terminal it lands in: every string of a full
// reply is made each hostile name in turn (each such character of the
// generated table between letters, and escape sequences). The text shows
// the name as the page shows it; the JSON holds the same value, escaped.
TEST(PrintReply, NoNamePrintsACharacterThatIsNotDrawnAsItself) {
  namespace t = corvella::testing;
  // Counts every failure, while only the first 20 are reported, so one broken rule does not flood
  // the log with a message for each name.
  int wrong = 0;
  const auto fail = [&](const std::string& what, const std::string& name) {
    // The name is made visible before it enters the message, or a failing test would itself send
    // the hostile characters to the terminal.
    if (++wrong <= 20) ADD_FAILURE() << what << " for " << common::shown_text(name);
  };
  for (const std::string& name : t::hostile_names()) {
    for (const auto& [command, full] :
         {std::pair{"list", t::kFullList}, std::pair{"whoami", t::kFullWhoami}}) {
      // Every string of the reply becomes the name at once, so a field that skips the cleaning
      // shows up whichever one it is.
      const boost::json::value reply = t::with_every_string(boost::json::parse(full), name);
      for (const bool raw : {false, true}) {
        const std::string what = std::string(command) + (raw ? " --json" : "");
        // The name is passed as the session id as well, so that no input of the call is left
        // harmless.
        const Outcome o = finish(prepared(command, raw), Answer(reply), name);
        // Two opposite mistakes are looked for in turn. First nothing hidden may reach either
        // stream and the run must succeed; then the name must still be there, because printing
        // nothing would pass the first check. Raw output is parsed back and compared with the
        // whole reply, which proves that escaping lost nothing, while text output is searched for
        // the visible form.
        if (t::first_hidden(o.out) || t::first_hidden(o.err) || o.code != 0)
          fail(what + " printed it", name);
        else if (raw ? boost::json::parse(o.out) != reply
                     : o.out.find(common::shown_text(name)) == std::string::npos)
          fail(what + " lost it", name);
      }
    }
    // An error that names the pane keeps the lines of its screen it ends with.
    const Outcome refused =
        finish(prepared("prompt"),
               Answer(boost::json::object{{"ok", false},
                                          {"error", name + " is busy\nlast lines on its screen:\n$"}}),
               name);
    // The line feeds inside the error have to survive although the name in front of them is
    // cleaned. The message ends in a dollar sign, so the last line feed is one the printer adds.
    if (t::first_hidden(refused.err) ||
        !refused.err.ends_with(common::shown_text(name, true) + " is busy\nlast lines on its screen:\n$\n"))
      fail("a refusal printed it", name);
    // Out of the program's reach whoami prints the session it was given.
    const Outcome alone = finish(prepared("whoami"), std::nullopt, name);
    // Full equality, so neither a hint nor a raw copy of the name may stand beside the visible
    // form.
    if (alone.out != common::shown_text(name) + "\n") fail("whoami alone printed it", name);
  }
  // Catches the failures beyond the reporting limit too and gives their total.
  EXPECT_EQ(wrong, 0);
  // The lead of a helper is still found by its id, shown alike.
  const auto p = print_reply("list", t::with_every_string(boost::json::parse(t::kFullList), t::kHostileName));
  // Escape and bell appear as their code points between angle brackets, so the sequence that would
  // set a terminal's title is left as plain, readable text.
  EXPECT_NE(p.out.find("(helper of evil\u27E8U+001B\u27E9]0;PWNED\u27E8U+0007\u27E9"), std::string::npos)
      << p.out;
}

}  // namespace
}  // namespace corvella::cli
