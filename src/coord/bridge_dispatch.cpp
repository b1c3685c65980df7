// A remote-bridge request runs like any agent's, but as the pane it was
// printed in: the script cannot be trusted to name its own pane, so "from"
// is always replaced.

#include "coord/bridge.hpp"
#include "coord/reply_text.hpp"

#include <boost/json/object.hpp>

#include <chrono>
#include <limits>

namespace corvella::coord {

namespace bj = boost::json;

namespace {

// Only an integer without fraction or exponent counts; Boost.JSON reads
// those, and only those, as integers (30.0 and 3e1 come back as doubles).
std::optional<std::uint64_t> budget_of(const bj::object& o) {
  const bj::value* v = o.if_contains("budget");
  if (!v) return std::nullopt;
  if (v->is_uint64()) return v->get_uint64();
  if (v->is_int64() && v->get_int64() >= 0) return static_cast<std::uint64_t>(v->get_int64());
  return std::nullopt;
}

bool reply_ok(const bj::value& reply) {
  const auto* o = reply.if_object();
  if (!o) return false;
  const bj::value* ok = o->if_contains("ok");
  return ok && ok->is_bool() && ok->get_bool();
}

}  // namespace

std::expected<BridgeRequest, std::string> prepare_bridge_request(std::string_view session_id, bj::value request) {
  BridgeRequest out;
  if (auto* o = request.if_object()) {
    const bj::value* op = o->if_contains("op");
    if (op && op->is_string()) out.op = std::string(op->get_string());
  }
  if (out.op == "agentdiag" || out.op == "assist") return std::unexpected(std::string("not available over the remote bridge"));
  auto* o = request.if_object();
  if (!o) return std::unexpected(std::string("request must be an object"));
  out.budget = budget_of(*o);
  (*o)["from"] = bj::string(session_id);
  o->erase("budget");
  out.request = std::move(request);
  return out;
}

bool bridge_reply_silent(std::optional<std::uint64_t> budget, Clock::time_point start, Clock::time_point end) {
  if (!budget || end < start) return false;
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(end - start).count();
  return static_cast<std::uint64_t>(whole) > *budget;
}

boost::asio::awaitable<std::expected<bj::value, std::string>> coord_dispatch(std::string session_id,
                                                                             bj::value request,
                                                                             const BridgeRunner& run,
                                                                             const BridgeClock& now) {
  const auto start = now();
  auto prepared = prepare_bridge_request(session_id, std::move(request));
  if (!prepared) co_return std::unexpected(prepared.error());
  bj::value reply = co_await run(std::move(prepared->request), prepared->budget);
  const bool silent = bridge_reply_silent(prepared->budget, start, now());
  co_return bj::value(bj::object{{"ok", reply_ok(reply)},
                                 {"display", reply_display_text(prepared->op, reply)},
                                 {"reply", reply},
                                 {"silent", silent}});
}

}  // namespace corvella::coord
