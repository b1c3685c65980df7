#include "coord/pane_question.hpp"

#include "coord/screen_text.hpp"

#include <array>
#include <regex>

namespace corvella::coord {

namespace {

constexpr std::string_view kHookMark = "\x1b]9999;corvella;";

// The same table the window's attention list answers permission prompts by.
const std::regex& text_rule() {
  static const std::regex r(
      "do you want to (proceed|continue|apply|allow|make|create|run|edit|write|delete|fetch|use)\\b"
      "|make this edit|allow this (command|tool|edit)|trust (the files in )?(this|the) (folder|directory)"
      "|\\b(proceed|overwrite|allow)\\?"
      "|would you like to (run|make|apply|grant|allow)\\b|\\byes,? proceed\\b|tell codex what to do "
      "differently"
      "|allow execution of\\b|apply this change\\?|\\byes,? allow once|\\bno,? suggest changes"
      "|\\((y/n|yes/no)\\)|\\[y/n\\]",
      std::regex::icase | std::regex::ECMAScript | std::regex::optimize);
  return r;
}

const std::regex& menu_line_rule() {
  static const std::regex r("^\\s*(\xe2\x9d\xaf)?\\s*1[.)]\\s*(yes|allow|approve)\\b",
                            std::regex::icase | std::regex::ECMAScript | std::regex::optimize);
  return r;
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
    if (std::regex_search(line, menu_line_rule())) return true;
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
