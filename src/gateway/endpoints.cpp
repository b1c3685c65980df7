// The coordination endpoints: tabs, read, prompt, wait, result and ask, and
// the helpers the chat-shaped endpoints share with them.

#include "gateway/endpoints.hpp"

#include "common/json.hpp"
#include "common/unicode.hpp"
#include "coord/dispatch.hpp"
#include "coord/request_keys.hpp"

#include <algorithm>
#include <array>
#include <charconv>

namespace corvella::gateway {

namespace asio = boost::asio;
namespace bj = boost::json;

namespace {

// Matches a request's path and method against a fixed table and turns it into one JSON
// coordination request, named by its "op" key, which run_as_gateway sends under the gateway's
// origin. A missing required field is answered 400 before coordination is asked. The JSON reply is
// then either reshaped into a 200 body or handed to coord_error_status, which picks the HTTP
// status from the wording of the error. The prompt and ask routes also record whether the text
// reached the tab, and do so before testing for success, so a failed reply can carry that mark
// too.
constexpr std::string_view kInvalid = "invalid_request_error";
// Two hours. The bound also keeps the later step to milliseconds small: 7200 * 1000 = 7,200,000.
constexpr std::uint64_t kMaxSeconds = 7200;

RouteReply bad_request(std::string_view message) {
  return error_reply(400, message, kInvalid);
}

// A missing key, a value that is no object and a field that is no boolean all read as false; the
// string "true" or the number 1 does not count.
bool flag_field(const bj::value& v, std::string_view key) {
  const bj::object* o = v.if_object();
  const bj::value* f = o ? o->if_contains(key) : nullptr;
  return f && f->is_bool() && f->get_bool();
}

std::string reply_text(const bj::value& reply, std::string_view key) {
  const bj::object* o = reply.if_object();
  return o ? text_field(*o, key) : std::string();
}

// The reply's text unchanged (answers and screens keep their spaces).
std::string raw_text(const bj::value& reply, std::string_view key) {
  return coord::get_str_field(reply, key);
}

// A parameter holding only white space comes back empty, so the routes treat it like a missing
// one.
std::string query_param(const GatewayRequest& req, const std::string& name) {
  auto it = req.query.find(name);
  return it == req.query.end() ? std::string() : std::string(common::trim_white_space(it->second));
}

// The message without the tab's name that coordination quotes at its start,
// so that a tab called "build timed out" cannot decide the status.
std::string_view without_leading_name(std::string_view message) {
  if (!message.starts_with('\'')) return message;
  // Example: "'build timed out' refused the text" becomes "refused the text", so the status is 403
  // and not 504. Without a closing quote followed by a space the message is kept whole. The result
  // is a view into the argument, which must outlive it.
  const auto close = message.find("' ", 1);
  return close == std::string_view::npos ? message : message.substr(close + 2);
}

// `contained` must be written in lower case, because coord_error_status lowers the message before
// it searches.
struct StatusRule {
  std::string_view contained;
  std::uint16_t status;
  std::string_view type;
};

// The first row found in the message wins, so order matters: a text with both "timed out" and "not
// ready" gives 504, not 409. Keep the array size equal to the number of rows; a spare entry would
// hold an empty text, which is found in every message, and would answer status 0.
constexpr std::array<StatusRule, 14> kStatusRules{{
    {"coordination is off", 503, "unavailable"},
    {"no such pane", 404, "not_found"},
    {"pane closed", 404, "not_found"},
    {"ambiguous", 400, "invalid_request_error"},
    {"fits more than one", 400, "invalid_request_error"},
    {"unknown state", 400, "invalid_request_error"},
    {"timed out", 504, "timeout"},
    {"went unanswered", 504, "timeout"},
    {"not ready", 409, "busy"},
    {"has not answered", 409, "busy"},
    {"not seen starting", 409, "busy"},
    {"refused", 403, "refused"},
    {"reserved", 403, "refused"},
    {"not available over", 403, "refused"},
}};

asio::awaitable<RouteReply> route_read(RouteEnv& r, const GatewayRequest& req) {
  const std::string tab = query_param(req, "tab");
  if (tab.empty()) co_return bad_request("`tab` is required");
  // A bad `lines` is not an error. The whole text must be a number that fits: "120" gives 120,
  // while "12x", "-5" and a number beyond 64 bits keep the default of 60. The clamp then turns 0
  // into 1 and 9000 into 5000.
  std::uint64_t lines = 60;
  const std::string given = query_param(req, "lines");
  std::uint64_t parsed = 0;
  const auto [end, ec] = std::from_chars(given.data(), given.data() + given.size(), parsed);
  if (!given.empty() && ec == std::errc() && end == given.data() + given.size()) lines = parsed;
  lines = std::clamp<std::uint64_t>(lines, 1, 5000);
  bj::object request{{"op", "read"}, {"target", tab}, {"tail", lines}};
  const bj::value reply = co_await run_as_gateway(r, std::move(request));
  if (!coord::reply_ok(reply)) co_return coord_error_status(reply);
  co_return RouteReply{200, bj::object{{"ok", true},
                                       {"tab", reply_text(reply, "name")},
                                       {"state", reply_text(reply, "state")},
                                       {"output", raw_text(reply, "output")}}};
}

asio::awaitable<RouteReply> route_prompt(RouteEnv& r, const GatewayRequest& req, NoRetryFlag& no_retry) {
  auto body = parse_json_body(req);
  if (!body) co_return body.error();
  std::string when = text_field(*body, "when");
  if (when.empty()) when = "now";
  // Compared exactly, so "Ready" is a 400. A missing, blank or non-string `when` has already
  // become "now".
  if (when != "now" && when != "ready" && when != "done")
    co_return bad_request("`when` is one of: now, ready, done");
  const std::string tab = text_field(*body, "tab");
  const std::string text = text_field(*body, "text");
  if (tab.empty() || text.empty()) co_return bad_request("`tab` and `text` are required");
  bj::object request{{"op", "prompt"}, {"target", tab}, {"text", text}, {"when", when}};
  const bj::value reply = co_await run_as_gateway(r, std::move(request));
  // Stored ahead of the error return, since a prompt can fail after its text was typed. The
  // connection reads the flag once the route has ended and passes it on with the response.
  no_retry.store(delivered(reply));
  if (!coord::reply_ok(reply)) co_return coord_error_status(reply);
  co_return RouteReply{200, bj::object{{"ok", true},
                                       {"tab", reply_text(reply, "name")},
                                       {"stage", reply_text(reply, "stage")},
                                       {"queued", flag_field(reply, "queued")}}};
}

asio::awaitable<RouteReply> route_wait(RouteEnv& r, const GatewayRequest& req) {
  auto body = parse_json_body(req);
  if (!body) co_return body.error();
  const std::string tab = text_field(*body, "tab");
  if (tab.empty()) co_return bad_request("`tab` is required");
  // The state is passed on unchecked; an error reply containing "unknown state" becomes a 400
  // through kStatusRules.
  std::string state = text_field(*body, "state");
  if (state.empty()) state = "done";
  const std::uint64_t seconds = parse_timeout_query(*body, 600);
  bj::object request{{"op", "wait"}, {"target", tab}, {"state", state}, {"timeoutMs", seconds * 1000}};
  const bj::value reply = co_await run_as_gateway(r, std::move(request));
  if (!coord::reply_ok(reply)) co_return coord_error_status(reply);
  co_return RouteReply{200, bj::object{{"ok", true}, {"state", reply_text(reply, "state")}}};
}

asio::awaitable<RouteReply> route_result(RouteEnv& r, const GatewayRequest& req) {
  const std::string tab = query_param(req, "tab");
  if (tab.empty()) co_return bad_request("`tab` is required");
  const std::string since = query_param(req, "sincePrompt");
  // These three spellings only, in this case; "TRUE" or a missing parameter means false.
  const bool since_prompt = since == "true" || since == "yes" || since == "1";
  bj::object request{{"op", "result"}, {"target", tab}, {"sincePrompt", since_prompt}};
  const bj::value reply = co_await run_as_gateway(r, std::move(request));
  if (!coord::reply_ok(reply)) co_return coord_error_status(reply);
  co_return RouteReply{200, bj::object{{"ok", true},
                                       {"tab", reply_text(reply, "name")},
                                       {"answer", raw_text(reply, "text")},
                                       {"state", reply_text(reply, "state")},
                                       {"partial", flag_field(reply, "partial")}}};
}

asio::awaitable<RouteReply> route_ask(RouteEnv& r, const GatewayRequest& req, NoRetryFlag& no_retry) {
  auto body = parse_json_body(req);
  if (!body) co_return body.error();
  const std::string tab = text_field(*body, "tab");
  const std::string task = text_field(*body, "task");
  const std::uint64_t seconds = parse_timeout_query(*body, 1800);
  if (tab.empty()) co_return bad_request("`tab` is required");
  if (task.empty()) co_return bad_request("`task` is empty");
  // gateway_ask sets the no-retry flag and has its error already shaped as a reply, so only the
  // success body is built here.
  auto answer = co_await gateway_ask(r, tab, task, seconds, no_retry);
  if (!answer) co_return answer.error();
  co_return RouteReply{
      200,
      bj::object{
          {"ok", true}, {"tab", answer->name}, {"answer", answer->answer}, {"partial", answer->partial}}};
}

asio::awaitable<RouteReply> route_tabs(RouteEnv& r) {
  auto tabs = co_await gateway_tabs(r);
  if (!tabs) co_return tabs.error();
  // The body is a bare array, without the "ok" key the other replies in this file carry on
  // success.
  bj::array out;
  for (const auto& t : *tabs)
    out.push_back(bj::object{
        {"name", t.name}, {"id", t.id}, {"agent", t.agent}, {"state", t.state}, {"where", t.where}});
  co_return RouteReply{200, std::move(out)};
}

// A new value needs a row in kRoutes and a case in gateway_route; without the case the switch
// falls through to the loop and the request ends as 405.
enum class Route : std::uint8_t { tabs, read, prompt, wait, result, ask, models, chat };

struct RouteRow {
  std::string_view method;
  std::string_view path;
  Route route;
};

// Paths are written without a trailing slash, because gateway_route strips those before comparing.
// The array size must match the rows here as well: a spare entry would have an empty path, which
// is what "/" is reduced to, and would turn its 404 into a 405.
constexpr std::array<RouteRow, 8> kRoutes{{
    {"GET", "/v1/tabs", Route::tabs},
    {"GET", "/v1/read", Route::read},
    {"POST", "/v1/prompt", Route::prompt},
    {"POST", "/v1/wait", Route::wait},
    {"GET", "/v1/result", Route::result},
    {"POST", "/v1/ask", Route::ask},
    {"GET", "/v1/models", Route::models},
    {"POST", "/v1/chat/completions", Route::chat},
}};

}  // namespace

// A value of another type reads like a missing key, so a number sent as `tab` is reported as
// required.
std::string text_field(const bj::object& o, std::string_view key) {
  const bj::value* v = o.if_contains(key);
  if (!v || !v->is_string()) return {};
  return std::string(common::trim_white_space(std::string_view(v->get_string())));
}

asio::awaitable<bj::value> run_as_gateway(RouteEnv& r, bj::object request,
                                          std::optional<std::uint64_t> budget_seconds) {
  // Set last, so it replaces any "from" already in the request.
  request["from"] = coord::kGatewayCaller;
  // The requester is the one the connection's hang-up watch holds, which ties this request to the
  // HTTP client that sent it.
  co_return co_await coord::handle_coord_request(r.st, r.env, bj::value(std::move(request)), budget_seconds,
                                                 true, r.requester);
}

RouteReply coord_error_status(const bj::value& reply) {
  const bj::object* o = reply.if_object();
  const bj::value* e = o ? o->if_contains("error") : nullptr;
  // An error that is missing or not a string becomes "failed", which fits no rule and so ends as
  // 502 "agent_error".
  const std::string message = e && e->is_string() ? std::string(e->get_string()) : std::string("failed");
  // Only this copy is shortened and lowered for matching; the client gets the message in full.
  // "'api' is Not Ready" is searched as "is not ready" and gives 409 "busy".
  std::string lower(without_leading_name(message));
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::uint16_t status = 502;
  std::string_view type = "agent_error";
  for (const auto& rule : kStatusRules) {
    if (lower.find(rule.contained) != std::string::npos) {
      status = rule.status;
      type = rule.type;
      break;
    }
  }
  bj::value body = gateway_error_json(message, type);
  // The stage goes inside the "error" object, so this relies on gateway_error_json returning an
  // object with such a member.
  if (const std::string stage = o ? coord::get_str_field(*o, "stage") : ""; !stage.empty())
    body.as_object()["error"].as_object()["stage"] = stage;
  return RouteReply{status, std::move(body)};
}

bool delivered(const bj::value& reply) {
  // Success or a true "typed" is enough. Otherwise the stage decides, by exact match: a failed
  // reply at stage "wait" counts as delivered, one with no stage does not.
  if (coord::reply_ok(reply) || flag_field(reply, "typed")) return true;
  const bj::object* o = reply.if_object();
  const bj::value* stage = o ? o->if_contains("stage") : nullptr;
  if (!stage || !stage->is_string()) return false;
  const std::string_view s = stage->get_string();
  for (std::string_view d : {"wait", "typed", "queued", "result", "started", "submitted"})
    if (s == d) return true;
  return false;
}

std::expected<bj::object, RouteReply> parse_json_body(const GatewayRequest& req) {
  auto parsed = json::parse(req.body);
  if (!parsed) return std::unexpected(bad_request("invalid JSON: " + parsed.error()));
  if (!parsed->is_object()) return std::unexpected(bad_request("the body must be a JSON object"));
  return std::move(parsed->as_object());
}

std::uint64_t parse_timeout_query(const bj::object& body, std::uint64_t default_secs) {
  std::uint64_t secs = default_secs;
  // Only a usable count replaces the default, and the clamp applies to both: 0 becomes 1 and 10000
  // becomes 7200.
  if (const auto given = coord::get_count(body.if_contains("timeoutSec"))) secs = *given;
  return std::clamp<std::uint64_t>(secs, 1, kMaxSeconds);
}

asio::awaitable<std::expected<std::vector<Tab>, RouteReply>> gateway_tabs(RouteEnv& r) {
  bj::object request{{"op", "list"}};
  const bj::value reply = co_await run_as_gateway(r, std::move(request));
  if (!coord::reply_ok(reply)) co_return std::unexpected(coord_error_status(reply));
  std::vector<Tab> tabs;
  const bj::value* panes = reply.as_object().if_contains("panes");
  // A successful reply without a "panes" array means no tabs, not an error.
  if (!panes || !panes->is_array()) co_return tabs;
  for (const auto& p : panes->get_array()) {
    // Stands in for an entry that is no object, which still yields a Tab, with all its fields
    // empty.
    const bj::object empty;
    const bj::object& o = p.is_object() ? p.get_object() : empty;
    std::string agent;
    // `agent` stays empty for a pane without one; an agent of no stated kind is listed as plain
    // "agent".
    if (flag_field(p, "agent")) {
      agent = text_field(o, "agentKind");
      if (agent.empty()) agent = "agent";
    }
    tabs.push_back(Tab{text_field(o, "name"), text_field(o, "sessionId"), std::move(agent),
                       text_field(o, "state"), text_field(o, "on")});
  }
  co_return tabs;
}

asio::awaitable<std::expected<AskAnswer, RouteReply>> gateway_ask(RouteEnv& r, const std::string& tab,
                                                                  const std::string& task,
                                                                  std::uint64_t seconds,
                                                                  NoRetryFlag& no_retry) {
  // The same limit goes in twice: as timeoutMs in the request and, below, as the budget in
  // seconds.
  bj::object request{{"op", "ask"}, {"target", tab}, {"text", task}, {"timeoutMs", seconds * 1000}};
  // The limit covers the whole ask: a tab with no agent in it is waited for
  // no longer than the caller allowed, not the ready wait's own minutes.
  const bj::value reply = co_await run_as_gateway(r, std::move(request), seconds);
  // Also set when the ask fails, for instance after a timeout at stage "submitted", so that the
  // caller does not send the task twice.
  no_retry.store(delivered(reply));
  if (!coord::reply_ok(reply)) co_return std::unexpected(coord_error_status(reply));
  co_return AskAnswer{reply_text(reply, "name"), raw_text(reply, "text"), flag_field(reply, "partial")};
}

asio::awaitable<RouteReply> gateway_route(RouteEnv& r, const GatewayRequest& req, NoRetryFlag& no_retry) {
  // A view into req.path, which is left unchanged. "/v1/tabs//" matches "/v1/tabs", and "/"
  // becomes empty and ends as 404.
  std::string_view path = req.path;
  while (path.ends_with('/')) path.remove_suffix(1);
  bool known = false;
  for (const auto& row : kRoutes) {
    if (row.path != path) continue;
    known = true;
    // The search goes on after a wrong method, so one path may have several rows; 405 is decided
    // only when all have been tried.
    if (row.method != req.method) continue;
    switch (row.route) {
      case Route::tabs:
        co_return co_await route_tabs(r);
      case Route::read:
        co_return co_await route_read(r, req);
      case Route::prompt:
        co_return co_await route_prompt(r, req, no_retry);
      case Route::wait:
        co_return co_await route_wait(r, req);
      case Route::result:
        co_return co_await route_result(r, req);
      case Route::ask:
        co_return co_await route_ask(r, req, no_retry);
      case Route::models:
        co_return co_await route_models(r);
      case Route::chat:
        co_return co_await route_chat_completions(r, req, no_retry);
    }
  }
  if (known) co_return error_reply(405, "method not allowed", kInvalid);
  co_return error_reply(404, "no such endpoint", "not_found");
}

}  // namespace corvella::gateway
