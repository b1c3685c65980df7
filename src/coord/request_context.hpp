#pragma once
// What travels with one coordination request through every nested step:
// its deadline, whether the caller is the chief, whether it came through
// the HTTP gateway, which pane asked, and whether the caller is still there.
// Passed explicitly, never kept in thread-locals, since a request hops
// between the pool's threads at every wait.

#include "coord/coord_pane.hpp"
#include "coord/requester.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace corvella::coord {

// Who asks from a linked PC, as the cards here name it: that PC as this one
// calls it, and the asking tab's name as that PC gave it. The link's key
// vouches for the PC; the tab's name is only that PC's word. `caller` is the
// asking tab's entry here, one of the few the link keeps: what the bound on
// waiting cards counts against.
struct PeerAsker {
  std::string pc;
  std::string tab;
  std::string caller;
};

struct RequestContext {
  std::optional<Clock::time_point> deadline;
  bool caller_is_chief = false;
  bool gateway_origin = false;  // the gateway's entry marks its requests
  bool peer_origin = false;     // a linked PC's request, served for one of its panes
  // Whether the tie between a linked PC's pane and this PC's pane speaks
  // for the person here: on the lead's PC for its own helper's reports, on
  // the helper's PC only when the person let that link's helper act without
  // asking. Otherwise every acting request of that PC asks here.
  bool peer_tie_trusted = false;
  // The program's own assistant, acting from its chat: its card there
  // answers one call and keeps nothing, and no tie or trust of a pane's
  // speaks for it.
  bool assistant_origin = false;
  // Whom the cards name for a linked PC's request; set with peer_origin.
  std::optional<PeerAsker> peer_asker;
  // The pane of this PC that asked, as its road verified it (the agent
  // socket from the calling process, the bridge from the pane it runs in);
  // empty for the gateway, a linked PC or a caller outside every pane.
  // Cards name the asker from this, never from anything the request says.
  std::string caller_pane;
  std::shared_ptr<Requester> requester;  // none: nobody watches whether the caller hung up
};

// now + max(budget - 2, 1) seconds; none without a budget or for a budget
// too large to be an instant (taken as no deadline).
std::optional<Clock::time_point> deadline_for_budget(std::optional<std::uint64_t> budget,
                                                     Clock::time_point now = Clock::now());

// The time left until the deadline (zero once passed), or none without one.
std::optional<Clock::duration> time_left(const RequestContext& ctx);

// The smaller of `d` and the time left; `d` without a deadline.
Clock::duration clamp_to_deadline(const RequestContext& ctx, Clock::duration d);

// A deadline is set and `d` is longer than the time left.
bool deadline_exceeded(const RequestContext& ctx, Clock::duration d);

}  // namespace corvella::coord
