// send and fetch: copy files between a pane's computer and its lead's or
// helper's. The transfer engine plans and copies; this unit checks who may
// move files where, and asks the person when the move is not a helper's
// ordinary hand-in.

#include "common/unicode.hpp"
#include "coord/approval.hpp"
#include "coord/ops.hpp"
#include "coord/request_keys.hpp"
#include "coord/transfer_side.hpp"

#include <boost/json/array.hpp>

namespace corvella::coord::ops {

namespace asio = boost::asio;
namespace bj = boost::json;

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::size_t kNamesShown = 5;

std::uint64_t size_limit(CoordEnv& env) {
  const auto store = env.read_store();
  const std::uint64_t mb = store ? std::max<std::uint32_t>(store->dropUploadMaxMb, 1) : 100;
  return mb * kMiB;
}

bj::array approval_names(const PlannedTransfer& plan) {
  bj::array out = string_array(first_n_as_strings(plan.items, kNamesShown));
  if (plan.items.size() > kNamesShown)
    out.emplace_back("… +" + std::to_string(plan.items.size() - kNamesShown));
  return out;
}

// Whether the tie between lead and helper spares the card: a fetch from
// one's own helper; a send between them when it lands in the receiver's
// inbox, but a named folder on the other computer is the sender's choice of
// where to write, so it asks.
bool tie_spares(const OpCall& c, std::string_view op, const CoordPane& target, std::string_view to) {
  if (!c.st.lead_helper_op(op, c.from, target.sessionId)) return false;
  return !(op == "send" && !common::trim_white_space(to).empty());
}

asio::awaitable<bj::value> move_files(const OpCall& c, std::string_view op) {
  const auto target = c.st.resolve_target(c.from, get_str_field(c.req, "target"), true);
  if (!target) co_return refusal(target.error());
  if (!c.st.connected(c.from, target->sessionId))
    co_return refusal(
        "'" + target->name +
        "' is not connected to this pane — files only move between a lead and its helper (connect "
        "the tabs, or spawn the helper)");
  const auto caller = c.st.find_pane(c.from);
  if (!caller) co_return refusal("this pane is not known to Corvella");
  const std::vector<std::string> paths = get_str_items(c.req, "paths");
  auto mine = transfer_endpoint(*caller);
  if (!mine) co_return refusal(mine.error());
  auto theirs = transfer_endpoint(*target);
  if (!theirs) co_return refusal(theirs.error());

  const bool sending = op == "send";
  const CoordPane& source = sending ? *caller : *target;
  const CoordPane& dest = sending ? *target : *caller;
  const std::string to = get_str_field(c.req, "to");
  // Each argument is a named value: g++ 12 destroys temporaries of a
  // co_await expression twice.
  TransferSide from = sending ? std::move(*mine) : std::move(*theirs);
  TransferSide into = sending ? std::move(*theirs) : std::move(*mine);
  auto preparing = c.env.prepare_transfer(std::move(from), std::move(into), paths, to, size_limit(c.env));
  auto planned = co_await std::move(preparing);
  if (!planned) co_return refusal(planned.error());
  auto plan = std::move(*planned);

  bj::object fields{{"op", op},
                    {"name", target->name},
                    {"cwd", ""},
                    {"agent", ""},
                    {"text", ""},
                    {"fromName", source.name},
                    {"toName", dest.name},
                    {"dest", plan->dest},
                    {"count", plan->count},
                    {"bytes", plan->bytes},
                    {"names", approval_names(*plan)}};
  GateRequest gate{.key = std::string(op) + ":" + target->sessionId, .tied = tie_spares(c, op, *target, to)};
  const auto outcome = co_await request_approval(c.st, c.env, c.ctx, std::move(gate), std::move(fields));
  if (!outcome.allowed) co_return refusal(outcome.message);

  auto running = c.env.run_transfer(std::move(plan));
  auto done = co_await std::move(running);
  if (!done) co_return refusal(done.error());
  bj::array files;
  for (const auto& f : done->files) files.emplace_back(bj::object{{"path", f.path}, {"bytes", f.bytes}});
  co_return bj::object{{"ok", true},           {"dest", done->dest},   {"files", std::move(files)},
                       {"count", done->count}, {"bytes", done->bytes}, {"same_host", done->same_host}};
}

}  // namespace

asio::awaitable<bj::value> send(const OpCall& c) {
  co_return co_await move_files(c, "send");
}
asio::awaitable<bj::value> fetch(const OpCall& c) {
  co_return co_await move_files(c, "fetch");
}

}  // namespace corvella::coord::ops
