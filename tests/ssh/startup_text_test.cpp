// The start-up text typed into a new SSH shell, byte for byte.

#include "ssh/startup_text.hpp"

#include <gtest/gtest.h>

namespace corvella::ssh {
namespace {

// Checks the text typed into a new shell, from the whole of it down to its parts. `text_for`
// builds one request and returns what `startup_text` makes of it: exports first, then the folder
// change, the prompt hook and the command. Other tests take the steps behind the command line
// singly, with `apply_tmux_preset` for the tmux rewriting and `startup_first_word` for the name
// that is looked up before the command runs. Results are compared as whole strings, because a
// shell gives meaning to every quote, space and newline.
std::string text_for(const std::vector<config::EnvVar>& env, std::optional<std::string> cwd, bool hook,
                     std::optional<std::string> startup, bool preset) {
  return startup_text({.env = env, .cwd = cwd, .shell_integration = hook, .startup = startup, .apply_dral_preset = preset});
}

TEST(StartupText, FixedTextsHaveTheirLengths) {
  // The closing newline matters: without it the command typed next would run into the hook's last
  // line.
  EXPECT_EQ(kPromptHook.size(), 268u);
  EXPECT_EQ(kPromptHook.back(), '\n');
  EXPECT_EQ(kTmuxPresetOptions.size(), 81u);
  EXPECT_EQ(kPromptHook,
            "if [ -n \"$BASH_VERSION\" ]; then PROMPT_COMMAND='printf \"\\033]133;A\\007\"'\"${PROMPT_COMMAND:+;"
            "$PROMPT_COMMAND}\"; elif [ -n \"$ZSH_VERSION\" ]; then __kx133(){ printf \"\\033]133;A\\007\"; }; "
            "autoload -Uz add-zsh-hook 2>/dev/null && add-zsh-hook precmd __kx133 2>/dev/null; fi\n");
}

TEST(StartupText, NothingToTypeIsEmpty) { EXPECT_EQ(text_for({}, std::nullopt, false, std::nullopt, false), ""); }

TEST(StartupText, EnvironmentFolderHookAndCommandInTheirOrder) {
  // Names are trimmed, and MY-VAR, the empty name and the blank one type nothing. A single quote
  // inside a value closes the quoting, adds an escaped quote and opens it again, so it's becomes
  // 'it'\''s'. A newline needs no escape between single quotes and stays as it is.
  const std::string text = text_for({{" PATH ", "/opt/bin:$PATH"},
                                     {"MY-VAR", "x"},
                                     {"", "x"},
                                     {"   ", "x"},
                                     {"1A", "one"},
                                     {"Q", "it's"},
                                     {"NL", "a\nb"}},
                                    "  ~/my 'dir'  ", true, "claude --resume", false);
  EXPECT_EQ(text,
            "export PATH='/opt/bin:$PATH'\n"
            "export 1A='one'\n"
            "export Q='it'\\''s'\n"
            "export NL='a\nb'\n"
            "cd '~/my '\\''dir'\\'''\n" +
                std::string(kPromptHook) +
                "if command -v claude >/dev/null 2>&1; then eval 'claude --resume'; else printf "
                "'\\033]9999;corvella;nocmd;claude\\007'; fi\n");
}

TEST(StartupText, BlankFolderAndCommandTypeNothing) {
  EXPECT_EQ(text_for({}, "   ", false, " \t ", true), "");
}

TEST(StartupText, FormOfTheCommandLine) {
  struct Case {
    const char* command;
    const char* typed;
  };
  // A plain first word is looked up with `command -v`, and if it is not found a marker with that
  // word is printed instead. tmux has a marker of its own without a word. Lines that start with a
  // shell word such as cd or export, or with an assignment, a variable or a quote, are typed as
  // they stand.
  const Case cases[] = {
      {"claude --resume",
       "if command -v claude >/dev/null 2>&1; then eval 'claude --resume'; else printf "
       "'\\033]9999;corvella;nocmd;claude\\007'; fi\n"},
      {"./run.sh -x",
       "if command -v ./run.sh >/dev/null 2>&1; then eval './run.sh -x'; else printf "
       "'\\033]9999;corvella;nocmd;./run.sh\\007'; fi\n"},
      {"Source env.sh",
       "if command -v Source >/dev/null 2>&1; then eval 'Source env.sh'; else printf "
       "'\\033]9999;corvella;nocmd;Source\\007'; fi\n"},
      {"cd ~/proj && claude", "cd ~/proj && claude\n"},
      {"exec bash", "exec bash\n"},
      {". ./env.sh", ". ./env.sh\n"},
      {"export X=1; claude", "export X=1; claude\n"},
      {"FOO=1 claude", "FOO=1 claude\n"},
      {"$HOME/bin/tool", "$HOME/bin/tool\n"},
      {"'quoted' command", "'quoted' command\n"},
      {"tmux new -A -s main",
       "if command -v tmux >/dev/null 2>&1; then eval 'tmux new -A -s main'; else printf "
       "'\\033]9999;corvella;notmux\\007'; fi\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_for({}, std::nullopt, false, c.command, false), c.typed) << c.command;
}

TEST(StartupText, PresetQuotesAreEscapedInsideTheTmuxForm) {
  // The options are added before the command is quoted for eval, so their own single quotes have
  // to be escaped as well; eval then takes off that one layer and tmux gets the options as
  // written.
  EXPECT_EQ(text_for({}, std::nullopt, false, "tmux", true),
            "if command -v tmux >/dev/null 2>&1; then eval 'tmux \\; set -g mouse on \\; set -g escape-time 0 \\; set "
            "-ga terminal-overrides '\\'',*:Tc'\\'''; else printf '\\033]9999;corvella;notmux\\007'; fi\n");
}

TEST(TmuxPreset, Examples) {
  const std::string preset(kTmuxPresetOptions);
  struct Case {
    const char* command;
    bool preset;
    std::string answer;
  };
  // Two rewritings are independent. The options are added only when asked for and only if the
  // first word is exactly tmux, while `env` is put before a leading assignment in either case.
  // That second step joins the words with single spaces; without an assignment the inner spacing
  // stays untouched.
  const Case cases[] = {
      {"tmux new -A -s main", true, "tmux new -A -s main" + preset},
      {"tmux new -s w FOO=1 claude", true, "tmux new -s w env FOO=1 claude" + preset},
      {"tmux new -s w FOO=1 claude", false, "tmux new -s w env FOO=1 claude"},
      {"tmux   new-session  -d  A_1=x   run", false, "tmux new-session -d env A_1=x run"},
      {"tmux new -s w 1X=2 run", false, "tmux new -s w 1X=2 run"},  // not a variable name
      {"tmux new -s  w  run", false, "tmux new -s  w  run"},       // no assignment: spacing kept
      {"tmux attach", true, "tmux attach" + preset},
      {"tmux new -d", true, "tmux new -d" + preset},
      {"tmuxx new", true, "tmuxx new"},
      {"  claude  ", true, "claude"},
      {"\u3000claude\u00a0", false, "claude"},  // Unicode white space is trimmed too
  };
  for (const Case& c : cases) EXPECT_EQ(apply_tmux_preset(c.command, c.preset), c.answer) << c.command;
}

TEST(StartupFirstWord, PlainNamesOnly) {
  EXPECT_EQ(startup_first_word("  claude --x"), "claude");
  EXPECT_EQ(startup_first_word("~/bin/a+b_c-1.sh"), "~/bin/a+b_c-1.sh");
  // nullopt means that there is no plain name to look up: the text is blank, or its first word
  // holds a character outside the plain set, such as =, $, a quote or a non-ASCII letter.
  for (const char* c : {"", "   ", "FOO=1 x", "$HOME/x", "'q'", "a&b", "a;b", "(x)", "caf\u00e9"})
    EXPECT_EQ(startup_first_word(c), std::nullopt) << c;
}

}  // namespace
}  // namespace corvella::ssh
