#include "ssh/ssh_config.hpp"

#include "common/unicode.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>

namespace corvella::ssh {

namespace fs = std::filesystem;

namespace {

// Includes nested deeper than this below the main file refuse the whole
// config, as ssh refuses it.
constexpr std::size_t kMaxIncludeDepth = 16;
// Lines of included files read in all. A file included again from the same
// place in the reading is skipped (it can add nothing), so this is reached
// only when many hosts each include big files; it keeps the time bounded.
constexpr std::size_t kMaxIncludedLines = std::size_t{1} << 20;

bool ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool has_wildcard(std::string_view s) {
  return s.find_first_of("*?") != std::string_view::npos;
}

// Port values as ssh reads them: decimal digits (an optional "+"), 1 to 65535.
std::optional<std::uint16_t> read_port(std::string_view v) {
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty() || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; })) return {};
  unsigned value = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), value);
  if (ec != std::errc{} || end != v.data() + v.size() || value == 0 || value > 65535) return {};
  return static_cast<std::uint16_t>(value);
}

std::string join_words(const std::vector<std::string>& words, std::size_t from = 0) {
  std::string out;
  for (std::size_t i = from; i < words.size(); ++i) {
    if (!out.empty()) out += ' ';
    out += words[i];
  }
  return out;
}

// A Host line's patterns match a name as ssh matches them: some plain
// pattern matches and no negated one does.
bool host_patterns_match(const std::vector<std::string>& patterns, std::string_view name) {
  bool any = false;
  for (const auto& p : patterns) {
    if (!p.empty() && p.front() == '!') {
      if (config_wildcard_match(std::string_view(p).substr(1), name)) return false;
    } else if (config_wildcard_match(p, name)) {
      any = true;
    }
  }
  return any;
}

// A block whose values reach hosts the reader cannot name: a pattern Host
// block (or the lines before the first Host) or a Match block.
struct SharedBlock {
  std::string kind;  // "wildcard" or "match"
  std::vector<std::string> patterns;
  std::string detail;
  std::string file;
  std::uint32_t line = 0;
  bool has_values = false;
};

// A note is told once however often its line is read.
using NoteKey = std::tuple<std::string, std::string, std::string, std::uint32_t>;

NoteKey note_key(const SshConfigNote& n) {
  return {n.kind, n.detail, n.file, n.line};
}

struct HostState {
  bool host_set = false, user_set = false, port_set = false, jump_set = false;
  // The Host line that named it: read again, it is the same block, no repeat.
  std::string file;
  std::uint32_t line = 0;
  std::set<NoteKey> noted;
};

enum class Block { top, host, shared, ignored };

struct Reader {
  const fs::path& home;
  const SshConfigFiles& files;
  std::vector<SshConfigHost> hosts;
  std::vector<HostState> state;
  std::unordered_map<std::string, std::size_t> by_alias;
  std::vector<SharedBlock> shared;
  std::vector<SshConfigNote> everyone;  // notes for every host
  std::vector<fs::path> chain;
  std::string refusal;  // set once: everything after it is not read
  Block block = Block::top;
  std::size_t index = 0;  // the host or shared block lines apply to
  std::set<NoteKey> everyone_noted;
  // The shared block of each Match or pattern line, by file and line: a file
  // read twice opens the same block, which is noted once per host.
  std::map<std::pair<std::string, std::uint32_t>, std::size_t> shared_at;
  // Files already read, with the depth and the block they were read in. The
  // same file read again at the same depth in the same block repeats what the
  // first reading did (first values win, notes are told once, and a loop or
  // too deep a nesting would have refused the config then), so it is skipped:
  // includes that fan out level after level stay as cheap as the files are.
  std::set<std::tuple<std::string, std::size_t, Block, std::size_t>> read_in;
  std::size_t included_lines = 0;

  void host_note(std::size_t i, SshConfigNote n) {
    if (state[i].noted.insert(note_key(n)).second) hosts[i].notes.push_back(std::move(n));
  }

  void note(SshConfigNote n) {
    if (block == Block::host)
      host_note(index, std::move(n));
    else if (everyone_noted.insert(note_key(n)).second)
      everyone.push_back(std::move(n));
  }

  void open_shared(const char* kind, std::vector<std::string> patterns, std::string detail,
                   const std::string& file, std::uint32_t line) {
    auto [at, fresh] = shared_at.try_emplace({file, line}, shared.size());
    if (fresh) shared.push_back({kind, std::move(patterns), std::move(detail), file, line, false});
    block = Block::shared;
    index = at->second;
  }

  fs::path include_path(const std::string& word) const {
    if (word.starts_with("~/")) return home / word.substr(2);
    if (word.starts_with("/")) return fs::path(word);
    return home / ".ssh" / word;
  }

  // A loop, or nesting past ssh's own bound, makes ssh refuse the whole
  // config; reading on would only multiply the same files.
  void include(const std::vector<std::string>& words, const std::string& file, std::uint32_t line) {
    const std::string where = " (" + file + " line " + std::to_string(line) + ")";
    for (const auto& word : words) {
      const fs::path path = include_path(word);
      std::vector<fs::path> candidates;
      if (has_wildcard(path.string())) {
        const fs::path folder = path.parent_path();
        if (has_wildcard(folder.string())) {
          note({"include", "wildcard in folder: " + word, file, line});
          continue;
        }
        const std::string pattern = path.filename().string();
        for (const auto& f : files.list_files(folder))
          if (config_wildcard_match(pattern, f.filename().string())) candidates.push_back(f);
        std::sort(candidates.begin(), candidates.end());
      } else {
        candidates.push_back(path);
      }
      for (const auto& candidate : candidates) {
        const fs::path normal = candidate.lexically_normal();
        if (std::any_of(chain.begin(), chain.end(), [&](const fs::path& p) { return p == normal; })) {
          refusal = "Include loops: " + normal.string() + " includes itself" + where;
          return;
        }
        if (chain.size() > kMaxIncludeDepth) {  // the chain holds the main file too
          refusal = "Include nested more than " + std::to_string(kMaxIncludeDepth) + " deep at " +
                    normal.string() + where;
          return;
        }
        const bool in_block = block == Block::host || block == Block::shared;
        if (!read_in.emplace(normal.string(), chain.size(), block, in_block ? index : 0).second) continue;
        auto text = files.read_text(candidate);
        if (!text) {
          note({"include", "unreadable: " + candidate.string(), file, line});
          continue;
        }
        included_lines += static_cast<std::size_t>(std::count(text->begin(), text->end(), '\n')) + 1;
        if (included_lines > kMaxIncludedLines) {
          refusal = "Include reads more than " + std::to_string(kMaxIncludedLines) + " lines, the last " +
                    normal.string() + where;
          return;
        }
        const Block saved_block = block;
        const std::size_t saved_index = index;
        chain.push_back(normal);
        read_file(normal, *text);
        chain.pop_back();
        if (!refusal.empty()) return;
        block = saved_block;
        index = saved_index;
      }
    }
  }

  void host_line(const std::vector<std::string>& words, const std::string& file, std::uint32_t line) {
    auto plain = std::find_if(words.begin(), words.end(),
                              [](const std::string& w) { return !has_wildcard(w) && !w.starts_with("!"); });
    if (plain == words.end()) {
      open_shared("wildcard", words, "Host " + join_words(words), file, line);
      return;
    }
    if (auto known = by_alias.find(*plain); known != by_alias.end()) {
      const std::size_t i = known->second;
      if (state[i].file != file || state[i].line != line) host_note(i, {"repeat", *plain, file, line});
      block = Block::ignored;
      return;
    }
    SshConfigHost h;
    h.alias = *plain;
    std::vector<std::string> others;
    for (const auto& w : words)
      if (&w != &*plain) others.push_back(w);
    by_alias.emplace(h.alias, hosts.size());
    hosts.push_back(std::move(h));
    state.emplace_back();
    state.back().file = file;
    state.back().line = line;
    block = Block::host;
    index = hosts.size() - 1;
    if (!others.empty()) host_note(index, {"names", join_words(others), file, line});
  }

  void value_line(const std::string& keyword, const std::string& written,
                  const std::vector<std::string>& words, const std::string& file, std::uint32_t line) {
    if (block == Block::ignored) return;
    if (block == Block::top) {
      // Lines before the first Host reach every host, as a `Host *` would.
      open_shared("wildcard", {"*"}, "*", file, line);
    }
    if (block == Block::shared) {
      shared[index].has_values = true;
      return;
    }
    SshConfigHost& h = hosts[index];
    HostState& s = state[index];
    const std::string first = words.empty() ? std::string() : words.front();
    if (keyword == "hostname") {
      if (!s.host_set && !first.empty()) h.host = first, s.host_set = true;
    } else if (keyword == "user") {
      if (!s.user_set && !first.empty()) h.user = first, s.user_set = true;
    } else if (keyword == "port") {
      if (!s.port_set) h.port = read_port(first).value_or(22), s.port_set = true;
    } else if (keyword == "proxyjump") {
      if (!s.jump_set && !first.empty()) {
        s.jump_set = true;
        if (ascii_lower(first) != "none") h.jump = first, h.jump_file = file, h.jump_line = line;
      }
    } else if (keyword == "identityfile") {
      if (!h.key && !first.empty()) {
        if (first == "~")
          h.key = home.string();
        else if (first.starts_with("~/"))
          h.key = (home / first.substr(2)).string();
        else
          h.key = first;
      }
    } else {
      host_note(index, {"keyword", written, file, line});
    }
  }

  void read_file(const fs::path& path, std::string_view text) {
    const std::string file = path.string();
    std::uint32_t line_no = 0;
    std::size_t pos = 0;
    while (pos <= text.size()) {
      std::size_t end = text.find('\n', pos);
      if (end == std::string_view::npos) end = text.size();
      std::string_view raw = text.substr(pos, end - pos);
      pos = end + 1;
      ++line_no;
      if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
      std::string_view line = common::trim_white_space(raw);
      if (line.empty() || line.front() == '#') {
        if (end == text.size()) break;
        continue;
      }
      std::size_t k = 0;
      while (k < line.size() && !ascii_space(line[k]) && line[k] != '=') ++k;
      const std::string written(line.substr(0, k));
      const std::string keyword = ascii_lower(written);
      std::size_t v = k;
      while (v < line.size() && (ascii_space(line[v]) || line[v] == '=')) ++v;
      const std::vector<std::string> words = split_config_words(line.substr(v));
      if (keyword == "host") {
        host_line(words, file, line_no);
      } else if (keyword == "match") {
        open_shared("match", {}, join_words(words), file, line_no);
      } else if (keyword == "include") {
        include(words, file, line_no);
        if (!refusal.empty()) return;
      } else {
        value_line(keyword, written, words, file, line_no);
      }
      if (end == text.size()) break;
    }
  }
};

}  // namespace

std::vector<std::string> split_config_words(std::string_view value) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false, had_quote = false, in_word = false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '"') {
      quoted = !quoted;
      had_quote = in_word = true;
      continue;
    }
    if (!quoted && ascii_space(c)) {
      if (in_word && (!word.empty() || had_quote)) words.push_back(word);
      word.clear();
      had_quote = in_word = false;
      continue;
    }
    if (!quoted && !in_word && c == '#') break;  // a comment to the end of the line
    word += c;
    in_word = true;
  }
  if (in_word && (!word.empty() || had_quote)) words.push_back(word);
  // An empty quoted word gives nothing a host or path could use.
  std::erase_if(words, [](const std::string& w) { return w.empty(); });
  return words;
}

bool config_wildcard_match(std::string_view pattern, std::string_view text) {
  // Iterative match with one back-track point for the last `*`.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p, ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

SshConfigRead read_ssh_config(const fs::path& main, std::string_view main_text, const fs::path& home,
                              const SshConfigFiles& files) {
  Reader r{home, files, {}, {}, {}, {}, {}, {main.lexically_normal()}};
  r.read_file(main, main_text);
  if (!r.refusal.empty()) return {{}, {}, std::move(r.refusal)};
  // Each block's note is written once; a host names the first blocks that
  // reach it and counts the rest, so neither the answer nor the memory
  // holds a note per host and block, whatever the patterns (a block that
  // reaches all hosts but a few, `Host * !x0`) make of them.
  SshConfigRead read{{}, {}, {}};
  std::vector<std::size_t> pattern_block;  // each block's shared index, SIZE_MAX for Match blocks
  for (std::size_t k = 0; k < r.shared.size(); ++k) {
    const SharedBlock& b = r.shared[k];
    if (!b.has_values) continue;
    read.blocks.push_back({b.kind, b.detail, b.file, b.line});
    pattern_block.push_back(b.kind == "match" ? SIZE_MAX : k);
  }
  for (auto& n : r.everyone) read.blocks.push_back(std::move(n));
  for (std::size_t i = 0; i < r.hosts.size(); ++i) {
    auto& h = r.hosts[i];
    if (h.host.empty()) h.host = h.alias;
    for (std::size_t at = 0; at < read.blocks.size(); ++at) {
      const bool reaches = at >= pattern_block.size() || pattern_block[at] == SIZE_MAX ||
                           host_patterns_match(r.shared[pattern_block[at]].patterns, h.alias);
      // A note of an Include read both in this host's block and outside
      // any host is the host's own already: told once.
      if (!reaches || (at >= pattern_block.size() && r.state[i].noted.contains(note_key(read.blocks[at])))) continue;
      if (h.blocks.size() < kHostNamedBlocks)
        h.blocks.push_back(static_cast<std::uint32_t>(at));
      else
        ++h.more_blocks;
    }
  }
  read.hosts = std::move(r.hosts);
  return read;
}

}  // namespace corvella::ssh
