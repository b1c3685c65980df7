#pragma once
// A pane's local port forwards: a listener on 127.0.0.1 per forward, each
// accepted connection carried through a direct-tcpip channel of the pane's
// connection. What happens to a forward is written into the pane as grey
// status lines. The forwards live as long as the pane: its reader cancels
// them when it ends.

#include "config/server.hpp"
#include "panes/output_road.hpp"
#include "ssh/connection.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace corvella::ssh {

inline constexpr std::size_t kForwardBuffer = 8192;

// ESC[90m, the text, ESC[0m, CR LF.
std::string grey_status_line(std::string_view message);

// One forward task; cancel() (on the owner's strand) closes its listener
// and every connection it carries.
class ForwardTask {
 public:
  virtual ~ForwardTask() = default;
  virtual void cancel() = 0;
};

// Starts one task per forward, in order, on the connection's owner; must be
// called on that owner's strand.
std::vector<std::shared_ptr<ForwardTask>> start_forwards(std::shared_ptr<panes::OutputRoad> road,
                                                         const std::string& session_id,
                                                         const SharedConnection& connection,
                                                         const std::vector<config::Forward>& forwards);

}  // namespace corvella::ssh
