#pragma once
// What shell discovery needs from the daemon link: which panes the daemon
// hosts, the daemon's own pid, whether a connection is live, and its session
// list. The daemon link implements it; `NoDaemon` stands in until then and
// whenever the program runs without a daemon.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvella::proctable {

// One entry of the daemon's session list.
struct DaemonSessionInfo {
  std::string id;
  std::optional<std::string> cwd;
  std::uint64_t ageSecs = 0;  // since the session's shell started
  bool attached = false;
};

class DaemonView {
 public:
  virtual ~DaemonView() = default;
  virtual bool is_daemon_session(const std::string& session_id) const = 0;
  // The pid the daemon's latest hello reported; 0 before any hello.
  virtual std::uint32_t daemon_pid() const = 0;
  // Whether a connection to the daemon is live now (discovery never opens one).
  virtual bool connected() const = 0;
  // The daemon's sessions, within its own time limit; empty on time-out or
  // failure, never an error.
  virtual boost::asio::awaitable<std::vector<DaemonSessionInfo>> list_sessions() = 0;
};

class NoDaemon final : public DaemonView {
 public:
  bool is_daemon_session(const std::string&) const override { return false; }
  std::uint32_t daemon_pid() const override { return 0; }
  bool connected() const override { return false; }
  boost::asio::awaitable<std::vector<DaemonSessionInfo>> list_sessions() override {
    co_return std::vector<DaemonSessionInfo>{};
  }
};

}  // namespace corvella::proctable
