#pragma once
// The daemon's event thread: accepts this user's connections on the
// socket, serves their requests, owns the sessions and reaps their shells.

#include "common/accept_retry.hpp"
#include "daemon/connection.hpp"
#include "daemon/session.hpp"
#include "panes/local_command.hpp"
#include "platform/unique_fd.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace corvella::daemon {

struct ServerOptions {
  SessionLimits limits{};
  panes::PaneHost host;  // environment, home folder and default shell of the shells
  // Runs when the daemon is asked to stop, after every shell was ended.
  std::function<void()> on_shutdown;
};

class Server {
 public:
  Server(boost::asio::io_context& io, platform::UniqueFd listener, ServerOptions options);
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  void start();
  // Ends every shell, stops listening and calls `on_shutdown`.
  void shutdown();

 private:
  void accept_next();
  void on_frame(const std::shared_ptr<Connection>& conn, daemon_link::DaemonFrame&& frame);
  void on_closed(const std::shared_ptr<Connection>& conn);
  void handle(const std::shared_ptr<Connection>& conn, const std::string& session,
              daemon_link::DaemonOp&& op);
  void open(const std::shared_ptr<Connection>& conn, const daemon_link::op::Open& req);
  void list(const std::shared_ptr<Connection>& conn);
  void watch_signals();
  void reap_children();
  void reap_killed_shells();
  std::shared_ptr<Session> find(const std::string& id) const;
  // The pids of the shells still running, but for `except`'s.
  std::vector<pid_t> other_shells(const Session& except) const;

  boost::asio::io_context& io_;
  boost::asio::local::stream_protocol::acceptor acceptor_;
  boost::asio::signal_set signals_;
  boost::asio::steady_timer accept_pause_;
  AcceptRetry accept_retry_{"daemon"};
  ServerOptions options_;
  std::set<std::shared_ptr<Connection>> connections_;
  std::vector<std::shared_ptr<Session>> sessions_;  // in the order they were opened
  bool stopping_ = false;
};

}  // namespace corvella::daemon
