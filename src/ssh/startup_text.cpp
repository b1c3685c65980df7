/*
 * Turns a pane's start-up settings into shell lines. `startup_text` appends the exports, the
 * change of folder, the prompt hook and the start-up command in that order, so the command runs
 * with the variables and the folder already in place. The command first goes through
 * `apply_tmux_preset`; `startup_first_word` then decides whether it is typed bare or wrapped in a
 * `command -v` test. Text that lands between single quotes passes through `escape_single_quoted`.
 * Nothing is kept between calls.
 */
#include "ssh/startup_text.hpp"

#include "common/unicode.hpp"

#include <algorithm>
#include <array>

namespace corvella::ssh {

// In bash the old PROMPT_COMMAND is kept: `${PROMPT_COMMAND:+;$PROMPT_COMMAND}` adds it after the
// printf, and adds nothing when it was unset or empty. Zsh gets a precmd hook instead, and other
// shells match neither branch. The closing newline is what makes the shell run the line.
const std::string_view kPromptHook =
    "if [ -n \"$BASH_VERSION\" ]; then PROMPT_COMMAND='printf \"\\033]133;A\\007\"'\"${PROMPT_COMMAND:+;"
    "$PROMPT_COMMAND}\"; elif [ -n \"$ZSH_VERSION\" ]; then __kx133(){ printf \"\\033]133;A\\007\"; }; "
    "autoload -Uz add-zsh-hook 2>/dev/null && add-zsh-hook precmd __kx133 2>/dev/null; fi\n";

// The shell must see `\;`, so that tmux and not the shell receives the semicolon as its command
// separator. The leading space keeps the text apart from the command it is appended to.
const std::string_view kTmuxPresetOptions =
    " \\; set -g mouse on \\; set -g escape-time 0 \\; set -ga terminal-overrides ',*:Tc'";

namespace {

// A command starting with one of these is typed as it stands, without the `command -v` test and
// the eval.
constexpr std::array<std::string_view, 6> kPlainFirstWords = {".", "cd", "exec", "eval", "source", "export"};

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The words of `s`: the runs between Unicode white space.
std::vector<std::string_view> split_words(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  std::size_t start = std::string_view::npos;
  while (pos < s.size()) {
    // `next_code_point` moves `pos` past the character, so its start is saved first; a word must
    // end before the white space, not after it.
    const std::size_t here = pos;
    const char32_t c = common::next_code_point(s, pos);
    if (common::is_white_space(c)) {
      if (start != std::string_view::npos) words.push_back(s.substr(start, here - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = here;
    }
  }
  if (start != std::string_view::npos) words.push_back(s.substr(start));
  return words;
}

// Keys are typed unquoted after `export`, so anything beyond letters, digits and underscore is
// refused, as is an empty key.
bool is_env_key(std::string_view key) {
  return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) { return is_ascii_alnum(c) || c == '_'; });
}

// "NAME=value" with a name that a shell accepts as a variable.
bool is_assignment(std::string_view word) {
  const std::size_t eq = word.find('=');
  if (eq == std::string_view::npos || eq == 0) return false;
  const std::string_view name = word.substr(0, eq);
  return !(name[0] >= '0' && name[0] <= '9') && is_env_key(name);
}

// Matches whole words only: `-s main` uses up two words, while `-smain` carries its value itself
// and counts as one.
bool option_takes_value(std::string_view w) {
  static constexpr std::array<std::string_view, 9> kWithValue = {"-s", "-n", "-c", "-t", "-x",
                                                                 "-y", "-F", "-e", "-f"};
  return std::find(kWithValue.begin(), kWithValue.end(), w) != kWithValue.end();
}

std::string join_words(const std::vector<std::string_view>& words) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i) out.push_back(' ');
    out.append(words[i]);
  }
  return out;
}

}  // namespace

// Inside single quotes a shell gives no character a special meaning except the closing quote, so
// this is the only one to replace: `it's` becomes `it'\''s`, which closes the quotes, adds a
// literal quote and opens them again.
std::string escape_single_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\'')
      out.append("'\\''");
    else
      out.push_back(c);
  }
  return out;
}

std::optional<std::string> startup_first_word(std::string_view command) {
  const auto words = split_words(command);
  if (words.empty()) return std::nullopt;
  const std::string_view w = words.front();
  // A leading assignment such as `LANG=C top` names no program to test for, so there is no first
  // word to give.
  if (w.find('=') != std::string_view::npos) return std::nullopt;
  const bool plain = std::all_of(w.begin(), w.end(), [](char c) {
    return is_ascii_alnum(c) || c == '+' || c == '-' || c == '.' || c == '/' || c == '_' || c == '~';
  });
  if (!plain) return std::nullopt;
  return std::string(w);
}

std::string apply_tmux_preset(std::string_view command, bool preset) {
  std::string t(common::trim_white_space(command));

  // These views point into `t`. `join_words` builds its result before `t` is overwritten, but
  // after that assignment they must not be used again.
  auto words = split_words(t);
  if (words.size() >= 3 && words[0] == "tmux" && (words[1] == "new-session" || words[1] == "new")) {
    // Skips the options and their values to find the session's own command. In `tmux new -s main
    // LANG=C top`, `-s` moves `i` from 2 to 4, where `LANG=C` is found, giving `tmux new -s main
    // env LANG=C top`. An option whose value is missing can push `i` past the end, hence the bound
    // test below.
    std::size_t i = 2;
    while (i < words.size() && words[i].starts_with('-')) i += option_takes_value(words[i]) ? 2 : 1;
    if (i < words.size() && is_assignment(words[i])) {
      words.insert(words.begin() + static_cast<std::ptrdiff_t>(i), "env");
      t = join_words(words);
    }
  }

  // The space in the prefix keeps other programs whose names merely begin with tmux from getting
  // the options.
  if (preset && (t == "tmux" || t.starts_with("tmux "))) t.append(kTmuxPresetOptions);
  return t;
}

std::string startup_text(const StartupInput& in) {
  std::string out;

  for (const config::EnvVar& var : in.env) {
    const std::string_view key = common::trim_white_space(var.key);
    // A variable with an unusable key is dropped and the others are still exported.
    if (!is_env_key(key)) continue;
    out.append("export ").append(key).append("='").append(escape_single_quoted(var.value)).append("'\n");
  }

  if (in.cwd) {
    const std::string_view cwd = common::trim_white_space(*in.cwd);
    if (!cwd.empty()) out.append("cd '").append(escape_single_quoted(cwd)).append("'\n");
  }

  if (in.shell_integration) out.append(kPromptHook);

  if (in.startup) {
    const std::string command = apply_tmux_preset(*in.startup, in.apply_dral_preset);
    if (!command.empty()) {
      const auto word = startup_first_word(command);
      // True also when there is no first word, so the branches below can dereference `word`.
      const bool plain =
          !word || std::find(kPlainFirstWords.begin(), kPlainFirstWords.end(), *word) != kPlainFirstWords.end();
      if (plain) {
        out.append(command).append("\n");
      } else if (*word == "tmux") {
        // A missing tmux has a marker of its own; the branch below reports other programs by name.
        out.append("if command -v tmux >/dev/null 2>&1; then eval '")
            .append(escape_single_quoted(command))
            .append("'; else printf '\\033]9999;corvella;notmux\\007'; fi\n");
      } else {
        // The word goes in unquoted, both as an argument and inside the printf format. That relies
        // on `startup_first_word` admitting no quotes, spaces, `%` or backslashes.
        out.append("if command -v ")
            .append(*word)
            .append(" >/dev/null 2>&1; then eval '")
            .append(escape_single_quoted(command))
            .append("'; else printf '\\033]9999;corvella;nocmd;")
            .append(*word)
            .append("\\007'; fi\n");
      }
    }
  }
  return out;
}

}  // namespace corvella::ssh
