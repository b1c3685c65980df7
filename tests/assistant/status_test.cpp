// Whether the agent program can be used, with the fake answering its
// version and sign-in queries.

#include "assistant/status.hpp"
#include "assistant/discovery.hpp"
#include "chat_fixture.hpp"

namespace corvella::assistant::testing {
namespace {

using AssistantStatus = ChatFixture;

// Leaves ample time for a fake that does answer; the test of a hanging query passes a much shorter
// limit of its own.
constexpr std::chrono::milliseconds kLimit{60'000};

TEST_F(AssistantStatus, Answers) {
  const std::string path = (bin() / "claude").string();
  struct Case {
    const char* name;
    const char* scenario;
    bj::object want;
  };
  // Builds the full expected record. The path is the same in each case, also when the version
  // query fails, because the program was found even though it could not be used.
  const auto rec = [&](bool installed, std::string version, bool logged_in, std::string reason) {
    return bj::object{{"installed", installed},
                      {"path", path},
                      {"version", std::move(version)},
                      {"loggedIn", logged_in},
                      {"reason", std::move(reason)}};
  };
  const std::string not_signed_in = "not signed in — run `claude` once in a terminal and sign in";
  // The version is the first word of the output, so "  2.0.1 (Claude Code)" gives 2.0.1, and the
  // non-breaking and wide spaces count as blanks. Signed out needs a boolean false in an object
  // with nothing but white space after it: a banner before it is accepted, while trailing text or
  // the string "false" leaves loggedIn true.
  const Case cases[] = {
      {"version with words", R"j({"version":"  2.0.1 (Claude Code)\n","auth":"{\"loggedIn\":true}"})j",
       rec(true, "2.0.1", true, "")},
      {"version on stderr only", R"j({"versionErr":"3.1.4\n"})j", rec(true, "3.1.4", true, "")},
      {"silent version", R"j({})j", rec(true, "", true, "")},
      {"failing version", R"j({"version":"boom\n","versionCode":1})j",
       rec(false, "", false, "claude --version failed: boom")},
      {"signed out after a banner", R"j({"version":"2.0.1","auth":"Checking…\n{\"loggedIn\":false}\n"})j",
       rec(true, "2.0.1", false, not_signed_in)},
      {"text after the object", R"j({"version":"2.0.1","auth":"{\"loggedIn\":false} trailing"})j",
       rec(true, "2.0.1", true, "")},
      {"loggedIn as text", R"j({"version":"2.0.1","auth":"{\"loggedIn\":\"false\"}"})j",
       rec(true, "2.0.1", true, "")},
      {"failing sign-in query that says yes",
       R"j({"version":"2.0.1","auth":"{\"loggedIn\":true}","authCode":2})j", rec(true, "2.0.1", true, "")},
      {"non-breaking spaces", "{\"version\":\"\\u00a02.0.9\\u3000x\"}", rec(true, "2.0.9", true, "")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fake must have its scenario before the status call starts it, and each case replaces the
    // one before.
    scenario(bj::parse(c.scenario));
    EXPECT_EQ(assistant_status(home(), kLimit), c.want);
  }
}

TEST_F(AssistantStatus, NotFoundAnywhere) {
  // With this gone, the only fake left is the one placed under the relative folder below.
  fs::remove(bin() / "claude");
  // A relative PATH piece is never a candidate, even when it holds one.
  fs::create_directories(tmp.path() / "rel");
  fs::create_symlink(corvella::testing::source_dir() / "tests/assistant/fake_claude.mjs",
                     tmp.path() / "rel/claude");
  const fs::path was = fs::current_path();
  // From this folder the PATH piece "rel" does lead to a claude, so the answer below shows that
  // the piece was passed over and not merely empty.
  fs::current_path(tmp.path());
  ::setenv("PATH", "rel:/usr/bin:/bin", 1);
  EXPECT_EQ(
      assistant_status(home(), kLimit),
      bj::parse(
          R"j({"installed":false,"path":"","version":"","loggedIn":false,"reason":"claude not found — install Claude Code (npm install -g @anthropic-ai/claude-code, or the native installer)"})j"));

  // The working directory belongs to the whole process, so it is put back for later tests. The
  // check above is not fatal, which means this line is reached even when it fails.
  fs::current_path(was);

  // The per-user places are looked at after PATH.
  fs::create_directories(home() / ".claude/local");
  fs::create_symlink(corvella::testing::source_dir() / "tests/assistant/fake_claude.mjs",
                     home() / ".claude/local/claude");
  ::setenv("PATH", ("/usr/bin:/bin:" + bin().string()).c_str(), 1);
  scenario(bj::parse(R"j({"version":"1.0.0"})j"));
  // bin() is on PATH again but its claude was removed, so the search goes on to the link under the
  // home folder.
  EXPECT_EQ(assistant_status(home(), kLimit).at("path"),
            bj::value((home() / ".claude/local/claude").string()));
}

TEST_F(AssistantStatus, AHangingVersionQueryIsKilledWithItsGroup) {
  scenario(bj::parse(R"j({"versionHang":true})j"));
  // The fake never answers here, so this limit is roughly what the test costs in time.
  const auto status = assistant_status(home(), std::chrono::milliseconds(1500));
  EXPECT_EQ(status.at("reason"), "claude --version did not answer");
  // A program that was found but does not answer counts as not installed, just like one whose
  // version query fails.
  EXPECT_EQ(status.at("installed"), false);
  // Neither the query nor the sleep it started is left.
  EXPECT_TRUE(eventually([] {
    // The arguments in cmdline are separated by NUL bytes: the first read takes the interpreter,
    // the second the script and the third its first argument. A process that ends during the scan
    // yields empty strings and so does not match.
    for (const auto& e : fs::directory_iterator("/proc")) {
      std::ifstream cmd(e.path() / "cmdline");
      std::string line;
      std::getline(cmd, line, '\0');
      std::string arg;
      std::getline(cmd, arg, '\0');
      if (arg.find("fake_claude.mjs") != std::string::npos) {
        std::string next;
        std::getline(cmd, next, '\0');
        // One surviving query makes this attempt fail, and eventually() may then look again, since
        // a killed process can take a moment to disappear.
        if (next == "--version") return false;
      }
    }
    return true;
  }));
}

TEST(CompanionDiscovery, CompanionIsNeverTheRunningProgram) {
  corvella::testing::TempDir tmp("corvella-companion");
  const fs::path program = tmp.path() / "corvella";
  std::ofstream(program) << "#!/bin/sh\n";
  // Owner rights include execution, so the script can pass for a program.
  fs::permissions(program, fs::perms::owner_all);
  ::unsetenv("CORVELLA_CLI");
  EXPECT_EQ(find_companion_cli(program), std::nullopt);
  const fs::path desktop = tmp.path() / "corvella-desktop";
  // The desktop file is never created: its path alone leads to the corvella beside it. Asked for
  // corvella itself, the search above found the same file and had to refuse it.
  EXPECT_EQ(find_companion_cli(desktop), program);
  // An override that is no file is passed over.
  ::setenv("CORVELLA_CLI", tmp.path().c_str(), 1);
  EXPECT_EQ(find_companion_cli(desktop), program);
}

}  // namespace
}  // namespace corvella::assistant::testing
