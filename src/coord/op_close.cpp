// close and broadcast: close one pane the caller may address, or type one
// text into every ready pane it may address whose name matches.

#include "common/unicode.hpp"
#include "coord/approval.hpp"
#include "coord/ops.hpp"
#include "coord/pane_typing.hpp"
#include "coord/request_keys.hpp"
#include "coord/text_rules.hpp"

#include <boost/json/array.hpp>

#include <re2/re2.h>

#include <algorithm>
#include <map>
#include <memory>

namespace corvella::coord::ops {

namespace asio = boost::asio;
namespace bj = boost::json;

namespace {

// Maps session id to name for the typing step; emplace keeps the first name if an id comes twice.
std::map<std::string, std::string> names_of(const std::vector<CoordPane>& panes) {
  std::map<std::string, std::string> out;
  for (const auto& p : panes) out.emplace(p.sessionId, p.name);
  return out;
}

}  // namespace

asio::awaitable<bj::value> close(const OpCall& c) {
  const auto pane = c.st.resolve_target(c.from, get_str_field(c.req, "target"), false);
  if (!pane) co_return refusal(pane.error());
  bj::object fields{{"op", "close"}, {"name", pane->name}, {"cwd", pane->cwd}, {"agent", ""}, {"text", ""}};
  // Keyed by session id rather than name, so two panes with the same name do not share a key.
  GateRequest gate{.key = "close:" + pane->sessionId};
  const auto outcome = co_await request_approval(c.st, c.env, c.ctx, std::move(gate), std::move(fields));
  if (!outcome.allowed) co_return refusal(outcome.message);
  // No answer from the window is awaited, so `closed` in the reply means that the close was asked
  // for.
  c.env.emit("coord-close", bj::object{{"sessionId", pane->sessionId}});
  co_return bj::object{{"ok", true}, {"closed", true}, {"name", pane->name}};
}

// The target list shrinks in three passes: panes not ready at the start, panes found showing a
// question, and panes no longer ready after the approval. Each pane dropped moves to `skipped`, so
// the reply accounts for every pane that matched.
asio::awaitable<bj::value> broadcast(const OpCall& c) {
  const std::string text = get_str_field(c.req, "text");
  if (common::trim_white_space(text).empty()) co_return refusal("broadcast needs text");
  const std::string to = get_str_field(c.req, "to");
  std::unique_ptr<RE2> filter;
  if (!to.empty()) {
    // Quiet keeps RE2 from logging a bad pattern, as the error goes back to the caller instead.
    // PartialMatch below is unanchored: "api" also selects "my-api-2", and an exact name needs
    // "^api$".
    filter = std::make_unique<RE2>(to, RE2::Quiet);
    if (!filter->ok()) co_return refusal("bad --to: " + filter->error());
  }

  std::vector<CoordPane> targets;
  std::vector<std::string> skipped;
  for (auto& p : c.st.addressable_panes(c.from)) {
    if (p.sessionId == c.from) continue;
    if (filter && !RE2::PartialMatch(p.name, *filter)) continue;
    // A pane whose readiness is unknown counts as not ready. Only the ready branch moves `p`, so
    // its name is still intact for `skipped`.
    if (c.st.pane_ready(p.sessionId).value_or(false))
      targets.push_back(std::move(p));
    else
      skipped.push_back(p.name);
  }
  if (targets.empty())
    co_return refusal("nothing to broadcast to — " +
                      (skipped.empty()
                           ? std::string("no pane matched")
                           : "none of " + std::to_string(skipped.size()) + " matching panes is ready"));

  // A lead's own helpers are a gate input like any other: their tie spares
  // the card, never the reading of their screens.
  const bool own_helpers = std::all_of(targets.begin(), targets.end(),
                                       [&](const CoordPane& p) { return c.st.leads(c.from, p.sessionId); });
  std::vector<std::string> ids;
  for (const auto& p : targets) ids.push_back(p.sessionId);
  TypingAsk ask;
  ask.panes = ids;
  ask.gate.key = "broadcast";
  ask.gate.tied = own_helpers;
  ask.card =
      bj::object{{"op", "broadcast"}, {"name", ""}, {"cwd", ""}, {"agent", ""}, {"text", clip_text(text)}};
  ask.names = names_of(targets);
  auto asked = co_await ask_to_type(c.st, c.env, c.ctx, std::move(ask));
  const auto set_aside = [&](const std::vector<std::string>& gone) {
    // The predicate also records the name, so a pane leaves `targets` and enters `skipped` in the
    // same step.
    std::erase_if(targets, [&](const CoordPane& p) {
      if (std::find(gone.begin(), gone.end(), p.sessionId) == gone.end()) return false;
      skipped.push_back(p.name);
      return true;
    });
  };
  // Runs before the leave is checked, so when every target shows a question the caller is told
  // that none is ready rather than given the leave's error.
  set_aside(asked.showing_question);
  if (targets.empty())
    co_return refusal("nothing to broadcast to — none of " + std::to_string(skipped.size()) +
                      " matching panes is ready");
  if (!asked.leave) co_return refusal(asked.leave.error());

  // A pane may have become busy while the person looked at the card.
  std::erase_if(targets, [&](const CoordPane& p) {
    if (c.st.pane_ready(p.sessionId).value_or(false)) return false;
    skipped.push_back(p.name);
    return true;
  });
  if (targets.empty())
    co_return refusal("nothing to broadcast to — every pane stopped being ready while the approval was open");

  std::vector<std::string> sent;
  std::vector<std::string> failed;
  for (const auto& p : targets) {
    // Panes are typed into one after another, and a pane that fails does not stop the rest.
    if (auto typed = co_await type_with_leave(c.st, c.env, c.ctx, *asked.leave, p.sessionId, text); !typed) {
      (typed.error().why == NotTyped::failed ? failed : skipped).push_back(p.name);
      continue;
    }
    c.st.remember_prompt(c.from, p.sessionId, text);
    sent.push_back(p.name);
  }
  // `ok` is true even if `sent` is empty because typing reached no pane, so a caller has to read
  // the three lists.
  co_return bj::object{{"ok", true},
                       {"sent", string_array(sent)},
                       {"skipped", string_array(skipped)},
                       {"failed", string_array(failed)}};
}

}  // namespace corvella::coord::ops
