#include "coord/desktop_env.hpp"

#include "agents/diagnose.hpp"
#include "commands/events.hpp"
#include "common/sorted_json.hpp"
#include "config/store.hpp"
#include "platform/home.hpp"

namespace corvella::coord {

namespace {

class DesktopEnv final : public CoordEnv {
 public:
  explicit DesktopEnv(DesktopEnvDeps d) : d_(std::move(d)) {
    if (!d_.processes) d_.processes = std::make_shared<agents::NullPaneProcessServices>();
    if (!d_.home) d_.home = [] { return platform::home_dir(); };
  }

  void emit(std::string_view event, const boost::json::value& payload) override {
    d_.events.emit(event, json::to_sorted_string(payload));
  }

  std::optional<std::set<std::string>> snapshot_panes() override {
    if (!d_.panes.manager) return std::nullopt;
    return d_.panes.manager->pane_ids();
  }

  std::expected<void, std::string> send_input(const std::string& id, std::string bytes) override {
    if (!d_.panes.manager) return std::unexpected(std::string("no such session"));
    return d_.panes.manager->send_input(id, std::move(bytes));
  }

  std::optional<std::chrono::steady_clock::duration> input_unanswered_for(const std::string& id) override {
    if (!d_.panes.road) return std::nullopt;
    return d_.panes.road->pending().input_unanswered_for(id);
  }

  std::optional<panes::OutputSince> pane_output_since(const std::string& id, std::uint64_t since) override {
    if (!d_.panes.road) return std::nullopt;
    return d_.panes.road->tails().pane_output_since(id, since);
  }

  std::optional<std::string> pane_tail_text(const std::string& id, std::uint64_t max_bytes) override {
    if (!d_.panes.road) return std::nullopt;
    return d_.panes.road->tails().pane_tail_text(id, max_bytes);
  }

  std::uint64_t pane_output_total(const std::string& id) override {
    return d_.panes.road ? d_.panes.road->tails().pane_output_total(id) : 0;
  }

  void set_pane_pid(const std::string& id, std::uint32_t pid) override {
    if (d_.panes.pids) d_.panes.pids->set_pane_pid(id, pid);
  }

  std::expected<StoreView, std::string> read_store() override {
    auto config = config::read_store_file();
    if (!config) return std::unexpected(config.error());
    StoreView view;
    for (const auto& s : config->servers) view.servers.push_back({s.id, s.name, s.coord_allowed});
    for (const auto& p : config->projects) view.projects.push_back({p.path, p.coord});
    return view;
  }

  boost::json::object diagnose_agent_session(const std::string& id) override {
    return agents::diagnose_agent_session(*d_.processes, d_.home(), id);
  }

  std::map<std::string, agents::AgentAttribution> attribute_agent_sessions(
      std::span<const std::string> ids) override {
    return d_.processes->attribute_agent_sessions(ids);
  }

  ReplyRead reply_since_prompt(const agents::SincePromptRequest& request) override {
    return agents::since_prompt_reply(d_.home(), request);
  }

  std::optional<ReplyRead> read_remote_transcript(const std::string&, const std::string&, const std::string&,
                                                  const std::string&,
                                                  const std::optional<std::string>&) override {
    // SSH connections are not shared with coordination in this build, so
    // no saved server ever has a live connection here.
    return std::nullopt;
  }

  boost::asio::any_io_executor blocking_executor() override { return d_.blocking; }

  std::vector<std::string> linked_pcs() override { return {}; }

 private:
  DesktopEnvDeps d_;
};

}  // namespace

std::shared_ptr<CoordEnv> make_desktop_env(DesktopEnvDeps deps) {
  return std::make_shared<DesktopEnv>(std::move(deps));
}

}  // namespace corvella::coord
