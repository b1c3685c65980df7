// close and broadcast: close one pane the caller may address, or type one
// text into every ready pane it may address whose name matches.

#include "common/unicode.hpp"
#include "coord/approval.hpp"
#include "coord/ops.hpp"
#include "coord/prompt_typing.hpp"
#include "coord/request_keys.hpp"
#include "coord/text_rules.hpp"

#include <boost/json/array.hpp>

#include <re2/re2.h>

#include <memory>

namespace corvella::coord::ops {

namespace asio = boost::asio;
namespace bj = boost::json;

namespace {

std::string joined(const std::vector<CoordPane>& panes) {
  std::string out;
  for (const auto& p : panes) {
    if (!out.empty()) out += ", ";
    out += p.name;
  }
  return out;
}

}  // namespace

asio::awaitable<bj::value> close(const OpCall& c) {
  const auto pane = c.st.resolve_target(c.from, get_str_field(c.req, "target"), false);
  if (!pane) co_return refusal(pane.error());
  bj::object fields{{"op", "close"}, {"name", pane->name}, {"cwd", pane->cwd}, {"agent", ""}, {"text", ""}};
  GateRequest gate{.key = "close:" + pane->sessionId};
  const auto outcome = co_await request_approval(c.st, c.env, c.ctx, std::move(gate), std::move(fields));
  if (!outcome.allowed) co_return refusal(outcome.message);
  c.env.emit("coord-close", bj::object{{"sessionId", pane->sessionId}});
  co_return bj::object{{"ok", true}, {"closed", true}, {"name", pane->name}};
}

asio::awaitable<bj::value> broadcast(const OpCall& c) {
  const std::string text = get_str_field(c.req, "text");
  if (common::trim_white_space(text).empty()) co_return refusal("broadcast needs text");
  const std::string to = get_str_field(c.req, "to");
  std::unique_ptr<RE2> filter;
  if (!to.empty()) {
    filter = std::make_unique<RE2>(to, RE2::Quiet);
    if (!filter->ok()) co_return refusal("bad --to: " + filter->error());
  }

  std::vector<CoordPane> targets;
  std::vector<std::string> skipped;
  for (auto& p : c.st.addressable_panes(c.from)) {
    if (p.sessionId == c.from) continue;
    if (filter && !RE2::PartialMatch(p.name, *filter)) continue;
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

  const bool own_helpers = std::all_of(targets.begin(), targets.end(),
                                       [&](const CoordPane& p) { return c.st.leads(c.from, p.sessionId); });
  if (!own_helpers) {
    bj::object fields{{"op", "broadcast"},
                      {"name", joined(targets)},
                      {"cwd", ""},
                      {"agent", ""},
                      {"text", clip_text(text)}};
    GateRequest gate{.key = "broadcast"};
    const auto outcome = co_await request_approval(c.st, c.env, c.ctx, std::move(gate), std::move(fields));
    if (!outcome.allowed) co_return refusal(outcome.message);
  }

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
    if (auto typed = co_await type_prompt(c.st, c.env, p.sessionId, text); !typed) {
      failed.push_back(p.name);
      continue;
    }
    c.st.remember_prompt(c.from, p.sessionId, text);
    sent.push_back(p.name);
  }
  co_return bj::object{{"ok", true},
                       {"sent", string_array(sent)},
                       {"skipped", string_array(skipped)},
                       {"failed", string_array(failed)}};
}

}  // namespace corvella::coord::ops
