#pragma once
// The one road by which text reaches a pane's input for anyone but the
// person at its keyboard: the tool's ops (the gateway's and a linked PC's
// among them) and the window's own prompts. It reads the pane's screen when
// it asks and again when it types, so a question that came up meanwhile
// never takes the text as its answer, and it asks the gate with everything
// the gate weighs (a lead's tie to its helper is one of them, never a way
// round it). The pane's input itself takes only an InputPass, which no one
// else makes.

#include "coord/approval.hpp"
#include "coord/coord_env.hpp"
#include "coord/coord_state.hpp"
#include "coord/prompt_typing.hpp"
#include "coord/request_context.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>

#include <expected>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace corvella::coord {

// What the person let through: which panes, forced or not, and which of
// them the card said were asking a question. Only ask_to_type makes one.
class TypingLeave {
 public:
  bool force() const { return force_; }
  const std::vector<std::string>& panes() const { return panes_; }
  bool card_said_question(const std::string& session_id) const { return questions_.contains(session_id); }

 private:
  friend struct TypingRoad;
  TypingLeave() = default;
  bool force_ = false;
  std::vector<std::string> panes_;
  std::set<std::string> questions_;
};

struct TypingAsk {
  std::vector<std::string> panes;  // session ids, in the order they will be typed into
  bool force = false;              // the caller means to type whatever the pane shows
  // Unforced, a pane showing a question now is set aside before the card,
  // unless the caller will wait for it to be ready (then typing time decides).
  bool waits_for_ready = false;
  GateRequest gate;          // key and tie; answers_question is set here
  boost::json::object card;  // the op's card; `question` is set here
  // With names given, the card's `name` lists the panes it covers, as the
  // strip names them, once those asking a question are set aside.
  std::map<std::string, std::string> names;
};

struct TypingAsked {
  std::expected<TypingLeave, std::string> leave;  // the gate's refusal text
  std::vector<std::string> showing_question;      // unforced panes set aside as not ready
};

// Reads every pane's screen, sets aside the unforced ones asking a
// question, and asks the gate for the rest; a forced card says whether the
// text answers a question. With every pane set aside nothing is asked and
// `leave` is empty.
boost::asio::awaitable<TypingAsked> ask_to_type(CoordState& st, CoordEnv& env, const RequestContext& ctx,
                                                TypingAsk ask);

enum class NotTyped {
  failed,          // the pane's input refused (TypeFailure says why)
  question,        // unforced, and the pane shows a question now
  question_unsaid  // forced, but the question came up after the card was drawn
};

struct TypeRefused {
  NotTyped why = NotTyped::failed;
  TypeFailure failure;
};

// Types `text` and its Enter into one pane the leave covers, once its screen
// read now agrees with what the card said.
boost::asio::awaitable<std::expected<void, TypeRefused>> type_with_leave(CoordState& st, CoordEnv& env,
                                                                         const RequestContext& ctx,
                                                                         const TypingLeave& leave,
                                                                         const std::string& session_id,
                                                                         std::string text);

// The window's own prompt, typed in the same line as the agents' ones. The
// page asks the person (or its own gate) before it calls this.
boost::asio::awaitable<std::expected<void, TypeFailure>> type_for_window(CoordState& st, CoordEnv& env,
                                                                         TypingTurn turn,
                                                                         std::string session_id,
                                                                         std::string text);

// The words of the refusal when a question came up after the card.
std::string question_came_up(std::string_view name);

}  // namespace corvella::coord
