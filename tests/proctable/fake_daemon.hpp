#pragma once
// A daemon link the tests steer: which panes it hosts, its pid, its
// session list, and how often the list was asked for.

#include "proctable/daemon_view.hpp"

#include <set>

namespace corvella::proctable::testing {

class FakeDaemon final : public DaemonView {
 public:
  bool is_daemon_session(const std::string& id) const override { return hosted.contains(id); }
  std::uint32_t daemon_pid() const override { return pid; }
  bool connected() const override { return live; }
  boost::asio::awaitable<std::vector<DaemonSessionInfo>> list_sessions() override {
    ++lists;
    co_return sessions;
  }

  std::set<std::string> hosted;
  std::uint32_t pid = 0;
  bool live = true;
  std::vector<DaemonSessionInfo> sessions;
  int lists = 0;
};

}  // namespace corvella::proctable::testing
