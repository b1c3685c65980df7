// From the command line to the request line the tool sends.

#include "cli/budget.hpp"
#include "cli/build_request.hpp"
#include "cli/cli_main.hpp"
#include "cli/usage_text.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace corvella::cli {
namespace {

// Replaces everything a request takes from its surroundings, so the expected lines don't depend on
// the machine. Three file names have content; any other path fails with the text that the
// missing.md case expects after "cannot read missing.md: ".
RequestInputs fake_inputs() {
  RequestInputs in;
  in.session = "S";
  // The mixed line endings at the end check the trimming: the request must carry just "from
  // stdin".
  in.read_stdin = []() -> std::expected<std::string, std::string> { return std::string("from stdin\r\n\n"); };
  in.read_file = [](const std::string& path) -> std::expected<std::string, std::string> {
    if (path == "task.md") return std::string("line one\nline two\r\n\r\n");
    // Blank lines and spaces alone count as no text, so a prompt from this file is refused with
    // "prompt needs text".
    if (path == "blank.md") return std::string("\n\n  \n");
    if (path == "args.json") return std::string("{\"b\":1,\"a\":[2]}");
    return std::unexpected(std::string("No such file or directory (os error 2)"));
  };
  // A fixed base directory makes paths predictable: "a.txt" becomes /home/me/work/a.txt, "../b"
  // becomes /home/me/b, and "/srv/log.txt" stays as it is.
  in.absolute_path = [](const std::string& p) { return absolute_path_text(p, "/home/me/work"); };
  return in;
}

// Splits on whitespace and knows no quoting, so an argument made here can't be empty or contain a
// space. An empty command line gives no words at all, which is the case that prints the usage with
// exit code 2.
Words split(const std::string& line) {
  Words out;
  std::istringstream s(line);
  for (std::string w; s >> w;) out.push_back(w);
  return out;
}

// The request line for a command line, or "error: ..." / "exit N: ...".
std::string line_for(const std::string& command_line) {
  auto r = prepare(split(command_line), fake_inputs());
  // A prepared line ends with a line feed, which is cut off so that the table can hold bare JSON.
  if (auto* p = std::get_if<Prepared>(&r)) return p->line.substr(0, p->line.size() - 1);
  const auto& o = std::get<Outcome>(r);
  // Only the first line is kept, since usage errors may be followed by more text. Help requests
  // are read from the same field although their code is 0.
  const auto first_line = o.err.substr(0, o.err.find('\n'));
  return "exit " + std::to_string(o.code) + ": " + first_line;
}

// Compares whole lines, so key order, defaults and budget are all pinned, and a new request field
// means editing each affected row. An option whose value is missing or isn't a number falls back
// to a default instead of failing: "--tail" and "--tail x" both give 60, and "--timeout soon"
// gives 600000 ms. A number with a plus sign is accepted, so "+5" becomes 5000 ms.
TEST(BuildRequest, CommandLineToRequestLine) {
  struct Case {
    // Position matters. "read" takes the first word as its target even if it looks like an option,
    // so "read --tail 5 nasbox" addresses "--tail" and still reads 5 as the tail. "ask" keeps
    // "--force" as part of the task, while "prompt --force nasbox 1" treats it as a flag. In
    // "--wait-start hello" the word isn't a number, so the default of 60000 ms applies and "hello"
    // remains the text.
    const char* argv;
    // The expected result also shows what is dropped or reshaped. "spawn --pc lab --agent codex"
    // sends only the pc and the task, without the agent, whereas a "--pc" with no value yields the
    // full local form. "link a b c" ignores the third name. "app help T" asks for a description of
    // T, but "app help" alone calls a tool named "help".
    const char* line;
  } cases[] = {
      {"read nasbox",
       R"({"budget":30,"from":"S","grep":"","new":false,"op":"read","raw":false,"tail":60,"target":"nasbox"})"},
      {"read nasbox --tail",
       R"({"budget":30,"from":"S","grep":"","new":false,"op":"read","raw":false,"tail":60,"target":"nasbox"})"},
      {"read nasbox --raw",
       R"({"budget":30,"from":"S","grep":"","new":false,"op":"read","raw":true,"tail":4000,"target":"nasbox"})"},
      {"read nasbox --tail x",
       R"({"budget":30,"from":"S","grep":"","new":false,"op":"read","raw":false,"tail":60,"target":"nasbox"})"},
      {"read --tail 5 nasbox",
       R"({"budget":30,"from":"S","grep":"","new":false,"op":"read","raw":false,"tail":5,"target":"--tail"})"},
      {"read 빌드 --new --grep err",
       R"({"budget":30,"from":"S","grep":"err","new":true,"op":"read","raw":false,"tail":60,"target":"빌드"})"},
      {"prompt nasbox -",
       R"({"budget":60,"force":false,"from":"S","op":"prompt","target":"nasbox","text":"from stdin","waitStartMs":0,"when":"now"})"},
      {"prompt nasbox --file -",
       R"({"budget":60,"force":false,"from":"S","op":"prompt","target":"nasbox","text":"from stdin","waitStartMs":0,"when":"now"})"},
      {"prompt nasbox --file task.md",
       R"({"budget":60,"force":false,"from":"S","op":"prompt","target":"nasbox","text":"line one\nline two","waitStartMs":0,"when":"now"})"},
      {"prompt nasbox --file notes.txt more",
       "exit 2: corvella: give the text as words or with --file, not both"},
      {"prompt nasbox --file missing.md",
       "exit 2: corvella: cannot read missing.md: No such file or directory (os error 2)"},
      {"prompt nasbox --file blank.md", "exit 2: corvella: prompt needs text"},
      {"prompt nasbox --wait-start hello",
       R"({"budget":120,"force":false,"from":"S","op":"prompt","target":"nasbox","text":"hello","waitStartMs":60000,"when":"now"})"},
      {"prompt nasbox --wait-start 5 hi",
       R"({"budget":65,"force":false,"from":"S","op":"prompt","target":"nasbox","text":"hi","waitStartMs":5000,"when":"now"})"},
      {"prompt nasbox hi --when ready --wait-start",
       R"({"budget":260,"force":false,"from":"S","op":"prompt","target":"nasbox","text":"hi","waitStartMs":60000,"when":"ready"})"},
      {"prompt nasbox hi --when done --wait-start 30",
       R"({"budget":90,"force":false,"from":"S","op":"prompt","target":"nasbox","text":"hi","waitStartMs":30000,"when":"done"})"},
      {"prompt --force nasbox 1",
       R"({"budget":60,"force":true,"from":"S","op":"prompt","target":"nasbox","text":"1","waitStartMs":0,"when":"now"})"},
      {"prompt --force", "exit 2: corvella: prompt needs a <pane> and text"},
      {"prompt nasbox", "exit 2: corvella: prompt needs text"},
      {"ask nasbox --force go",
       R"({"budget":2300,"from":"S","op":"ask","target":"nasbox","text":"--force go","timeoutMs":1800000})"},
      {"ask nasbox --timeout 10 hi",
       R"({"budget":510,"from":"S","op":"ask","target":"nasbox","text":"hi","timeoutMs":10000})"},
      {"ask", "exit 2: corvella: ask needs a <pane> and the task"},
      {"ask nasbox", "exit 2: corvella: ask needs the task"},
      {"wait nasbox",
       R"({"budget":615,"from":"S","op":"wait","state":"done","target":"nasbox","timeoutMs":600000})"},
      {"wait nasbox --timeout 60",
       R"({"budget":75,"from":"S","op":"wait","state":"done","target":"nasbox","timeoutMs":60000})"},
      {"wait nasbox --timeout soon --state idle",
       R"({"budget":615,"from":"S","op":"wait","state":"idle","target":"nasbox","timeoutMs":600000})"},
      {"wait nasbox --timeout +5",
       R"({"budget":20,"from":"S","op":"wait","state":"done","target":"nasbox","timeoutMs":5000})"},
      {"result nasbox --since-prompt",
       R"({"budget":30,"from":"S","op":"result","sincePrompt":true,"target":"nasbox"})"},
      {"result", "exit 2: corvella: result needs a <pane>"},
      {"spawn --pc lab --agent codex", R"({"budget":200,"from":"S","op":"spawn","pc":"lab","task":""})"},
      {"spawn --pc",
       R"({"admin":false,"agent":"claude","branch":"","budget":200,"cwd":"","from":"S","name":"","noWait":false,"op":"spawn","remote":"","task":"","under":""})"},
      {"send nasbox a.txt ../b",
       R"({"budget":1800,"from":"S","op":"send","paths":["/home/me/work/a.txt","/home/me/b"],"target":"nasbox","to":""})"},
      {"fetch nasbox /srv/log.txt --to out",
       R"({"budget":1800,"from":"S","op":"fetch","paths":["/srv/log.txt"],"target":"nasbox","to":"/home/me/work/out"})"},
      {"send nasbox --to dir", "exit 2: corvella: send needs at least one <path>"},
      {"fetch", "exit 2: corvella: fetch needs a <pane> and a <path>"},
      {"app help T", R"({"budget":2160,"describe":true,"from":"S","op":"app","tool":"T"})"},
      {"app help", R"({"args":{},"budget":2160,"from":"S","op":"app","tool":"help"})"},
      {"app T", R"({"args":{},"budget":2160,"from":"S","op":"app","tool":"T"})"},
      {"app T --file args.json",
       R"({"args":{"a":[2],"b":1},"budget":2160,"from":"S","op":"app","tool":"T"})"},
      {"app T [1]", "exit 2: corvella: app T: the arguments must be one JSON object"},
      {"broadcast --to x", "exit 2: corvella: broadcast needs text"},
      {"broadcast hi all --to ^web",
       R"({"budget":30,"from":"S","op":"broadcast","text":"hi all","to":"^web"})"},
      {"notify", R"({"budget":30,"from":"S","op":"notify","text":""})"},
      {"update --check", R"({"budget":30,"check":true,"force":false,"from":"S","op":"update"})"},
      {"update", R"({"budget":330,"check":false,"force":false,"from":"S","op":"update"})"},
      {"update --chek", "exit 2: corvella: update takes only --check or --force (not '--chek')"},
      {"link a", "exit 2: corvella: link needs a <lead> and a <helper>"},
      {"link a b c", R"({"budget":360,"from":"S","lead":"a","op":"link","target":"b"})"},
      {"open-project", "exit 2: corvella: open-project needs a project name (see corvella projects)"},
      {"open-project my web", R"({"budget":360,"from":"S","name":"my web","op":"open-project"})"},
      {"_adopt 42", R"({"budget":30,"from":"S","op":"adopt","pid":42})"},
      {"_adopt x", "exit 2: corvella: _adopt needs a pid"},
      {"_agentdiag", R"({"budget":30,"from":"S","op":"agentdiag","session":""})"},
      {"list --json", R"({"budget":30,"from":"S","op":"list"})"},
      {"--json list", R"({"budget":30,"from":"S","op":"list"})"},
      {"list --help", R"({"budget":30,"from":"S","op":"list"})"},
      {"close nasbox", R"({"budget":30,"from":"S","op":"close","target":"nasbox"})"},
      {"frobnicate", "exit 2: corvella: unknown command 'frobnicate'"},
      {"--json help", "exit 2: corvella: unknown command 'help'"},
      {"", "exit 2: corvella — coordinate agents across Corvella panes"},
      {"--json", "exit 2: corvella — coordinate agents across Corvella panes"},
      {"help", "exit 0: corvella — coordinate agents across Corvella panes"},
      {"-h", "exit 0: corvella — coordinate agents across Corvella panes"},
  };
  // The command line is printed on a mismatch, because the row can't be told from the line number
  // of this shared check.
  for (const auto& c : cases) EXPECT_EQ(line_for(c.argv), c.line) << c.argv;
}

TEST(BuildRequest, AppArgumentsThatAreNotJson) {
  // The broken JSON contains no space, so split() passes it on as a single word.
  const auto r = line_for("app T {\"a\":");
  EXPECT_TRUE(r.starts_with("exit 2: corvella: app T: the arguments must be one JSON object (")) << r;
  // The parser's own wording in the middle is left open; just the position is fixed. The text is
  // five characters long and ends too early, hence column 5.
  EXPECT_TRUE(r.ends_with("at line 1 column 5)")) << r;
}

TEST(BuildRequest, WithoutASessionEveryRequestComesFromNowhere) {
  auto in = fake_inputs();
  in.session = "";
  // Calls build_request() directly, since the subject is the request object and not the finished
  // line.
  auto r = build_request("list", {}, in);
  ASSERT_TRUE(r);
  // The key must be present with an empty value; at() would fail if it had been left out.
  EXPECT_EQ(r->at("from"), "");
}

TEST(BuildRequest, JsonWordsAreRemovedEvenBetweenAnOptionAndItsValue) {
  // "--json" is taken out before options are read, so "--timeout" finds 60 as its value: 60000 ms,
  // and a budget of 60 + 15 = 75.
  EXPECT_EQ(line_for("wait nasbox --timeout --json 60"),
            R"({"budget":75,"from":"S","op":"wait","state":"done","target":"nasbox","timeoutMs":60000})");
}

// The size limit counts the line as sent: the budget key and the line feed
// included, at most 65536 bytes.
TEST(SizeLimit, TheEdgeIsTheFullLine) {
  const std::string empty_line = line_for("notify x");  // {"budget":30,"from":"S","op":"notify","text":"x"}
  // The two corrections cancel out, but each stands for a real byte. The sample line has 49
  // characters: minus the "x" and plus the line feed, the overhead is again 49.
  const std::size_t overhead = empty_line.size() - 1 + 1;  // without the one text byte, with the line feed
  // Builds the words directly. The letter "a" needs no JSON escaping, so each one adds exactly one
  // byte to the line.
  auto with_text = [&](std::size_t n) {
    Words argv = {"notify", std::string(n, 'a')};
    return prepare(argv, fake_inputs());
  };
  // With an overhead of 49 this is 65536 - 49 = 65487 letters, which fills the line to the last
  // allowed byte.
  const auto fits = with_text(kLineLimit - overhead);
  // ASSERT stops the test here, as std::get on the wrong alternative would throw.
  ASSERT_TRUE(std::holds_alternative<Prepared>(fits));
  EXPECT_EQ(std::get<Prepared>(fits).line.size(), kLineLimit);
  // One letter more makes 65537 bytes, which must be refused as a usage error and not sent cut
  // short.
  const auto over = with_text(kLineLimit - overhead + 1);
  ASSERT_TRUE(std::holds_alternative<Outcome>(over));
  EXPECT_EQ(std::get<Outcome>(over).code, 2);
  // Sizes are shown in whole KB, so a line that is one byte too long reads as 64 KB against a
  // limit of 64 KB.
  EXPECT_EQ(std::get<Outcome>(over).err, "corvella: request too large (64 KB, the limit is 64 KB)\n");

  // 70000 bytes are about 68.4 KB, shown as 68. A prompt gets its own message, which suggests
  // sending the details as a file.
  Words prompt = {"prompt", "p", std::string(70000, 'x')};
  EXPECT_EQ(std::get<Outcome>(prepare(prompt, fake_inputs())).err,
            "corvella: prompt too large (68 KB, the limit is 64 KB) — put the details in a file the helper "
            "can read "
            "(corvella send) and prompt with its path\n");
}

// Budgets are in seconds and follow from the arguments. "wait" adds 15 to its timeout: 60 gives
// 75, and the default of 600 gives 615. "ask" adds 500: 10 gives 510, and the default of 1800
// gives 2300. For "prompt", "--when ready" raises 60 to 200; a start wait comes on top, as in the
// request table, where 200 + 60 makes 260.
TEST(Budget, Table) {
  struct Case {
    const char* argv;
    std::uint64_t budget;
  } cases[] = {
      {"wait x --timeout 60", 75},
      {"wait x --timeout soon", 615},
      {"ask x --timeout 10 hi", 510},
      {"ask x hi", 2300},
      {"spawn", 200},
      {"link a b", 360},
      {"open-project p", 360},
      {"app", 2160},
      {"send x a", 1800},
      {"fetch x a", 1800},
      {"update --check", 30},
      {"update", 330},
      {"prompt x hi", 60},
      {"prompt x hi --when ready", 200},
      {"list", 30},
      {"read x", 30},
  };
  for (const auto& c : cases) {
    auto words = split(c.argv);
    // Has to be a copy: the erase below shifts the remaining words forward, and a reference to the
    // first element would then name the wrong one.
    const std::string command = words[0];
    // command_budget() takes the command separately, so its word list must begin with the first
    // argument.
    words.erase(words.begin());
    EXPECT_EQ(command_budget(command, words), c.budget) << c.argv;
  }
}

TEST(Usage, NinetyFiveLines) {
  std::size_t lines = 0;
  // Adds one for each line feed. This is sound for UTF-8 text too, because that byte doesn't occur
  // inside a multi-byte character.
  for (char c : kUsageText) lines += c == '\n';
  // Adding or removing a line in the help text means changing this number as well.
  EXPECT_EQ(lines, 95u);
  EXPECT_TRUE(kUsageText.starts_with("corvella — coordinate agents across Corvella panes\n\nUSAGE:\n"));
  // The last of the 95 lines is a blank one.
  EXPECT_TRUE(kUsageText.ends_with("versions. Already the latest: it says so and does nothing.\n\n"));
}

}  // namespace
}  // namespace corvella::cli
