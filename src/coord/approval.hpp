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

#include <optional>
#include <string>
#include <string_view>

namespace corvella::coord {

struct ApprovalOutcome {
  bool allowed = false;
  std::string message;  // why it was refused
};

// What the switches and the remembered answers decide for `key` before
// anyone is asked; nothing when the person has to be asked.
std::optional<ApprovalOutcome> standing_decision(const CoordState& st, const std::string& key, bool chief,
                                                 bool gateway);

// The same for a caller that is neither the chief nor the gateway: "allow",
// "ask", or the refusal's text.
std::string gate_peek(const CoordState& st, const std::string& key);

// Keeps the person's answer to a card for `key` as the gate keeps it (a
// remembered yes or no, yes from now on, yes for this session) and tells
// what it means for this call. The window's own cards, which no request
// waits on, record theirs through here as a plain caller.
ApprovalOutcome record_decision(CoordState& st, const std::string& key, std::string_view decision, bool chief,
                                bool gateway);

// `payload` carries `op`, `name`, `cwd`, `agent`, `text` and the op's own
// keys; the gate adds `reqId`, for the chief `chief`: true, for a request
// of one of this PC's panes `askerId` and `askerName` (the verified
// caller_pane), and for a linked PC's request `pc` and `pcTab` (PeerAsker).
boost::asio::awaitable<ApprovalOutcome> request_approval(CoordState& st, CoordEnv& env,
                                                         const RequestContext& ctx, std::string key,
                                                         boost::json::object payload);

// For what only the person at this PC may allow each time (a linked PC's
// text for this PC's helper): no switch or remembered answer stands in, the
// card (`eachTime`: true) offers Allow and Deny, and nothing is kept.
boost::asio::awaitable<ApprovalOutcome> request_approval_every_time(CoordState& st, CoordEnv& env,
                                                                    const RequestContext& ctx,
                                                                    boost::json::object payload);

// Whether the pane may take part; asks the person at most one pane at a time.
boost::asio::awaitable<bool> ask_join_approval(CoordState& st, CoordEnv& env, const RequestContext& ctx,
                                               const std::string& session_id);

}  // namespace corvella::coord
