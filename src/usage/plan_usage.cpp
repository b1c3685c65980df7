/*
 * Reads the subscription limits of the agents and turns them into JSON. For Claude, the token
 * comes from the credentials file below the home folder, one HTTPS request fetches the usage
 * answer, and parse_plan_window turns each of its two windows into a percentage and an optional
 * reset time. collect_agent_plans puts that result first and adds what codex_plan finds in the
 * session logs. The client keeps nothing but its options, so each call reads the credentials
 * again.
 */
#include "usage/plan_usage.hpp"

#include "common/file_read.hpp"
#include "common/http_client.hpp"
#include "common/json.hpp"
#include "common/rfc3339.hpp"
#include "platform/home.hpp"
#include "usage/timestamp.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace corvella::usage {

namespace {

// An absent window becomes JSON null, while a window without a reset time keeps its percentage and
// has only "resetsAtMs" null.
boost::json::value window_json(const std::optional<PlanWindow>& w) {
  if (!w) return nullptr;
  boost::json::value resets = nullptr;
  if (w->resets_at_ms) resets = *w->resets_at_ms;
  return boost::json::object{{"usedPercent", w->used_percent}, {"resetsAtMs", resets}};
}

std::optional<std::string> read_text(const std::filesystem::path& p) {
  // A credentials file holds a few tokens.
  constexpr std::size_t kCredentialsMaxBytes = 1u << 20;
  auto bytes = common::read_whole_file(p, kCredentialsMaxBytes);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

struct Credentials {
  std::string token;
  std::string plan;
};

// The OAuth token and plan of the Claude CLI; none when either file or
// token is unusable.
std::optional<Credentials> read_credentials(const std::filesystem::path& home) {
  const auto text = read_text(home / ".claude" / ".credentials.json");
  if (!text) return std::nullopt;
  auto doc = json::parse(*text);
  if (!doc || !doc->is_object()) return std::nullopt;
  const auto* oauth = doc->get_object().if_contains("claudeAiOauth");
  if (!oauth || !oauth->is_object()) return std::nullopt;
  const auto& o = oauth->get_object();
  const auto* token = o.if_contains("accessToken");
  if (!token || !token->is_string() || token->get_string().empty()) return std::nullopt;
  Credentials c;
  c.token = token->get_string();
  // The plan name is optional: without it the token is still returned and the plan stays empty.
  if (const auto* plan = o.if_contains("subscriptionType"); plan && plan->is_string())
    c.plan = plan->get_string();
  return c;
}

}  // namespace

boost::json::value to_json(const PlanUsage& p) {
  return boost::json::object{{"available", p.available},
                             {"plan", p.plan},
                             {"session", window_json(p.session)},
                             {"weekly", window_json(p.weekly)}};
}

boost::json::value to_json(const AgentPlan& p) {
  return boost::json::object{{"agent", p.agent},
                             {"plan", p.plan},
                             {"session", window_json(p.session)},
                             {"weekly", window_json(p.weekly)}};
}

std::optional<PlanWindow> parse_plan_window(const boost::json::value* v) {
  const auto* o = v ? v->if_object() : nullptr;
  if (!o) return std::nullopt;
  const boost::json::value* used = o->if_contains("utilization");
  // "utilization" wins when both keys hold numbers. If it is missing or not a number,
  // "used_percentage" is tried before the window is given up.
  if (!used || !used->is_number()) used = o->if_contains("used_percentage");
  if (!used || !used->is_number()) return std::nullopt;

  PlanWindow w;
  // Clamping keeps the field's 0..100 range: 104.2 becomes 100 and -3 becomes 0.
  w.used_percent = std::clamp(used->to_number<double>(), 0.0, 100.0);
  if (const auto* r = o->if_contains("resets_at")) {
    // The reset time may be an integer or RFC 3339 text. Anything else, including a number with a
    // fraction, leaves it empty, but the window is still returned with its percentage.
    if (const auto* i = r->if_int64()) {
      w.resets_at_ms = usage_ts_from_int(*i);
    } else if (const auto* s = r->if_string()) {
      if (auto at = common::parse_rfc3339(*s)) w.resets_at_ms = at->millis();
    }
  }
  return w;
}

PlanUsageClient::PlanUsageClient(Options options) : options_(std::move(options)) {}

PlanUsageClient default_plan_client() {
  PlanUsageClient::Options o;
  o.home = platform::home_dir();
  return PlanUsageClient(std::move(o));
}

std::expected<PlanUsage, std::string> PlanUsageClient::fetch_claude_plan_usage() const {
  if (options_.home.empty()) return std::unexpected("no home dir");
  auto creds = read_credentials(options_.home);
  // Having no usable credentials is not an error: the caller gets a default PlanUsage with
  // `available` false. A missing home folder, a failed request and an answer that is not JSON are
  // reported as errors instead.
  if (!creds) return PlanUsage{};

  http::Request get;
  get.url = fmt::format("https://{}/api/oauth/usage", options_.host);
  get.headers = {"Authorization: Bearer " + creds->token, "anthropic-beta: oauth-2025-04-20",
                 "User-Agent: claude-code/2.1.0"};
  get.ca_file = options_.ca_file;
  get.timeout_ms = options_.timeout_ms;
  auto body = http::fetch(get);
  if (!body) return std::unexpected("plan usage: " + body.error());

  auto doc = json::parse(*body);
  if (!doc) return std::unexpected("plan usage parse: Failed to read JSON: " + doc.error());
  PlanUsage out;
  out.available = true;
  out.plan = std::move(creds->plan);
  // An answer that is valid JSON but no object still counts as available, with both windows empty.
  if (const auto* o = doc->if_object()) {
    out.session = parse_plan_window(o->if_contains("five_hour"));
    out.weekly = parse_plan_window(o->if_contains("seven_day"));
  }
  return out;
}

std::vector<AgentPlan> PlanUsageClient::collect_agent_plans() const {
  std::vector<AgentPlan> out;
  // An error and an unavailable plan are treated alike here: Claude is left out, the error text is
  // dropped and Codex is still tried.
  if (auto claude = fetch_claude_plan_usage(); claude && claude->available)
    out.push_back({"claude", std::move(claude->plan), claude->session, claude->weekly});
  // With an empty home the path below would be the relative ".codex/sessions" and would be looked
  // up in the current working directory.
  if (options_.home.empty()) return out;
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  if (auto codex = codex_plan(options_.home / ".codex" / "sessions", now)) out.push_back(std::move(*codex));
  return out;
}

}  // namespace corvella::usage
