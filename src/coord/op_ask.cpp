// ask: prompt a pane when it is ready, wait until its turn is done, and
// answer what it said; the three steps run as requests of their own, so
// each passes the front checks and the approval gate.

#include "coord/ops.hpp"
#include "coord/request_keys.hpp"
#include "coord/text_rules.hpp"

namespace corvella::coord::ops {

namespace bj = boost::json;

boost::asio::awaitable<bj::value> ask(const OpCall& c) {
  const std::uint64_t timeout_ms = get_count_field(c.req, "timeoutMs").value_or(1800000);
  bj::object base = c.req;
  std::string target_session;
  if (auto pane = c.st.resolve_target(c.from, get_str_field(c.req, "target"), true)) {
    target_session = pane->sessionId;
    base["target"] = target_session;
  }

  bj::object prompt = op_request(base, "prompt");
  prompt["when"] = "ready";
  bj::value prompted = co_await dispatch_coord_op(c.st, c.env, c.ctx, prompt);
  if (!reply_ok(prompted)) {
    bj::object out = prompted.is_object() ? prompted.get_object() : refusal("");
    if (get_str_field(out, "stage") == "typed") out["typed"] = true;
    out["stage"] = "prompt";
    co_return out;
  }

  // The chief's board shows the task as out from now on: the answer may take
  // the whole turn, and the work is under way all that time.
  if (c.ctx.caller_is_chief && !target_session.empty())
    c.env.emit("chief-assigned",
               bj::object{{"sessionId", target_session}, {"text", clip_text(get_str_field(c.req, "text"))}});

  const std::string name = get_str_field(prompted, "name");
  bj::object wait = op_request(base, "wait");
  wait["state"] = "done";
  wait["timeoutMs"] = timeout_ms;
  const bj::value waited = co_await dispatch_coord_op(c.st, c.env, c.ctx, wait);
  if (!reply_ok(waited)) {
    std::string why = get_str_field(waited, "error");
    if (why.empty()) why = "no answer";
    co_return bj::object{
        {"ok", false},
        {"stage", "wait"},
        {"name", name},
        {"error", "the task reached '" + name + "', but " + why + " — do not ask again; `corvella wait \"" +
                      name + "\"` and then `corvella result \"" + name + "\" --since-prompt`"}};
  }

  bj::object result = op_request(base, "result");
  result["sincePrompt"] = true;
  bj::value answered = co_await dispatch_coord_op(c.st, c.env, c.ctx, result);
  bj::object out = answered.is_object() ? answered.get_object() : refusal("");
  out["stage"] = "result";
  co_return out;
}

}  // namespace corvella::coord::ops
