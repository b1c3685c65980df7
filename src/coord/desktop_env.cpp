/*
 * Serves the coordination code's environment calls by passing them on to the desktop program's own
 * services, which arrive together in one DesktopEnvDeps. Processes, home and updater get a
 * stand-by at construction, while the pane runtime, the transfer context and the linked-PC road
 * may be absent and are tested at each call. A file transfer takes two steps: preparing it yields
 * a plan that the caller can inspect, and running it consumes that same plan. The results of the
 * store and of the transfer engine are rebuilt as coordination's own types, and their errors pass
 * through as text.
 */
#include "coord/desktop_env.hpp"

#include "agents/diagnose.hpp"
#include "agents/remote/remote_reply.hpp"
#include "commands/events.hpp"
#include "common/sorted_json.hpp"
#include "config/store.hpp"
#include "coord/dispatch.hpp"
#include "coord/request_keys.hpp"
#include "platform/home.hpp"
#include "transfer/plan.hpp"
#include "transfer/run.hpp"
#include "transfer/staging.hpp"

namespace corvella::coord {

namespace {

// The one answer of all three transfer methods when there is no transfer context.
constexpr std::string_view kNoTransfer = "file transfer is not part of this Corvella yet";

// The engine's plan behind the ops' view of it, taken back when it runs.
class EnginePlan final : public PlannedTransfer {
 public:
  // `p` is moved into `plan` first, so the lines below must read from `plan` and not from `p`. The
  // inherited fields are a copy to look at, and the engine's plan stays whole beside them.
  explicit EnginePlan(transfer::TransferPlan p) : plan(std::move(p)) {
    for (const auto& item : plan.items) items.push_back({item.name, item.is_folder()});
    dest = plan.dest;
    count = plan.count;
    bytes = plan.bytes;
    same_host = plan.same_host;
  }
  transfer::TransferPlan plan;
};

// Takes the side by value so its strings can be moved on; callers hand over their own copy with
// std::move.
transfer::TransferEndpoint endpoint_of(TransferSide side) {
  return {std::move(side.serverId), std::move(side.cwd), std::move(side.name)};
}

class UnreadyUpdater final : public Updater {
 public:
  UnreadyUpdater(std::string version, std::function<bool()> portable)
      : version_(std::move(version)), portable_(std::move(portable)) {}
  std::string current_version() override { return version_; }
  bool portable() override { return portable_(); }
  // The time limit is ignored, since the error comes back at once without any waiting.
  UpdateCheck check(std::chrono::steady_clock::duration) override {
    return std::unexpected(std::string("the updater is not part of this build of Corvella"));
  }

 private:
  std::string version_;
  std::function<bool()> portable_;
};

class DesktopEnv final : public CoordEnv {
 public:
  // After these three lines the methods below use processes, home and the updater without a null
  // test, so a new way to construct the class must fill them too.
  explicit DesktopEnv(DesktopEnvDeps d) : d_(std::move(d)) {
    if (!d_.processes) d_.processes = std::make_shared<agents::NullPaneProcessServices>();
    if (!d_.home) d_.home = [] { return platform::home_dir(); };
    if (!d_.updater) d_.updater = make_unready_updater("", [] { return false; });
  }

  void emit(std::string_view event, const boost::json::value& payload) override {
    d_.events.emit(event, commands::PageJson::sorted(payload));
  }

  // No manager gives nullopt, not an empty set. dispatch_coord_op prunes the registry only when it
  // gets a set, and an empty one would make every pane look dead.
  std::optional<std::set<std::string>> snapshot_panes() override {
    if (!d_.panes.manager) return std::nullopt;
    return d_.panes.manager->pane_ids();
  }

  // The pass is not read here; as a parameter it only obliges the caller to hold one.
  std::expected<void, std::string> send_input(const InputPass&, const std::string& id,
                                              std::string bytes) override {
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

  // With no road the total is 0, which a caller cannot tell from a real total of 0; the two
  // look-ups above answer nullopt instead.
  std::uint64_t pane_output_total(const std::string& id) override {
    return d_.panes.road ? d_.panes.road->tails().pane_output_total(id) : 0;
  }

  void set_pane_pid(const std::string& id, std::uint32_t pid) override {
    if (d_.panes.pids) d_.panes.pids->set_pane_pid(id, pid);
  }

  // Nothing is kept here between calls. The view carries only the server, project and two settings
  // fields that coordination asks for, so a new need means a new field in StoreView and a line
  // here.
  std::expected<StoreView, std::string> read_store() override {
    auto config = config::read_store_file();
    if (!config) return std::unexpected(config.error());
    StoreView view;
    for (const auto& s : config->servers) view.servers.push_back({s.id, s.name, s.coord_allowed});
    for (const auto& p : config->projects) view.projects.push_back({p.path, p.coord});
    view.allowAdminPanes = config->settings.allow_admin_panes;
    view.dropUploadMaxMb = config->settings.drop_upload_max_mb;
    return view;
  }

  // dispatch.cpp runs this through run_blocking on the blocking executor, so it must not touch
  // anything bound to the coroutine's own thread.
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

  boost::asio::awaitable<std::optional<ReplyRead>> read_remote_transcript(
      std::string server_id, std::string agent, std::string conversation_id, std::string cwd,
      std::optional<std::string> anchor, std::chrono::milliseconds limit) override {
    auto pending = agents::remote::pane_remote_transcript(std::move(server_id), std::move(agent),
                                                          std::move(conversation_id), std::move(cwd),
                                                          std::move(anchor), limit);
    // A Boost.Asio awaitable is move-only and can be awaited once, hence the std::move of the
    // named one.
    co_return co_await std::move(pending);
  }

  boost::asio::any_io_executor blocking_executor() override { return d_.blocking; }

  std::vector<std::string> linked_pcs() override {
    auto road = peer_road();
    return road ? road->linked_pcs() : std::vector<std::string>{};
  }

  boost::asio::awaitable<boost::json::value> peer_request(const RequestContext& ctx, boost::json::object request,
                                                          CoordPane entry, std::string from) override {
    // The local shared_ptr keeps the road alive across the co_await, even if the slot is emptied
    // or given another road meanwhile.
    auto road = peer_road();
    if (!road) co_return refusal(linked_pc_refusal(entry.name));
    co_return co_await road->peer_request(*this, ctx, std::move(request), std::move(entry), std::move(from));
  }

  boost::asio::awaitable<boost::json::value> open_more(std::string pc, std::string lead_sid) override {
    auto road = peer_road();
    // The refusal names `pc` itself, as no pane entry exists yet; it has to come before `pc` is
    // moved away.
    if (!road) co_return refusal(linked_pc_refusal(pc));
    co_return co_await road->open_more(std::move(pc), std::move(lead_sid));
  }

  Updater& updater() override { return *d_.updater; }

 private:
  // Asks the slot afresh at each call, so links that start later are found without rebuilding the
  // environment. Null covers both no slot and an empty slot.
  std::shared_ptr<PeerRoad> peer_road() const { return d_.peers ? d_.peers->copy() : nullptr; }

 public:

  boost::asio::awaitable<TransferPlanned> prepare_transfer(TransferSide from, TransferSide to,
                                                           std::vector<std::string> paths, std::string dest,
                                                           std::uint64_t limit) override {
    if (!d_.transfer) co_return std::unexpected(std::string(kNoTransfer));
    auto planned = co_await transfer::prepare_transfer(*d_.transfer, endpoint_of(std::move(from)),
                                                       endpoint_of(std::move(to)), std::move(paths),
                                                       std::move(dest), limit);
    if (!planned) co_return std::unexpected(planned.error());
    // The caller receives it as a plain PlannedTransfer; the engine's plan travels inside until
    // run_transfer takes it back.
    co_return std::make_unique<EnginePlan>(std::move(*planned));
  }

  boost::asio::awaitable<std::expected<Staged, std::string>> stage_files(TransferSide source,
                                                                        std::vector<std::string> names) override {
    if (!d_.transfer) co_return std::unexpected(std::string(kNoTransfer));
    auto staging = transfer::stage_files_for_pc(*d_.transfer, endpoint_of(std::move(source)), std::move(names));
    auto staged = co_await std::move(staging);
    if (!staged) co_return std::unexpected(staged.error());
    // Each file's relative name and base64 text are moved rather than copied, which leaves
    // `staged` hollow afterwards.
    Staged out;
    out.folder = std::move(staged->folder);
    for (auto& item : staged->items) out.items.push_back({std::move(item.rel), std::move(item.b64)});
    co_return out;
  }

  boost::asio::awaitable<TransferDone> run_transfer(std::unique_ptr<PlannedTransfer> plan) override {
    // `mine` points into `plan`, which this coroutine owns until it ends. A null plan or one of
    // another class gives null here and is refused below. Only the engine's plan inside is run, so
    // changes a caller made to the inherited items or dest have no effect.
    auto* mine = dynamic_cast<EnginePlan*>(plan.get());
    if (!d_.transfer || !mine) co_return std::unexpected(std::string(kNoTransfer));
    auto done = co_await transfer::run_transfer_for_coord(*d_.transfer, std::move(mine->plan));
    if (!done) co_return std::unexpected(done.error());
    TransferOutcome out;
    out.dest = std::move(done->dest);
    for (auto& f : done->files) out.files.push_back({std::move(f.path), f.bytes});
    out.count = done->count;
    out.bytes = done->bytes;
    out.same_host = done->same_host;
    co_return out;
  }

 private:
  // Holds the event sink by reference, so the sink must outlive every shared_ptr to this
  // environment.
  DesktopEnvDeps d_;
};

}  // namespace

// Also the fallback that the DesktopEnv constructor uses when no updater is given.
std::shared_ptr<Updater> make_unready_updater(std::string version, std::function<bool()> portable) {
  return std::make_shared<UnreadyUpdater>(std::move(version), std::move(portable));
}

std::shared_ptr<CoordEnv> make_desktop_env(DesktopEnvDeps deps) {
  return std::make_shared<DesktopEnv>(std::move(deps));
}

}  // namespace corvella::coord
