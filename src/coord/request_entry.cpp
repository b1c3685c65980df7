/*
 * Takes in coordination requests from this PC's callers, the gateway and linked PCs, and serves
 * them along one path. The entry functions pass the origin as arguments, apart from what the
 * request says of itself. serve_request checks the caller id against that origin, builds the
 * RequestContext, awaits the dispatch, then emits events about the outcome and returns the reply.
 * An "assist" op arriving through run_agent_request leaves this path early and goes to the handler
 * held in st.assistRoad.
 */
#include "coord/dispatch.hpp"
#include "coord/request_keys.hpp"
#include "coord/text_rules.hpp"

#include <boost/json/array.hpp>

#include <chrono>

namespace corvella::coord {

namespace asio = boost::asio;
namespace bj = boost::json;

namespace {

std::string joined_strings(const bj::value* v, std::string_view sep) {
  std::string out;
  const bj::array* arr = v ? v->if_array() : nullptr;
  if (!arr) return out;
  // A flag rather than the index decides on the separator, because skipped items would otherwise
  // leave one in front: [1, "a", "b"] gives "a, b".
  bool first = true;
  for (const auto& item : *arr) {
    if (!item.is_string()) continue;
    if (!first) out += sep;
    first = false;
    out += item.get_string();
  }
  return out;
}

std::uint64_t unix_now_ms() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  // A system clock set before 1970 gives a negative count, which would turn into a huge number
  // when cast to unsigned.
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

// What the activity record names as the op's target and text.
std::pair<std::string, std::string> activity_target_text(std::string_view op, const bj::object& req,
                                                         const bj::value& reply) {
  if (op == "spawn") return {get_str_field(req, "agent"), get_str_field(req, "task")};
  // Stands in for a reply that is not an object, so the lookups below find nothing. It is a named
  // local because `r` may refer to it.
  const bj::object empty;
  const bj::object& r = reply.is_object() ? reply.get_object() : empty;
  // The target of a broadcast is taken from the reply, which lists whom it was sent to; the text
  // still comes from the request.
  if (op == "broadcast") return {joined_strings(r.if_contains("sent"), ", "), get_str_field(req, "text")};
  if (op == "update") {
    const std::string current = get_str_field(r, "current");
    const std::string available = get_str_field(r, "available");
    // With current "A" and available "B" the target reads "A → B", and without an available one
    // just "A". Without a current one it stays empty, even if an available one is given.
    std::string target = current.empty() ? "" : available.empty() ? current : current + " → " + available;
    return {target, get_str_field(req, "text")};
  }
  if (op == "send" || op == "fetch")
    return {get_str_field(req, "target"), joined_strings(req.if_contains("paths"), " ")};
  return {get_str_field(req, "target"), get_str_field(req, "text")};
}

// A caller id of a linked PC's pane ("peer:<link>:<pane>") is taken only
// from the link's own entry, and that entry takes no other.
bool reserved_caller(std::string_view from, bool gateway_origin, bool peer_origin) {
  // The gateway's origin and its caller id must come together; either without the other is
  // refused. The last test does the same for linked PCs: a local request with the peer prefix is
  // refused, and so is a linked PC's request without it.
  const bool gateway = gateway_origin && from == kGatewayCaller;
  if ((!gateway && from == kGatewayCaller) || (gateway_origin && !gateway)) return true;
  return from.starts_with(kPeerCallerPrefix) != peer_origin;
}

// The request is taken by value because `req` refers into it and is still read after the dispatch
// has been awaited.
asio::awaitable<bj::value> serve_request(CoordState& st, CoordEnv& env, bj::value request,
                                         std::optional<std::uint64_t> budget, bool gateway_origin,
                                         std::optional<PeerAsker> peer, bool peer_tie_trusted,
                                         std::shared_ptr<Requester> requester) {
  // Read before `peer` is moved into the context, since later fields and the caller check depend
  // on it.
  const bool peer_origin = peer.has_value();
  const bj::object empty;
  const bj::object& req = request.is_object() ? request.get_object() : empty;
  const std::string op = get_str_field(req, "op");
  const std::string from = get_str_field(req, "from");
  const bool gateway = gateway_origin && from == kGatewayCaller;
  // Looked up before the dispatch, so the activity record has the caller's name from before the op
  // ran.
  const std::string from_name = gateway ? "HTTP 창구" : st.pane_name(from);

  bj::value reply;
  if (reserved_caller(from, gateway_origin, peer_origin)) {
    // A refused caller does not return here: the refusal goes through the recording below like
    // other failures.
    reply = refusal("that caller id is reserved");
  } else {
    // The deadline counts from this point. The context is a named local, so it stays alive for as
    // long as the dispatch is awaited.
    const RequestContext ctx{.deadline = deadline_for_budget(budget),
                             .caller_is_chief = !gateway && !peer_origin && st.is_chief(from),
                             .gateway_origin = gateway_origin,
                             .peer_origin = peer_origin,
                             .peer_tie_trusted = peer_origin && peer_tie_trusted,
                             .peer_asker = std::move(peer),
                             .caller_pane = gateway || peer_origin ? std::string() : from,
                             .requester = std::move(requester)};
    reply = co_await dispatch_coord_op(st, env, ctx, req);
  }

  const bool ok = reply_ok(reply);
  // An ask is marked by the op itself once its prompt is typed.
  if (ok && !gateway && (op == "spawn" || op == "prompt") && st.is_chief(from)) {
    std::optional<std::string> assigned;
    std::string text;
    if (op == "spawn") {
      // `ok` already guarantees that the reply is an object. A spawn reply without a string
      // "sessionId" leaves `assigned` empty, and no event goes out.
      const bj::value* sid = reply.get_object().if_contains("sessionId");
      if (sid && sid->is_string()) assigned = std::string(sid->get_string());
      text = clip_text(get_str_field(req, "task"));
    } else if (auto pane = st.resolve_target(from, get_str_field(req, "target"), true)) {
      assigned = pane->sessionId;
      text = clip_text(get_str_field(req, "text"));
    }
    if (assigned) env.emit("chief-assigned", bj::object{{"sessionId", *assigned}, {"text", text}});
  }

  // Failures are recorded whatever the op, successes only for acting ops. An update that merely
  // checks is left out when it succeeds but recorded when it fails.
  if (!ok || (is_acting_op(op) && !(op == "update" && get_flag(req, "check")))) {
    auto [target, text] = activity_target_text(op, req, reply);
    env.emit("coord-activity", bj::object{{"at", unix_now_ms()},
                                          {"from", from},
                                          {"fromName", from_name},
                                          {"gateway", gateway},
                                          {"op", op},
                                          {"target", target},
                                          {"text", clip_text(text)},
                                          {"ok", ok},
                                          {"error", get_str_field(reply, "error")}});
  }
  co_return reply;
}

}  // namespace

// Passes no peer, so a request that names a linked PC's pane as its caller is refused.
asio::awaitable<bj::value> handle_coord_request(CoordState& st, CoordEnv& env, bj::value request,
                                                std::optional<std::uint64_t> budget, bool gateway_origin,
                                                std::shared_ptr<Requester> requester) {
  // Each argument is a named value: g++ 12 destroys temporaries of a
  // co_await expression twice.
  std::optional<PeerAsker> no_peer;
  co_return co_await serve_request(st, env, std::move(request), budget, gateway_origin, std::move(no_peer),
                                   false, std::move(requester));
}

asio::awaitable<bj::value> handle_peer_coord_request(CoordState& st, CoordEnv& env, bj::value request,
                                                     std::optional<std::uint64_t> budget, PeerAsker asker,
                                                     bool tie_trusted, std::shared_ptr<Requester> link) {
  // The peer is set even if the asker's texts are empty, and its presence is what marks the
  // request as a linked PC's.
  std::optional<PeerAsker> peer = std::move(asker);
  co_return co_await serve_request(st, env, std::move(request), budget, false, std::move(peer), tie_trusted,
                                   std::move(link));
}

asio::awaitable<bj::value> run_agent_request(CoordState& st, CoordEnv& env, bj::value request,
                                             std::optional<std::uint64_t> budget,
                                             std::shared_ptr<Requester> requester) {
  if (const auto* o = request.if_object(); o && get_str_field(*o, "op") == "assist") {
    // The assistant's tool calls wait for the person as long as they take:
    // no budget applies.
    auto road = st.assistRoad.copy();
    // `road` is a local of this coroutine, so the callable lives until its awaited call has ended.
    if (!road) co_return refusal("the assistant is not available");
    co_return co_await road(std::move(request));
  }
  // The gateway origin is fixed to false here, so an agent giving the gateway's caller id is
  // refused.
  co_return co_await handle_coord_request(st, env, std::move(request), budget, false, std::move(requester));
}

}  // namespace corvella::coord
