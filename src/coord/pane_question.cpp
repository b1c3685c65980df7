#include "coord/pane_question.hpp"

#include "coord/question_shapes.hpp"
#include "coord/screen_text.hpp"

#include <regex>
#include <string>
#include <vector>

namespace corvella::coord {

namespace {

constexpr std::string_view kHookMark = "\x1b]9999;corvella;";

// The whole-screen shapes as one alternation, the line shapes each alone.
const std::regex& text_rule() {
  static const std::regex r = [] {
    std::string any;
    for (const std::string_view p : question_text_patterns()) any += (any.empty() ? "" : "|") + std::string(p);
    return std::regex(any, std::regex::icase | std::regex::ECMAScript | std::regex::optimize);
  }();
  return r;
}

const std::vector<std::regex>& line_rules() {
  static const std::vector<std::regex> rules = [] {
    std::vector<std::regex> out;
    for (const std::string_view p : question_line_patterns())
      out.emplace_back(std::string(p), std::regex::icase | std::regex::ECMAScript | std::regex::optimize);
    return out;
  }();
  return rules;
}

}  // namespace

bool hook_mark_waiting(std::string_view output) {
  for (std::size_t at = output.rfind(kHookMark); at != std::string_view::npos;
       at = at == 0 ? std::string_view::npos : output.rfind(kHookMark, at - 1)) {
    const std::string_view rest = output.substr(at + kHookMark.size());
    const std::size_t end = rest.find_first_of(";\x07\x1b");
    const std::string_view state = rest.substr(0, end);
    if (state == "waiting") return true;
    if (state == "working" || state == "done") return false;
    // Other marks of the program (meta, notmux, ...) say nothing of a question.
  }
  return false;
}

bool screen_shows_question(std::string_view screen) {
  const std::string text(screen);
  if (std::regex_search(text, text_rule())) return true;
  std::size_t from = 0;
  while (from <= text.size()) {
    const std::size_t nl = text.find('\n', from);
    const std::string line = text.substr(from, nl == std::string::npos ? std::string::npos : nl - from);
    for (const std::regex& rule : line_rules())
      if (std::regex_search(line, rule)) return true;
    if (nl == std::string::npos) break;
    from = nl + 1;
  }
  return false;
}

boost::asio::awaitable<bool> pane_shows_question(CoordState& st, CoordEnv& env, const RequestContext& ctx,
                                                 const std::string& session_id) {
  if (hook_mark_waiting(env.pane_tail_text(session_id, 65536).value_or(""))) co_return true;
  co_return screen_shows_question(co_await screen_text_for(st, env, ctx, session_id));
}

}  // namespace corvella::coord
