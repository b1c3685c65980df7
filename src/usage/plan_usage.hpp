#pragma once
// How much of the subscriptions' rolling limits is used: Claude's from the
// vendor's OAuth usage endpoint, Codex's from its own session logs.

#include <boost/json/value.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvella::usage {

struct PlanWindow {
  double used_percent = 0;  // 0..100
  std::optional<std::int64_t> resets_at_ms;
};

struct PlanUsage {
  bool available = false;  // a token was found and the endpoint answered JSON
  std::string plan;
  std::optional<PlanWindow> session;  // five hours
  std::optional<PlanWindow> weekly;   // seven days
};

struct AgentPlan {
  std::string agent;  // "claude" or "codex"
  std::string plan;
  std::optional<PlanWindow> session;
  std::optional<PlanWindow> weekly;
};

boost::json::value to_json(const PlanUsage& p);
boost::json::value to_json(const AgentPlan& p);

// One window of the usage answer; none when the value is missing, no
// object, or has no numeric percentage.
std::optional<PlanWindow> parse_plan_window(const boost::json::value* v);

inline constexpr const char* kClaudeApiHost = "api.anthropic.com";

class PlanUsageClient {
 public:
  struct Options {
    std::filesystem::path home;  // the user's home; empty when there is none
    std::string host = kClaudeApiHost;
    std::string ca_file;  // empty: the system's certificate store
    long timeout_ms = 10'000;
  };

  explicit PlanUsageClient(Options options);

  // Blocking; one HTTPS request. The access token is read from the Claude
  // credentials file, sent only to the endpoint and never put in a message.
  std::expected<PlanUsage, std::string> fetch_claude_plan_usage() const;

  // Claude's windows (when available), then Codex's newest current ones.
  std::vector<AgentPlan> collect_agent_plans() const;

 private:
  Options options_;
};

// The program's client: the user's home, the vendor's host.
PlanUsageClient default_plan_client();

// The newest rate-limit record of the Codex session logs below `sessions`
// that still describes a current window (tests).
std::optional<AgentPlan> codex_plan(const std::filesystem::path& sessions, std::int64_t now_ms);

}  // namespace corvella::usage
