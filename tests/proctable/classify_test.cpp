// The agent tests over image names, command lines, paths and environments.

#include "proctable/classify.hpp"

#include <gtest/gtest.h>

namespace corvella::proctable {
namespace {

using Cmd = std::vector<std::string>;

// The name is cut at the first dot after the last separator, so claude.app.exe gives claude. Slash
// and backslash both separate. Only ASCII letters are lowered, which is why ÉCLAIR keeps its
// capital É. With nothing before the dot or after the slash, the stem is empty.
TEST(ImageStem, LastComponentBeforeTheFirstDotLowerCased) {
  const std::pair<const char*, const char*> cases[] = {
      {"claude.exe", "claude"},
      {"Claude.EXE", "claude"},
      {"C:\\tools\\claude.exe", "claude"},
      {"claude.cmd", "claude"},
      {"claude.app.exe", "claude"},
      {"claude-code.exe", "claude-code"},
      {"/usr/bin/node", "node"},
      {"dir/", ""},
      {"ÉCLAIR.bin", "Éclair"},
      {".hidden", ""},
  };
  for (auto [name, stem] : cases) EXPECT_EQ(image_stem(name), stem) << name;
}

// The whole stem has to match: claude-code.exe has the stem claude-code, so it is refused although
// it starts with an agent's name.
TEST(AgentKindOfImage, OnlyExactStems) {
  EXPECT_EQ(agent_kind_of_image("codex.js"), AgentKind::codex);
  EXPECT_EQ(agent_kind_of_image("/opt/gemini"), AgentKind::gemini);
  EXPECT_EQ(agent_kind_of_image("OpenCode"), AgentKind::opencode);
  EXPECT_EQ(agent_kind_of_image("claude-code.exe"), std::nullopt);
  EXPECT_EQ(agent_kind_of_image("opencode-windows.exe"), std::nullopt);
  EXPECT_EQ(agent_kind_of_image("node"), std::nullopt);
}

// The number in `want` is the index of the first item after the script, where the agent's own
// arguments begin. In the codex case with two node options the script is item 3, so the number is
// 4 and points at exec.
struct CommandCase {
  const char* what;
  Cmd cmd;
  std::optional<CommandAgent> want;
};

// After the runtime, options are skipped and the next item is the script; bun may have `run` or
// `x` in between. No options are skipped after `run`, so in `bun run --hot claude` the item --hot
// is taken as the script and nothing matches. A script counts by its exact stem or by a package
// path under node_modules, and a bare @google/gemini-cli has neither.
TEST(AgentKindOfCommand, RuntimesRunningAgentScripts) {
  const CommandCase cases[] = {
      {"npm global claude",
       {"node", "/usr/lib/node_modules/@anthropic-ai/claude-code/cli.js", "--verbose"},
       CommandAgent{AgentKind::claude, 2}},
      {"npm codex with node options",
       {"/usr/bin/node", "--no-warnings", "--max-old-space-size=4096",
        "/home/u/.npm-global/lib/node_modules/@openai/codex/bin/codex.js", "exec", "hi"},
       CommandAgent{AgentKind::codex, 4}},
      {"windows npm gemini",
       {"C:\\Program Files\\nodejs\\node.exe",
        "C:\\Users\\u\\AppData\\Roaming\\npm\\node_modules\\@google\\gemini-cli\\dist\\index.js", "-y"},
       CommandAgent{AgentKind::gemini, 2}},
      {"opencode package",
       {"node", "/x/node_modules/opencode-ai/bin/opencode"},
       CommandAgent{AgentKind::opencode, 2}},
      {"script named after the agent",
       {"node", "/home/u/bin/claude", "--resume", "abc"},
       CommandAgent{AgentKind::claude, 2}},
      {"bun x", {"bun", "x", "@google/gemini-cli", "--model", "m"}, std::nullopt},
      {"bun x of a named script", {"bun", "x", "codex", "--yolo"}, CommandAgent{AgentKind::codex, 3}},
      {"bun run with options first",
       {"/home/u/.bun/bin/bun", "--smol", "run", "/p/node_modules/@openai/codex/bin/codex.js"},
       CommandAgent{AgentKind::codex, 4}},
      {"bun run takes no further options", {"bun", "run", "--hot", "claude"}, std::nullopt},
      {"node x is not bun x", {"node", "x", "claude"}, std::nullopt},
      {"empty item stops the option scan", {"node", "", "claude"}, std::nullopt},
      {"only options", {"node", "--inspect"}, std::nullopt},
      {"not a runtime", {"python3", "/x/node_modules/@openai/codex/bin/codex.js"}, std::nullopt},
      {"unknown script", {"node", "/srv/app/server.js"}, std::nullopt},
      {"empty", {}, std::nullopt},
      {"marker is case-folded",
       {"node", "/X/NODE_MODULES/@OpenAI/Codex/bin/codex.js"},
       CommandAgent{AgentKind::codex, 2}},
  };
  for (const auto& c : cases) EXPECT_EQ(agent_kind_of_command(c.cmd), c.want) << c.what;
}

// An empty command line stands for one not read yet: codex is still recognised by its image name
// then, while node is not.
ProcInfo proc(std::string name, Cmd cmd = {}, std::optional<std::string> exe = std::nullopt) {
  ProcInfo p;
  p.pid = 10;
  p.name = std::move(name);
  p.cmd = std::move(cmd);
  p.exe = std::move(exe);
  return p;
}

struct ProcessCase {
  const char* what;
  ProcInfo p;
  std::optional<AgentKind> want;
};

// An agent's own image name is enough unless something marks a look-alike: a `--type=` argument,
// or a desktop app's path in the exe or the first item. The search for `--type=` leaves out the
// first item, which is the program. A runtime is judged by its script, but sh is no runtime, so
// the script it runs is not considered.
TEST(AgentKindOfProcess, NativeScriptsWrappersAndLookAlikes) {
  const ProcessCase cases[] = {
      {"native binary", proc("claude", {"/home/u/.local/bin/claude", "--model", "opus"}), AgentKind::claude},
      {"native with unknown command line", proc("codex"), AgentKind::codex},
      {"node running the npm package",
       proc("node", {"node", "/usr/lib/node_modules/@openai/codex/bin/codex.js"}), AgentKind::codex},
      {"node whose command line is not read yet", proc("node"), std::nullopt},
      {"node running something else", proc("node", {"node", "vite"}), std::nullopt},
      {"helper sub-process", proc("claude", {"claude", "--type=renderer"}), std::nullopt},
      {"--type= as the program is not looked at", proc("claude", {"--type=x"}), AgentKind::claude},
      {"desktop app by exe", proc("claude", {"claude"}, "/Applications/Claude.app/Contents/MacOS/Claude"),
       std::nullopt},
      {"desktop app by first item", proc("claude", {"/opt/claude-desktop/claude"}), std::nullopt},
      {"windows store app", proc("claude.exe", {"C:\\Program Files\\WindowsApps\\Claude\\claude.exe"}),
       std::nullopt},
      {"wrapper shell script", proc("sh", {"/bin/sh", "/usr/local/bin/claude"}), std::nullopt},
      {"bun running gemini", proc("bun", {"bun", "/p/node_modules/@google/gemini-cli/dist/index.js"}),
       AgentKind::gemini},
  };
  for (const auto& c : cases) EXPECT_EQ(agent_kind_of_process(c.p), c.want) << c.what;
}

// A wider test than agent_kind_of_process: a bare node passes here, though no agent can be named
// until its command line is read.
TEST(AgentLike, ImageNameAlone) {
  EXPECT_TRUE(is_agent_like(proc("node")));
  EXPECT_TRUE(is_agent_like(proc("bun")));
  EXPECT_TRUE(is_agent_like(proc("gemini")));
  EXPECT_FALSE(is_agent_like(proc("bash")));
  EXPECT_TRUE(is_console_host("conhost.exe"));
  EXPECT_TRUE(is_console_host("OpenConsole.exe"));
  EXPECT_FALSE(is_console_host("bash"));
}

// The variable's name is matched whole and without regard to case, and its value starts after the
// first `=`, so a=b survives. Blanks around the value are trimmed, and one that holds only blanks,
// U+00A0 included, is passed over in favour of a later entry.
TEST(ReadSessionEnv, FirstNonBlankValueOfTheVariable) {
  const std::pair<Cmd, std::optional<std::string>> cases[] = {
      {{"PATH=/bin", "CORVELLA_SESSION=abc"}, "abc"},
      {{"corvella_session=  abc \t"}, "abc"},
      {{"CORVELLA_SESSION=", "CORVELLA_SESSION=\u00a0 ", "CORVELLA_SESSION=second"}, "second"},
      {{"CORVELLA_SESSIONS=x", "XCORVELLA_SESSION=y", "CORVELLA_SESSION"}, std::nullopt},
      {{"CORVELLA_SESSION=a=b"}, "a=b"},
      {{}, std::nullopt},
  };
  for (const auto& [env, want] : cases)
    EXPECT_EQ(read_session_env(env), want) << ::testing::PrintToString(env);
}

}  // namespace
}  // namespace corvella::proctable
