/*
 * Builds the short excerpt of a pane that error texts quote. The window's own view is asked for
 * first, and the tail of the recorded output stands in when no lines come back. Both sources end
 * in the same excerpt rule, so callers get one format either way.
 */
#include "coord/screen_text.hpp"

#include "common/unicode.hpp"
#include "coord/round_trips.hpp"
#include "coord/text_rules.hpp"

namespace corvella::coord {

namespace asio = boost::asio;

std::vector<std::string> output_tail_lines(std::string_view text, std::size_t n) {
  auto lines = split_output_lines(text);
  // The subtraction runs only when there are more than `n` lines, so it cannot reach before the
  // start: 50 lines with `n` = 40 lose the first 10.
  if (lines.size() > n) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(n));
  for (auto& l : lines) l = std::string(common::trim_end_white_space(l));
  return lines;
}

std::string screen_excerpt(const std::vector<std::string>& lines) {
  std::vector<const std::string*> kept;
  for (const auto& l : lines)
    if (!is_rule_line(l)) kept.push_back(&l);
  // Rule lines are gone before the count, so they use up none of the 12 places; 15 kept lines
  // start at index 3.
  const std::size_t from = kept.size() > 12 ? kept.size() - 12 : 0;
  std::string out;
  for (std::size_t i = from; i < kept.size(); ++i) {
    if (i > from) out.push_back('\n');
    out += *kept[i];
  }
  return out;
}

asio::awaitable<std::string> screen_text_for(CoordState& st, CoordEnv& env, const RequestContext& ctx,
                                             const std::string& session_id) {
  auto lines = co_await request_screen(st, env, ctx, session_id, 40);
  // An answer with no lines falls through to the output tail just as a missing answer does.
  if (lines && !lines->empty()) co_return screen_excerpt(*lines);
  const auto text = env.pane_tail_text(session_id, 65536);
  co_return screen_excerpt(output_tail_lines(text.value_or(""), 40));
}

std::optional<std::string> stale_input_note(CoordEnv& env, const std::string& session_id) {
  const auto waited = env.input_unanswered_for(session_id);
  if (!waited) return std::nullopt;
  // The cast drops the fraction, so a wait of 4.9 s counts as 4 and gives no note.
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(*waited).count();
  if (secs < 5) return std::nullopt;
  return "input sent to this pane " + std::to_string(secs) +
         "s ago has drawn nothing since — what it shows may be out of date (the app may not be receiving its "
         "output)";
}

}  // namespace corvella::coord
