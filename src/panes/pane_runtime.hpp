#pragma once
// What every pane producer and consumer shares: the session manager, the
// output road, the shell-pid registry and the executors. Held by shared
// pointers so a pane's threads never outlive what they use.

#include "panes/output_road.hpp"
#include "panes/pane_pids.hpp"
#include "panes/session_manager.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <memory>

namespace corvella::panes {

struct PaneRuntime {
  std::shared_ptr<SessionManager> manager;
  std::shared_ptr<OutputRoad> road;
  std::shared_ptr<PanePids> pids;
  boost::asio::any_io_executor io;        // input tasks
  boost::asio::any_io_executor blocking;  // jobs that block a thread (waiting for a shell, killing a tree)
  FlowLimits flow_limits{};
};

}  // namespace corvella::panes
