// read: a pane's screen as the window renders it, or its output stream;
// with `new`, only what appeared since the caller's previous such read.

#include "common/unicode.hpp"
#include "coord/ops.hpp"
#include "coord/request_keys.hpp"
#include "coord/round_trips.hpp"
#include "coord/screen_text.hpp"
#include "coord/text_rules.hpp"
#include "panes/pane_tails.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <memory>

namespace corvella::coord::ops {

namespace bj = boost::json;

namespace {

// With no `tail` this gives 60; 0 is raised to 1 and 9000 cut to 5000, so a line-based read asks
// for at least one line.
std::uint64_t clamp_lines(std::optional<std::uint64_t> tail) {
  return std::clamp<std::uint64_t>(tail.value_or(60), 1, 5000);
}

// Each line gets its own line feed, the last one too: {"a", "b"} becomes "a\nb\n", and an empty
// list gives an empty string.
std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) {
    out += l;
    out.push_back('\n');
  }
  return out;
}

// A null `grep` means no filter. The pattern may match anywhere in a line, and the lines that stay
// keep their order.
std::vector<std::string> keep_matching(std::vector<std::string> lines, const RE2* grep) {
  if (!grep) return lines;
  std::erase_if(lines, [&](const std::string& l) { return !RE2::PartialMatch(l, *grep); });
  return lines;
}

// The pieces between line feeds that match, joined by line feeds.
std::string keep_matching_pieces(std::string_view text, const RE2& grep) {
  std::string out;
  // Tracks whether a piece was kept, which `out.empty()` could not tell: a matching empty piece
  // adds no characters, yet the next match still needs a line feed before it. With the pattern
  // "^$", the text "\n\n" has three empty pieces and comes back as "\n\n".
  bool any = false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t nl = text.find('\n', start);
    const std::string_view piece =
        text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (RE2::PartialMatch(piece, grep)) {
      if (any) out.push_back('\n');
      out.append(piece);
      any = true;
    }
    // The piece after the last line feed is tested too, even when empty. For "a\nb\n" the pieces
    // are "a", "b" and ""; the pattern "b" keeps just "b", without a line feed at the end.
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

bj::value silent_note(CoordEnv& env, const std::string& id) {
  const auto note = stale_input_note(env, id);
  return note ? bj::value(*note) : bj::value(nullptr);
}

// Both members are references, so the pane and the caller's id must outlive the Target. In `read`
// they live in the coroutine's frame and in the call.
struct Target {
  const CoordPane& pane;
  const std::string& caller;
};

// The output stream. An explicit raw read counts bytes; a read that fell
// back from the screen keeps counting lines, so "the last 60" stays 60
// lines whichever way the pane was read. Both keep byte marks for `new`.
bj::value read_output_tail(const OpCall& c, const Target& t, bool is_new, bool fell_back, const RE2* grep) {
  const std::string& id = t.pane.sessionId;
  const auto tail = get_count_field(c.req, "tail");
  std::string text;
  bool dropped = false;
  bool line_based = false;
  if (is_new) {
    const std::string key = pair_key(t.caller, id);
    const auto mark = c.st.readMarks.with([&](const auto& m) -> std::optional<std::uint64_t> {
      const auto it = m.find(key);
      if (it == m.end()) return std::nullopt;
      return it->second;
    });
    // If the stream cannot be read from the mark, the output stays empty and the mark stays where
    // it was.
    if (mark) {
      if (auto since = c.env.pane_output_since(id, *mark)) {
        text = std::move(since->text);
        dropped = since->dropped;
        // The mark moves to the total that came with this text. Asking for a fresh total here
        // could skip output that arrived in between.
        c.st.readMarks.with([&](auto& m) { m[key] = since->total; });
      }
    } else {
      // The first `new` read has nothing to compare with: it sets the mark at the present total
      // and returns empty output, and the next one starts from there.
      const auto total = c.env.pane_output_total(id);
      c.st.readMarks.with([&](auto& m) { m[key] = total; });
    }
  } else if (fell_back) {
    line_based = true;
    // The kept tail is cut to the wanted number of lines first and filtered after, so with `grep`
    // a tail of 60 can return fewer than 60 lines.
    auto lines =
        output_tail_lines(c.env.pane_tail_text(id, panes::PaneTails::kKeep).value_or(""), clamp_lines(tail));
    text = join_lines(keep_matching(std::move(lines), grep));
  } else {
    // Here `tail` is a byte count, 4000 by default, and does not go through `clamp_lines`.
    text = c.env.pane_tail_text(id, tail.value_or(4000)).value_or("");
  }
  // The line-based branch has already filtered its lines. A `new` read that fell back from the
  // screen has not, so it is filtered here like a raw one.
  if (grep && !line_based) text = keep_matching_pieces(text, *grep);
  return bj::object{{"ok", true},
                    {"name", t.pane.name},
                    {"state", t.pane.state},
                    {"output", text},
                    {"dropped", dropped},
                    {"raw", true},
                    {"fellBack", fell_back},
                    {"silent", silent_note(c.env, id)}};
}

}  // namespace

boost::asio::awaitable<bj::value> read(const OpCall& c) {
  const bool is_new = get_flag(c.req, "new");
  std::unique_ptr<RE2> grep;
  if (const std::string pattern = get_str_field(c.req, "grep"); !pattern.empty()) {
    grep = std::make_unique<RE2>(pattern, RE2::Quiet);
    // A bad pattern is refused before any mark moves, so a mistyped `grep` does not use up the
    // caller's new output.
    if (!grep->ok()) co_return refusal("bad --grep: " + grep->error());
  }
  const auto pane = c.st.resolve_target(c.from, get_str_field(c.req, "target"), true);
  if (!pane) co_return refusal(pane.error());
  const Target t{*pane, c.from};
  if (get_flag(c.req, "raw")) co_return read_output_tail(c, t, is_new, false, grep.get());

  // A `new` read asks for 400 lines whatever `tail` says, so the two screens compared below were
  // asked for at the same size.
  const std::uint64_t want = is_new ? 400 : clamp_lines(get_count_field(c.req, "tail"));
  auto screen = co_await request_screen(c.st, c.env, c.ctx, pane->sessionId, want);
  if (!screen) co_return read_output_tail(c, t, is_new, true, grep.get());

  std::vector<std::string> lines;
  // Set when no earlier screen was stored for this caller and pane. The output is then empty, and
  // this flag tells that apart from a screen with nothing new.
  bool first = false;
  if (is_new) {
    const std::string key = pair_key(c.from, pane->sessionId);
    // Takes the old screen and stores the new one in a single step. Moving out of the entry works
    // because it is overwritten right after; the new screen is copied, since the comparison below
    // still needs it.
    auto previous = c.st.screenMarks.with([&](auto& m) -> std::optional<std::vector<std::string>> {
      std::optional<std::vector<std::string>> before;
      if (auto it = m.find(key); it != m.end()) before = std::move(it->second);
      m[key] = *screen;
      return before;
    });
    if (previous)
      lines = new_lines_since(*previous, *screen);
    else
      first = true;
  } else {
    lines = std::move(*screen);
  }
  // Blank lines are spared here whatever `is_rule_line` says of them, and are left to
  // `trim_blank_lines`.
  std::erase_if(lines,
                [](const std::string& l) { return !common::trim_white_space(l).empty() && is_rule_line(l); });
  // The stored mark holds the unfiltered screen, so lines dropped here by `grep` still count as
  // seen by the next `new` read.
  lines = keep_matching(trim_blank_lines(std::move(lines)), grep.get());
  co_return bj::object{{"ok", true},
                       {"name", pane->name},
                       {"state", pane->state},
                       {"output", join_lines(lines)},
                       {"first", first},
                       {"dropped", false},
                       {"silent", silent_note(c.env, pane->sessionId)}};
}

}  // namespace corvella::coord::ops
