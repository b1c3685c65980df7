#pragma once
// The agent protocol's request road: `handle_coord_request` works out who
// calls and under which limits, `dispatch_coord_op` runs the front checks
// and then the operation's own unit from the op table.

#include "coord/coord_env.hpp"
#include "coord/coord_state.hpp"
#include "coord/request_context.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvella::coord {

inline constexpr std::string_view kGatewayCaller = "gateway:http";
// The beginning of every caller id that stands for a pane of a linked PC.
inline constexpr std::string_view kPeerCallerPrefix = "peer:";

// One operation call as the op units see it.
struct OpCall {
  CoordState& st;
  CoordEnv& env;
  const RequestContext& ctx;
  const boost::json::object& req;
  std::string from;
};

using OpHandler = boost::asio::awaitable<boost::json::value> (*)(const OpCall&);

struct OpEntry {
  std::string_view name;
  OpHandler run;
};

// The answer for a pane of a linked PC while no link carries requests.
std::string linked_pc_refusal(std::string_view name);

// The refusal of a chief-only op (or "spawn --under") to anyone else.
boost::json::object require_chief(std::string_view op);

// Every operation the dispatcher serves, one unit each (op_table.cpp).
std::span<const OpEntry> op_table();

// Front checks, then the operation. Never fails: every outcome is a reply.
boost::asio::awaitable<boost::json::value> dispatch_coord_op(CoordState& st, CoordEnv& env,
                                                             const RequestContext& ctx,
                                                             const boost::json::object& request);

// The entry of every request road: caller, chief flag and deadline, the
// dispatch, then "chief-assigned" and "coord-activity" to the window.
// `gateway_origin` is set only by the HTTP gateway's entry; `requester`,
// when given, is marked gone by the road when its client hangs up.
boost::asio::awaitable<boost::json::value> handle_coord_request(CoordState& st, CoordEnv& env,
                                                                boost::json::value request,
                                                                std::optional<std::uint64_t> budget,
                                                                bool gateway_origin = false,
                                                                std::shared_ptr<Requester> requester = {});

// A linked PC's entry: the request's `from` is "peer:<link>:<pane>" of the
// asking pane there; any other `from` is refused as reserved. Its cards name
// `asker`. Every acting request of it asks the person here whatever this
// PC's own switches say; a tie of its pane to one here spares the card only
// with `tie_trusted` (see RequestContext::peer_tie_trusted). `link` is the
// link it came over: what it sets waiting goes when that link leaves.
boost::asio::awaitable<boost::json::value> handle_peer_coord_request(CoordState& st, CoordEnv& env,
                                                                     boost::json::value request,
                                                                     std::optional<std::uint64_t> budget,
                                                                     PeerAsker asker, bool tie_trusted,
                                                                     std::shared_ptr<Requester> link = {});

// The agent socket's entry: op "assist" goes to the assistant, everything
// else to `handle_coord_request`.
boost::asio::awaitable<boost::json::value> run_agent_request(CoordState& st, CoordEnv& env,
                                                             boost::json::value request,
                                                             std::optional<std::uint64_t> budget,
                                                             std::shared_ptr<Requester> requester = {});

}  // namespace corvella::coord
