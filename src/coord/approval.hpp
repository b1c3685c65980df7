#pragma once
// The approval gate: switches and remembered answers may let an acting op
// through at once; otherwise the window shows a card and the op waits for
// the person's decision. A smaller gate decides whether a pane that is not
// set up for coordination may take part at all.

#include "coord/coord_env.hpp"
#include "coord/coord_state.hpp"
#include "coord/request_context.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvella::coord {

struct ApprovalOutcome {
  bool allowed = false;
  std::string message;  // why it was refused
};

// One acting request as the gate weighs it. Its origin (a pane of this PC,
// the chief, the gateway, a linked PC, the assistant) comes from the
// RequestContext.
struct GateRequest {
  std::string key;                // what a remembered answer is kept under
  bool tied = false;              // between a lead and its helper, which lets it through unasked
  bool answers_question = false;  // typing that may answer a question the agent is asking
};

enum class GateVerdict {
  allow,
  refuse,         // a kept refusal; the message says why
  ask,            // a card that offers every answer, some kept for later
  ask_each_time,  // a card that offers Deny and Allow, nothing kept
};

struct GateDecision {
  GateVerdict verdict = GateVerdict::ask;
  std::string message;
};

// The one decision for every acting request. A tie spares the card except
// for typing that may answer a question, which only the person may do. A
// linked PC's request asks here whatever this PC's switches and remembered
// answers say, unless its tie is trusted; a local one follows them. The
// assistant follows this PC's switches and remembered answers too, but
// neither the chief's trust nor the gateway's, and where a pane would get
// a card it gets one that keeps nothing: its chat's card, which answers
// that one call.
GateDecision gate_decision(const CoordState& st, const RequestContext& ctx, const GateRequest& r);

// gate_decision for one call of the assistant under `key`, in the words its
// tool runner reads: "allow", "ask", or the refusal's text.
std::string assistant_gate_word(const CoordState& st, const std::string& key);

// Keeps the person's answer to a card for `key` as the gate keeps it (a
// remembered yes or no, yes from now on, yes for this session) and tells
// what it means for this call. A kept refusal also answers the cards still
// waiting that it covers. The window's own cards, which no request waits
// on, record theirs through here as a plain caller.
ApprovalOutcome record_decision(CoordState& st, CoordEnv& env, const std::string& key,
                                std::string_view decision, bool chief, bool gateway);

// How many cards one asker may have waiting; the next is refused at once.
inline constexpr std::size_t kCardsPerAsker = 5;

// Decides by gate_decision and, where the person has to be asked, shows the
// card and waits. `payload` carries `op`, `name`, `cwd`, `agent`, `text`
// and the op's own keys; the gate adds `reqId`, for the chief `chief`:
// true, for a request of one of this PC's panes `askerId` and `askerName`
// (the verified caller_pane), for a linked PC's request `pc` and `pcTab`
// (PeerAsker), and `eachTime`: true for a card whose answer is not kept.
boost::asio::awaitable<ApprovalOutcome> request_approval(CoordState& st, CoordEnv& env,
                                                         const RequestContext& ctx, GateRequest request,
                                                         boost::json::object payload);

// Whether a tab of the window shows the pane: the window has reported it
// under a name. A pane no tab shows (its tab closed, or the page reloaded
// without it) has nothing for a card to name, and is never asked about.
bool shown_by_a_tab(const CoordState& st, const std::string& session_id);

// Why a pane no tab shows is refused.
inline constexpr std::string_view kNoTabShowsIt =
    "no tab in Corvella shows this pane (its tab was closed, or the window was reloaded without it), so the "
    "person cannot be asked to let it take part — open it in a tab and try again";

// Whether the pane may take part; asks the person at most one pane at a time,
// and never about a pane no tab shows.
boost::asio::awaitable<bool> ask_join_approval(CoordState& st, CoordEnv& env, const RequestContext& ctx,
                                               const std::string& session_id);

}  // namespace corvella::coord
