// update: checks for an update of Corvella, or has it installed. The op
// never installs: after its guards and the person's approval it claims the
// install, answers at once, and a few seconds later tells the window, so
// that the answer reaches the agent before the program restarts.

#include "common/blocking.hpp"
#include "coord/approval.hpp"
#include "coord/matching.hpp"
#include "coord/ops.hpp"
#include "coord/request_keys.hpp"
#include "coord/sleep.hpp"
#include "coord/text_rules.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/json/array.hpp>

namespace corvella::coord::ops {

namespace asio = boost::asio;
namespace bj = boost::json;

namespace {

// How long a claimed install blocks another. After that a new one may be claimed, so an install
// that never finished does not block updates for good.
constexpr std::uint64_t kInstallGuardSecs = 180;

// A start of 0 means no install was claimed. Started at 1000, it still runs at 1179 (179 s) and no
// longer at 1180. If the clock was set back, say to 990, the elapsed time counts as 0 instead of
// wrapping round to a huge number.
bool install_running(std::uint64_t started, std::uint64_t now) {
  return started != 0 && (now > started ? now - started : 0) < kInstallGuardSecs;
}

bj::value version_or_null(const std::optional<UpdateOffer>& offer) {
  return offer ? bj::value(offer->version) : bj::value(nullptr);
}

// The offer is tested first, so a portable copy that is up to date gets the same words as an
// installed one.
std::string check_message(const std::string& current, const std::optional<UpdateOffer>& offer,
                          bool portable) {
  if (!offer) return "Corvella " + current + " — already the latest";
  if (portable)
    return "Corvella " + current + " — " + offer->version +
           " is available, but this is a portable copy: it cannot install it itself (download it from the "
           "Corvella page)";
  return "Corvella " + current + " — " + offer->version + " is available (`corvella update` installs it)";
}

// A refusal that also carries the versions. It returns an object, not a value, so the caller can
// add fields, as the busy check does.
bj::object refused_with(const std::string& current, const std::optional<UpdateOffer>& offer,
                        std::string error) {
  return bj::object{{"ok", false},
                    {"current", current},
                    {"available", version_or_null(offer)},
                    {"error", std::move(error)}};
}

// Expects at least one name. For "a" and "b" it says "panes that are mid-turn (a, b)"; for one
// name it uses the singular.
std::string busy_text(const std::vector<std::string>& busy) {
  std::string names;
  for (const auto& n : busy) names += (names.empty() ? "" : ", ") + n;
  return "not updating: the restart would cut off " +
         std::string(busy.size() == 1 ? "a pane that is" : "panes that are") + " mid-turn (" + names +
         "). Wait for them (`corvella wait <pane>`), or add --force to update anyway";
}

// The strings are taken by value because this runs detached and outlives the `update` call that
// started it. `st` and `env` are references and must last through the delay.
asio::awaitable<void> update_notice(CoordState& st, CoordEnv& env, std::string from, std::string to,
                                    std::string name) {
  co_await sleep_for(st.timings.update_notice);
  env.emit("coord-update",
           bj::object{{"from", std::move(from)}, {"to", std::move(to)}, {"name", std::move(name)}});
}

}  // namespace

// The order matters: the version check comes first, then the answers that need no install, then
// the guards, then the approval, and last the claim. Nothing is claimed before the person has
// agreed, so a refusal leaves no trace that would block a later try.
asio::awaitable<bj::value> update(const OpCall& c) {
  const bool check = get_flag(c.req, "check");
  const bool force = get_flag(c.req, "force");
  const auto caller = c.st.find_pane(c.from);
  if (caller && caller->kind == "peer")
    co_return refusal("a pane on a linked PC cannot update this PC's Corvella");
  // An unknown caller is not turned away here; it goes on with an empty name, which is what the
  // approval card and the notice receive.
  const std::string caller_name = caller ? caller->name : "";

  Updater& updater = c.env.updater();
  const bool portable = updater.portable();
  const std::string current = updater.current_version();
  const auto limit = c.st.timings.update_check;
  auto job = [&updater, limit] { return updater.check(limit); };
  auto checking = common::run_blocking(c.env.blocking_executor(), std::move(job));
  auto checked = co_await std::move(checking);
  // The job can fail to run, or the check inside it can fail. Lifting the inner error to the outer
  // level lets one test handle both, and after it the double dereference is valid.
  if (checked && !*checked) checked = std::unexpected(checked->error());
  if (!checked)
    co_return bj::object{
        {"ok", false}, {"current", current}, {"error", "could not check for an update: " + checked.error()}};
  const std::optional<UpdateOffer> offer = std::move(**checked);

  // `check` ends here, ahead of the guards, so it answers on a portable copy or during an install
  // too, and asks for no approval.
  if (check)
    co_return bj::object{{"ok", true},
                         {"current", current},
                         {"available", version_or_null(offer)},
                         {"portable", portable},
                         {"message", check_message(current, offer, portable)}};
  if (!offer)
    co_return bj::object{{"ok", true},
                         {"current", current},
                         {"available", nullptr},
                         {"installing", false},
                         {"message", "already the latest — Corvella " + current}};
  if (portable)
    co_return refused_with(
        current, offer,
        offer->version +
            " is available, but this Corvella is a portable copy and cannot install an update "
            "itself — the person has to download it from the Corvella page");
  constexpr std::string_view kAlready =
      "an update is already being installed — Corvella will restart on its own";
  // An early look that spares the person a pointless question. It does not reserve anything; the
  // claim after the approval decides.
  if (install_running(c.st.updateRequestedAt.load(), unix_now_secs()))
    co_return refused_with(current, offer, std::string(kAlready));

  if (!force) {
    // Copies the panes out, so the busy test below works on its own list, outside the callback.
    const auto panes = c.st.panes.with([](const auto& t) {
      std::vector<CoordPane> out;
      for (const auto& [id, p] : t) out.push_back(p);
      return out;
    });
    // Without a snapshot every pane counts as live, so a failed snapshot cannot hide a busy pane.
    // With one, only the panes it contains do.
    const auto live = c.env.snapshot_panes();
    const auto busy =
        busy_pane_names(panes, c.from, [&](const std::string& id) { return !live || live->contains(id); });
    if (!busy.empty()) {
      // The names go out twice: inside the error text for reading, and as a list in `busy` for
      // programs.
      bj::object r = refused_with(current, offer, busy_text(busy));
      r["busy"] = string_array(busy);
      co_return r;
    }
  }

  bj::object fields{{"op", "update"},
                    {"name", caller_name},
                    {"cwd", ""},
                    {"agent", ""},
                    {"text", clip_text(offer->notes)},
                    {"fromVer", current},
                    {"toVer", offer->version}};
  GateRequest gate{.key = "update"};
  const auto outcome = co_await request_approval(c.st, c.env, c.ctx, std::move(gate), std::move(fields));
  if (!outcome.allowed) co_return refused_with(current, offer, outcome.message);

  // Two approved installs may get here together: exactly one claims it.
  const std::uint64_t now = unix_now_secs();
  // Say two calls both read 0 and the first stores 5000. The second's exchange fails and puts 5000
  // into `seen`; the loop tests it again, finds an install 0 s old and refuses. The weak exchange
  // may also fail for no reason, in which case the loop just tries once more.
  std::uint64_t seen = c.st.updateRequestedAt.load();
  do {
    if (install_running(seen, now)) co_return refused_with(current, offer, std::string(kAlready));
  } while (!c.st.updateRequestedAt.compare_exchange_weak(seen, now));

  auto notice = update_notice(c.st, c.env, current, offer->version, caller_name);
  // Detached, so the answer below does not wait for the delay. The claim is already made at this
  // point, and other calls are refused while the notice is pending.
  asio::co_spawn(co_await asio::this_coro::executor, std::move(notice), asio::detached);
  co_return bj::object{
      {"ok", true},
      {"current", current},
      {"available", offer->version},
      {"installing", true},
      {"message", "installing Corvella " + current + " → " + offer->version +
                      "; Corvella will restart in a moment (this command's pane restarts with it) — "
                      "afterwards `corvella update --check` shows the version"}};
}

}  // namespace corvella::coord::ops
