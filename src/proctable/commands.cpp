// The front-end commands over the process table. Both run their work on a
// blocking worker. A detection that could not run answers an error rather
// than `{}`: an empty object reads as "no agent anywhere", and the page
// would clear every pane's agent on a passing failure.

#include "commands/registry.hpp"
#include "common/blocking.hpp"
#include "proctable/proctable.hpp"
#include "proctable/snapshot.hpp"

#include <boost/json/array.hpp>

namespace corvella::proctable {

namespace bj = boost::json;
namespace asio = boost::asio;
using commands::Call;
using commands::Result;

namespace {

bj::object session_json(const PaneAgentSession& s) {
  bj::array args;
  for (const auto& a : s.agent.args) args.emplace_back(a);
  bj::object o;
  o["agent"] = agent_kind_name(s.agent.agent);
  o["args"] = std::move(args);
  o["cwd"] = s.agent.cwd ? bj::value(*s.agent.cwd) : bj::value(nullptr);
  o["startedMs"] = s.agent.startedMs;
  o["sessionId"] = s.sessionId ? bj::value(*s.sessionId) : bj::value(nullptr);
  return o;
}

asio::awaitable<Result> pane_agents(std::shared_ptr<ProcServices> s, std::vector<std::string> ids) {
  co_await s->discovery->discover_daemon_shells(ids);
  // A named job (see run_blocking).
  auto detect = [s, ids] { return detect_pane_agent_kinds(*s->table, *s->pids, ids); };
  auto job = co_await common::run_blocking(s->blocking, std::move(detect));
  if (!job) co_return std::unexpected("agent detection failed: " + job.error());
  if (!*job) co_return std::unexpected(job->error());
  bj::object out;
  for (const auto& [id, kind] : **job) out[id] = agent_kind_name(kind);
  co_return out;
}

asio::awaitable<Result> pane_agent_sessions(std::shared_ptr<ProcServices> s, std::vector<std::string> ids) {
  auto attribute = [s, ids] { return attribute_agent_sessions_checked(*s->table, *s->pids, s->home(), ids); };
  auto job = co_await common::run_blocking(s->blocking, std::move(attribute));
  if (!job) co_return std::unexpected("agent attribution failed: " + job.error());
  if (!*job) co_return std::unexpected(job->error());
  bj::object out;
  for (const auto& [id, session] : **job) out[id] = session_json(session);
  co_return out;
}

}  // namespace

void register_commands(commands::Registry& registry, std::shared_ptr<ProcServices> services) {
  registry.add_async("pane_agents",
                     [services](const Call& c) { return pane_agents(services, c.args.texts("sessionIds")); });
  registry.add_async("pane_agent_sessions", [services](const Call& c) {
    return pane_agent_sessions(services, c.args.texts("sessionIds"));
  });
}

}  // namespace corvella::proctable
