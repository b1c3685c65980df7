/*
 * Assembles the shared set of process services and adapts it to the interface through which agent
 * code asks about panes. make_proc_services fills one ProcServices, putting defaults where the
 * source, home or daemon options are empty. pane_process_services wraps that object, and the
 * wrapper forwards each question to the free functions with the same table and pids that the
 * daemon discovery was given.
 */
#include "platform/home.hpp"
#include "proctable/pane_report.hpp"
#include "proctable/proc_fs.hpp"
#include "proctable/proctable.hpp"

namespace corvella::proctable {

namespace {

class ProcPaneServices final : public agents::PaneProcessServices {
 public:
  explicit ProcPaneServices(std::shared_ptr<ProcServices> s) : s_(std::move(s)) {}

  boost::json::object pane_agents_answer(const std::string& pane_id) override {
    return proctable::pane_agents_answer(*s_->table, *s_->pids, pane_id);
  }

  std::map<std::string, agents::AgentAttribution> attribute_agent_sessions(
      std::span<const std::string> pane_ids) override {
    std::map<std::string, agents::AgentAttribution> out;
    // The kind is turned into its name and the agent's pid is not passed on. The home folder is
    // looked up anew at each call.
    for (auto& [pane, s] : proctable::attribute_agent_sessions(*s_->table, *s_->pids, s_->home(), pane_ids)) {
      out.emplace(pane, agents::AgentAttribution{.agent = std::string(agent_kind_name(s.agent.agent)),
                                                 .args = s.agent.args,
                                                 .cwd = s.agent.cwd,
                                                 .startedMs = s.agent.startedMs,
                                                 .sessionId = s.sessionId});
    }
    return out;
  }

 private:
  std::shared_ptr<ProcServices> s_;
};

}  // namespace

std::shared_ptr<ProcServices> make_proc_services(std::shared_ptr<panes::PanePids> pids,
                                                 boost::asio::any_io_executor blocking,
                                                 ProcServicesOptions options) {
  auto s = std::make_shared<ProcServices>();
  s->table =
      std::make_shared<ProcTable>(options.source ? options.source : make_proc_fs_source(), options.clock);
  s->pids = std::move(pids);
  // Copied, not moved: the same executor is moved into the discovery below.
  s->blocking = blocking;
  s->home =
      options.home ? std::move(options.home) : std::function<std::filesystem::path()>(platform::home_dir);
  auto daemon = options.daemon ? options.daemon : std::make_shared<NoDaemon>();
  // Must come after table and pids are set, since the discovery takes both from the struct.
  s->discovery = std::make_shared<DaemonDiscovery>(s->table, s->pids, std::move(daemon), std::move(blocking));
  return s;
}

std::shared_ptr<agents::PaneProcessServices> pane_process_services(std::shared_ptr<ProcServices> services) {
  return std::make_shared<ProcPaneServices>(std::move(services));
}

}  // namespace corvella::proctable
