/*
 * Gets text into panes in two steps: ask_to_type reads the screens and puts the request to the
 * gate, and type_with_leave uses the resulting TypingLeave to type into one pane per call. The
 * second step reads the screen again inside the pane's turn and keeps that turn while typing.
 * type_for_window does neither check and passes its caller's turn straight to type_in_turn. Both
 * typing paths get their InputPass from TypingRoad.
 */
#include "coord/pane_typing.hpp"

#include "coord/pane_question.hpp"

#include <algorithm>

namespace corvella::coord {

namespace asio = boost::asio;
namespace bj = boost::json;

// The only maker of InputPass and TypingLeave.
struct TypingRoad {
  static InputPass pass() { return InputPass{}; }
  static TypingLeave leave(bool force, std::vector<std::string> panes, std::set<std::string> questions) {
    TypingLeave l;
    l.force_ = force;
    l.panes_ = std::move(panes);
    l.questions_ = std::move(questions);
    return l;
  }
};

std::string question_came_up(std::string_view name) {
  return "'" + std::string(name) +
         "' began asking a question after the card was drawn, and the card did not say the text would answer "
         "it — nothing was typed. Send it again with `--force` if answering that question is what you mean.";
}

asio::awaitable<TypingAsked> ask_to_type(CoordState& st, CoordEnv& env, const RequestContext& ctx,
                                         TypingAsk ask) {
  // TypingLeave has a private constructor, so the result has to begin as an error; its empty text
  // is also what comes back when no panes were given.
  TypingAsked out{.leave = std::unexpected(std::string())};
  std::vector<std::string> kept;
  std::set<std::string> questions;
  for (const auto& id : ask.panes) {
    const bool question = co_await pane_shows_question(st, env, ctx, id);
    if (question && !ask.force && !ask.waits_for_ready) {
      out.showing_question.push_back(id);
      continue;
    }
    // Only forced panes are recorded. An unforced one kept because the caller waits for it must
    // show no question at typing time.
    if (question && ask.force) questions.insert(id);
    kept.push_back(id);
  }
  if (kept.empty()) co_return out;
  // Built from the kept panes alone: with a, b and c asked for and b set aside, the card names "a,
  // c".
  if (!ask.names.empty()) {
    std::string names;
    for (const auto& id : kept) {
      if (!names.empty()) names += ", ";
      names += ask.names[id];
    }
    ask.card["name"] = names;
  }
  if (ask.force) {
    ask.card["force"] = true;
    // One flag speaks for the whole card: with two panes and one asking it is true, while
    // `questions` still holds which one.
    ask.card["question"] = !questions.empty();
  }
  // Forced text may answer whatever the pane shows, which only the person
  // may do: a tie never spares that card.
  ask.gate.answers_question = ask.force;
  const auto outcome = co_await request_approval(st, env, ctx, std::move(ask.gate), std::move(ask.card));
  if (!outcome.allowed)
    out.leave = std::unexpected(outcome.message);
  else
    out.leave = TypingRoad::leave(ask.force, std::move(kept), std::move(questions));
  co_return out;
}

asio::awaitable<std::expected<void, TypeRefused>> type_with_leave(CoordState& st, CoordEnv& env,
                                                                  const RequestContext& ctx,
                                                                  const TypingLeave& leave,
                                                                  const std::string& session_id,
                                                                  std::string text) {
  // Checked before joining the line, so a pane outside the leave never takes a place in it.
  if (std::find(leave.panes().begin(), leave.panes().end(), session_id) == leave.panes().end())
    co_return std::unexpected(
        TypeRefused{NotTyped::failed, TypeFailure{"", "the approval did not cover this pane"}});
  auto turn = st.typing.join(session_id);
  co_await turn.reached();
  // Read in the pane's turn, right before the first byte: the card may have
  // waited on the person, and another prompt may have been typed meanwhile.
  const bool question = co_await pane_shows_question(st, env, ctx, session_id);
  if (question && !leave.force()) co_return std::unexpected(TypeRefused{NotTyped::question, {}});
  // Force alone is not enough. If A was asking when the card was drawn and B was not, but both ask
  // now, A passes and B is refused.
  if (question && !leave.card_said_question(session_id))
    co_return std::unexpected(TypeRefused{NotTyped::question_unsaid, {}});
  // Marked when the typing starts: what the pane did while another prompt
  // was typed into it is no answer to this one.
  st.mark_prompted(session_id, false);
  auto typed =
      co_await type_in_turn(TypingRoad::pass(), st, env, std::move(turn), session_id, std::move(text));
  if (!typed) co_return std::unexpected(TypeRefused{NotTyped::failed, typed.error()});
  // Emitted only after both the text and its Enter were sent.
  env.emit("coord-prompted", bj::object{{"sessionId", session_id}});
  co_return std::expected<void, TypeRefused>{};
}

asio::awaitable<std::expected<void, TypeFailure>> type_for_window(CoordState& st, CoordEnv& env,
                                                                  TypingTurn turn, std::string session_id,
                                                                  std::string text) {
  co_return co_await type_in_turn(TypingRoad::pass(), st, env, std::move(turn), std::move(session_id),
                                  std::move(text));
}

}  // namespace corvella::coord
