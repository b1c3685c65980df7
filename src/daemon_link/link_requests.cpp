// What the front-end's commands and the local-pane opener ask of the link.

#include "daemon_link/client.hpp"
#include "daemon_link/daemon_link.hpp"
#include "daemon_link/daemon_pane.hpp"
#include "daemon_link/requests.hpp"

#include "common/uuid.hpp"
#include "config/store.hpp"
#include "platform/daemon_exe.hpp"

namespace corvella::daemon_link {

namespace asio = boost::asio;

namespace {
constexpr std::string_view kDisabled = "daemon disabled";
constexpr std::string_view kUnavailable = "daemon unavailable";
}  // namespace

LinkOptions default_link_options() {
  LinkOptions o;
  o.use_daemon = []() -> std::expected<bool, std::string> {
    auto c = config::load_store();
    if (!c) return std::unexpected(c.error());
    return c->settings.use_daemon;
  };
  o.find_exe = [] { return platform::find_daemon_exe(); };
  o.path_prepend = [] { return panes::current_pane_host().bin_dir; };
  return o;
}

asio::awaitable<std::optional<std::string>> DaemonLink::open_in_daemon(panes::LocalParams params) {
  auto self = shared_from_this();
  auto client = co_await ensure_daemon();
  if (!client) co_return std::nullopt;

  op::Open open;
  open.req = common::new_uuid_v4();
  open.shell = params.shell;
  open.cwd = params.cwd;
  open.cols = params.cols;
  open.rows = params.rows;
  open.startup = params.startup;
  for (const auto& var : params.env) open.env.emplace_back(var.key, var.value);
  open.path_prepend = options_.path_prepend ? options_.path_prepend() : std::nullopt;

  auto& core = client->core();
  common::AnswerSlot<OpenAnswer> waiter(rt_.io);
  {
    std::lock_guard lock(core.waiters_mu);
    core.pending_opens.emplace(open.req, waiter);
  }
  // An answer that comes as the wait gives up is still taken: the reader
  // found the slot and handed it over, so no one else will end that shell.
  auto withdraw = [&core, &req = open.req] {
    std::lock_guard lock(core.waiters_mu);
    return core.pending_opens.erase(req) > 0;
  };
  // Registered before it leaves, so an immediate answer finds its slot. A
  // request too large for one frame is refused here and the pane opens in
  // this process instead.
  std::optional<OpenAnswer> answer;
  if (client->send_op("", open))
    answer = co_await waiter.wait_for(options_.limits.open, withdraw);
  else
    withdraw();
  if (!answer || !*answer) co_return std::nullopt;
  attach_daemon_pane(**answer, client);
  co_return **answer;
}

bool DaemonLink::daemon_enabled() const {
  if (!options_.use_daemon) return false;
  auto on = options_.use_daemon();
  return on && *on;
}

asio::awaitable<std::vector<SessionInfo>> DaemonLink::daemon_sessions() {
  auto self = shared_from_this();
  if (!daemon_enabled()) co_return std::vector<SessionInfo>{};
  auto client = co_await ensure_daemon();
  if (!client) co_return std::vector<SessionInfo>{};
  co_return co_await daemon_list(client, options_.limits.list);
}

asio::awaitable<void> DaemonLink::daemon_close(std::string session_id) {
  auto self = shared_from_this();
  // An id no frame can carry is no session of the daemon's.
  if (session_id.size() > kMaxSessionIdBytes) co_return;
  if (auto client = co_await ensure_daemon()) client->send_op(session_id, op::Close{});
}

asio::awaitable<std::expected<AttachReply, std::string>> DaemonLink::local_reattach(
    std::string session_id, std::optional<std::uint64_t> since) {
  auto self = shared_from_this();
  if (session_id.size() > kMaxSessionIdBytes) co_return std::unexpected(std::string(kSessionIdTooLong));
  if (!daemon_enabled()) co_return std::unexpected(std::string(kDisabled));
  auto client = co_await ensure_daemon();
  if (!client) co_return std::unexpected(std::string(kUnavailable));
  auto reply = co_await daemon_attach(client, session_id, since, options_.limits.attach);
  if (!reply) co_return std::unexpected(reply.error());
  attach_daemon_pane(session_id, client);
  co_return *reply;
}

}  // namespace corvella::daemon_link
