#pragma once
// The background-session daemon link: the program's one connection to
// corvella-daemon, started on first use, through which local panes live in
// the daemon and outlive the window. Other subsystems include this header.

#include "daemon_link/hosted_sessions.hpp"
#include "daemon_link/proto/messages.hpp"
#include "panes/local_connect.hpp"
#include "panes/pane_runtime.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace corvella::commands {
class Registry;
}

namespace corvella::daemon_link {

class DaemonClient;
struct AttachReply;

// Every wait of the link; tests shorten them.
struct LinkLimits {
  std::chrono::milliseconds hello{3000};
  std::chrono::milliseconds list{5000};
  std::chrono::milliseconds attach{10000};
  std::chrono::milliseconds open{10000};
  int start_tries = 20;
  std::chrono::milliseconds start_try_gap{100};
  // After an attempt that got no client, callers get none at once until
  // this much time has passed; then one new attempt is made.
  std::chrono::milliseconds retry_after{30000};
  std::chrono::milliseconds stall_tick{2000};
  std::chrono::seconds stall_after{3};  // unanswered input counts from whole seconds above this
  std::chrono::seconds probe_gap{30};
};

struct LinkOptions {
  // The store's `useDaemon`; an error means the store could not be read.
  std::function<std::expected<bool, std::string>()> use_daemon;
  // Where the daemon's program is; none when it is not installed.
  std::function<std::optional<std::filesystem::path>()> find_exe;
  // The folder the daemon puts in front of a new shell's PATH.
  std::function<std::optional<std::string>()> path_prepend;
  LinkLimits limits{};
};

// The defaults: the store file, the program beside this one, the tools folder.
LinkOptions default_link_options();

class DaemonLink : public std::enable_shared_from_this<DaemonLink> {
 public:
  DaemonLink(panes::PaneRuntime rt, LinkOptions options);

  // The live shared client: reused while its link stands, else connected,
  // else the daemon is started and connected. None when no daemon can be
  // reached; concurrent callers share one attempt.
  boost::asio::awaitable<std::shared_ptr<DaemonClient>> ensure_daemon();
  // The outcome of the latest attempt, without waiting or connecting.
  std::shared_ptr<DaemonClient> current_daemon() const;

  // The daemon road of `local_connect`: opens the shell in the daemon and
  // makes it a pane of this process; none sends the pane to this process.
  boost::asio::awaitable<std::optional<std::string>> open_in_daemon(panes::LocalParams params);

  // The commands' work. Every coroutine here keeps the link alive while it
  // runs and takes its arguments by value.
  boost::asio::awaitable<std::vector<SessionInfo>> daemon_sessions();
  boost::asio::awaitable<void> daemon_close(std::string session_id);
  boost::asio::awaitable<std::expected<AttachReply, std::string>> local_reattach(
      std::string session_id, std::optional<std::uint64_t> since);

  // The main window is gone: every daemon-hosted pane lets go of its
  // session, which keeps running. Queues only; never waits.
  void detach_all();
  // Settings were saved with `useDaemon` off: a running daemon is asked to
  // end. Never starts or connects the daemon.
  void request_shutdown();
  // The program ends: what is queued still goes, then the writer ends.
  // Called while the pool runs, since a client dropped with the pool's
  // abandoned tasks must not be the one to ring its writer's doorbell
  // (a channel rung after its pool's shutdown crashes).
  void finish();
  // The program ends, before its pool stops: the queue closes as in
  // finish(), the link's sockets are shut so that its reader and writer
  // end on the pool, and the client is let go. No attempt starts after
  // this, and one in flight keeps no client it gets. The daemon counts a
  // client gone without a word as detached everywhere, so a detach still
  // queued costs nothing.
  void stop();

  const panes::PaneRuntime& panes() const { return rt_; }
  const LinkOptions& options() const { return options_; }

 private:
  struct Attempt;
  boost::asio::awaitable<std::shared_ptr<DaemonClient>> attempt();
  bool daemon_enabled() const;

  panes::PaneRuntime rt_;
  LinkOptions options_;

  mutable std::mutex slot_mu_;
  std::shared_ptr<DaemonClient> client_;  // the latest attempt's client; none after a failed one
  std::optional<std::chrono::steady_clock::time_point> failed_at_;
  std::shared_ptr<Attempt> in_flight_;
  bool stopped_ = false;
};

std::shared_ptr<DaemonLink> make_daemon_link(panes::PaneRuntime rt,
                                             LinkOptions options = default_link_options());

// The front-end commands `session_is_daemon`, `daemon_sessions`,
// `daemon_close` and `local_reattach`.
void register_commands(commands::Registry& registry, std::shared_ptr<DaemonLink> link);

// Plugs the link into its neighbours: the daemon road of `local_connect`,
// and the settings save's shutdown request.
void connect_panes(panes::LocalConnectDeps& deps, std::shared_ptr<DaemonLink> link);
void install_settings_hook(std::shared_ptr<DaemonLink> link);

}  // namespace corvella::daemon_link
