/*
 * Checks how a local pane's parameters are read from JSON, and how they become, together with a
 * description of the host, the program, arguments, folder and environment to start. The reading
 * tests take either a parsed value or raw text, since repeated keys are checked on the text. The
 * command tests begin with host() and change only the fields a case is about. They inspect the
 * built command and do not start it, so an empty file named sudo is enough for the administrator
 * case.
 */
#include "common/base64.hpp"
#include "panes/local_command.hpp"
#include "panes/local_params.hpp"
#include "support/temp_dir.hpp"

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

namespace corvella::panes {
namespace {

LocalParams read(const char* text) {
  auto p = read_local_params(boost::json::parse(text));
  // The message is built only when the check fails, so error() is not called on a success. A
  // refusal is recorded as a failure and the caller goes on with default parameters.
  EXPECT_TRUE(p) << text << ": " << p.error();
  return p.value_or(LocalParams{});
}

TEST(LocalParams, Reading) {
  auto empty = read("{}");
  EXPECT_EQ(empty.cols, 80u);
  EXPECT_EQ(empty.rows, 24u);
  EXPECT_FALSE(empty.shell || empty.cwd || empty.startup || empty.admin);
  EXPECT_TRUE(empty.env.empty());

  // A null counts as absent, an unknown key is ignored, and cols goes past the 16-bit range. An
  // env entry may be an object or a [key, value] pair.
  auto full = read(R"({"shell":"/bin/zsh","cwd":null,"cols":70000,"rows":0,"startup":"ls",
                      "env":[{"key":"A","value":"1","extra":true},["B","2"]],"admin":true,"unknown":[1]})");
  EXPECT_EQ(full.shell, "/bin/zsh");
  EXPECT_FALSE(full.cwd);
  EXPECT_EQ(full.cols, 70000u);
  ASSERT_EQ(full.env.size(), 2u);
  EXPECT_EQ(full.env[1].key, "B");
  EXPECT_TRUE(full.admin);

  // The array form goes by position: shell, cwd, cols. Fields past its end keep their defaults,
  // hence 24 rows.
  auto arr = read(R"(["/bin/sh", "/tmp", 100])");
  EXPECT_EQ(arr.shell, "/bin/sh");
  EXPECT_EQ(arr.cwd, "/tmp");
  EXPECT_EQ(arr.cols, 100u);
  EXPECT_EQ(arr.rows, 24u);
}

TEST(LocalParams, Refusals) {
  // 4294967296 is 2^32, one more than 32 bits hold. The long array has eight elements for seven
  // fields.
  const char* bad[] = {
      R"({"cols":-1})",        R"({"cols":1.5})",      R"({"rows":4294967296})", R"({"admin":1})",
      R"({"env":{}})",         R"({"env":[{"key":"A"}]})", R"({"env":[1]})",     R"({"shell":5})",
      R"([null,null,80,24,null,[],false,"eighth"])", R"("text")", R"(7)",
  };
  for (const char* text : bad) EXPECT_FALSE(read_local_params(boost::json::parse(text))) << text;
  EXPECT_EQ(read_local_params(boost::json::parse("7")).error(), "invalid type: integer `7`, expected struct LocalParams");
}

TEST(LocalParams, DuplicateKeysAreRefusedFromText) {
  // A parsed Boost.JSON object holds one value per key, so a repeat can only be noticed while the
  // text is being read.
  EXPECT_EQ(read_local_params_text(R"({"cols":80,"cols":90})").error(), "duplicate field `cols`");
  EXPECT_FALSE(read_local_params_text(R"({"env":[{"key":"A","key":"B","value":"v"}]})"));
  EXPECT_EQ(read_local_params_text(R"({"cols":90})").value().cols, 90u);
}

PaneHost host() {
  PaneHost h;
  h.base_env = {"PATH=/usr/bin:/bin", "TERM=vt100", "HOME=/root"};
  h.bin_dir = "/opt/corvella/bin";
  h.home = "/home/u";
  h.default_shell = "/bin/bash";
  h.agent_socket = "/run/user/1000/corvella-agent";
  return h;
}

// Returns the first match, so a stale TERM=vt100 left ahead of the new entry would show. The "="
// keeps TERM from matching a longer name, and the marker tells an absent variable from an empty
// one.
std::string env_of(const PaneCommand& c, const std::string& name) {
  for (const auto& e : c.env)
    if (e.starts_with(name + "=")) return e.substr(name.size() + 1);
  return "<unset>";
}

TEST(PaneCommand, EnvironmentRules) {
  LocalParams p;
  p.cwd = "";
  // Keys are trimmed, so " TERM " replaces the host's vt100.
  p.env = {{" TERM ", "screen"}, {"   ", "skipped"}, {"path", "lower"}};
  auto c = build_pane_command(p, "sid", host()).value();
  EXPECT_EQ(c.program, "/bin/bash");
  EXPECT_TRUE(c.args.empty());
  EXPECT_EQ(c.cwd, "/home/u");
  EXPECT_EQ(env_of(c, "TERM"), "screen");
  EXPECT_EQ(env_of(c, "COLORTERM"), "truecolor");
  EXPECT_EQ(env_of(c, "CORVELLA_SESSION"), "sid");
  EXPECT_EQ(env_of(c, "CORVELLA_SOCKET"), "/run/user/1000/corvella-agent");
  EXPECT_EQ(env_of(c, "PATH"), "/opt/corvella/bin:/usr/bin:/bin");
  EXPECT_EQ(env_of(c, "path"), "lower");  // names are case-sensitive here

  auto h = host();
  // With no PATH to extend, the result is the bin folder alone. A trailing colon would add the
  // current folder to the search.
  h.base_env = {};
  auto bare = build_pane_command({}, "sid", h).value();
  EXPECT_EQ(env_of(bare, "PATH"), "/opt/corvella/bin");
  h.bin_dir.reset();
  h.agent_socket.reset();
  auto without = build_pane_command({}, "sid", h).value();
  EXPECT_EQ(env_of(without, "PATH"), "<unset>");
  EXPECT_EQ(env_of(without, "CORVELLA_SOCKET"), "<unset>");
}

TEST(PaneCommand, PowerShellGetsThePromptHook) {
  EXPECT_EQ(prompt_hook_script().size(), 363u);
  // Only the last part of the path counts, in any case and with or without .exe. The string is not
  // split into arguments, so "pwsh -NoLogo" is no match.
  for (const char* shell : {"pwsh", "/opt/microsoft/powershell/7/pwsh", "POWERSHELL.EXE"}) EXPECT_TRUE(is_powershell(shell));
  for (const char* shell : {"bash", "pwsh -NoLogo", "/usr/bin/.pwsh", "cmd.exe"}) EXPECT_FALSE(is_powershell(shell));
  LocalParams p;
  p.shell = "pwsh";
  auto c = build_pane_command(p, "sid", host()).value();
  ASSERT_EQ(c.args.size(), 3u);
  EXPECT_EQ(c.args[0], "-NoExit");
  // The script travels as base64 of UTF-16LE: 363 ASCII characters make 726 bytes, each character
  // followed by a zero byte.
  auto utf16 = base64::decode(c.args[2]).value();
  ASSERT_EQ(utf16.size(), 2 * prompt_hook_script().size());
  EXPECT_EQ(utf16.substr(0, 4), std::string("$\0g\0", 4));
}

TEST(PaneCommand, AdministratorPanes) {
  LocalParams p;
  p.admin = true;
  p.env = {{"X", "1"}};
  auto h = host();
  // sudo is looked up on the host's own PATH, so a missing folder there gives the elevation error
  // whatever the test machine has installed.
  h.base_env = {"PATH=/nonexistent-dir"};
  EXPECT_EQ(build_pane_command(p, "sid", h).error(), elevation_error());
  const corvella::testing::TempDir bin{"corvella-fake-sudo"};
  h.base_env = {"PATH=" + bin.path().string()};
  FILE* f = std::fopen((bin.path() / "sudo").c_str(), "w");
  ASSERT_TRUE(f);
  std::fclose(f);
  auto c = build_pane_command(p, "sid", h).value();
  EXPECT_EQ(c.program, "sudo");
  // sudo commonly resets the environment, so the variables are handed to env as arguments, with
  // the shell last. The "--" ends sudo's own options.
  EXPECT_EQ(c.args,
            (std::vector<std::string>{"--", "env", "TERM=xterm-256color", "COLORTERM=truecolor", "CORVELLA_SESSION=sid",
                                      "CORVELLA_SOCKET=/run/user/1000/corvella-agent", "X=1", "/bin/bash"}));
}

TEST(PaneCommand, FindOnPath) {
  // A folder that does not exist is passed over and the search goes on to /bin.
  EXPECT_TRUE(find_on_path("sh", "/nonexistent:/bin"));
  EXPECT_FALSE(find_on_path("no-such-program-here", "/bin:/usr/bin"));
  EXPECT_TRUE(find_on_path("bin", "/"));  // a folder of that name counts
}

}  // namespace
}  // namespace corvella::panes
