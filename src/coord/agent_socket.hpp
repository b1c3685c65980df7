#pragma once
// The agent socket: the console tool's road into the program. One JSON
// request line and one compact JSON reply line per connection; the
// listener keeps accepting while each client is served by a task of its
// own, so a slow request (an ask that waits for minutes) holds up nobody.

#include "common/agent_socket_name.hpp"
#include "common/connection_places.hpp"
#include "coord/caller_identity.hpp"
#include "coord/coord_env.hpp"
#include "coord/coord_state.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvella::panes {
class PanePids;
}

namespace corvella::coord {

using common::kAgentSocketName;

// The longest request line, its line feed included.
inline constexpr std::size_t kRequestLineLimit = 65536;

// How long a client has to send its whole request line; a connection that
// stays silent longer is closed.
inline constexpr std::chrono::milliseconds kRequestLineWait = std::chrono::seconds(30);

// Connections served at once: by one caller (one process), and by all of
// them together. Every connection holds two descriptors (its socket and
// the caller's pidfd), so without these a single process that opens
// connections and says nothing takes all of the program's descriptors, and
// saves, new tabs and the console tool fail until its connections time out.
// A caller that already holds its share is refused (its new connection is
// closed unread) before it can crowd anyone else out. When all places are
// taken, the newcomer is served and the process holding most gives up its
// oldest connection that has not yet sent its line: many processes each
// within their share must not lock a newcomer out until they time out.
inline constexpr std::size_t kConnectionsPerCaller = 8;
inline constexpr std::size_t kConnectionsAtOnce = 256;

using common::ConnectionPlaces;

struct AgentSocketDeps {
  std::shared_ptr<CoordState> state;
  std::shared_ptr<CoordEnv> env;
  boost::asio::any_io_executor io;
  PaneShells shells;                   // who may speak for which pane
  std::shared_ptr<ProcessView> procs;  // default: /proc
  std::chrono::milliseconds line_wait = kRequestLineWait;
  std::size_t connections_per_caller = kConnectionsPerCaller;
  std::size_t connections_at_once = kConnectionsAtOnce;
  // Pin callers by pidfd where the kernel offers one; off, the start time
  // alone pins them, as on kernels before 6.5.
  bool peer_pidfd = true;
};

// What one request line reads as: the parsed value, or the reply that
// answers a line that is not JSON. Strips one LF, then one CR.
std::expected<boost::json::value, boost::json::value> parse_request_line(std::string_view line);

// The answer to a request line of `size` bytes (its LF included) over
// kRequestLineLimit.
std::string request_too_large_text(std::uint64_t size);

// The "budget" key when it is a non-negative integer.
std::optional<std::uint64_t> request_budget(const boost::json::value& request);

// The running listener: stop() closes it (any thread, idempotent), and
// the clients being served finish their requests on their own.
class AgentSocketListener {
 public:
  virtual ~AgentSocketListener() = default;
  virtual void stop() = 0;
};

// Claims the socket name at `path` (a live socket of another copy is never
// taken over) and starts listening. On failure the error names the step,
// and "[coord] listener stopped: {}" has been printed on standard error.
// The listener lives until the program ends or stops it: running out of
// descriptors, buffers or memory for a moment only pauses it.
std::expected<std::shared_ptr<AgentSocketListener>, std::string> start_agent_socket(
    const std::filesystem::path& path, AgentSocketDeps deps);

// The socket path: `corvella-agent` in the user's runtime folder.
std::expected<std::filesystem::path, std::string> agent_socket_path();

// The desktop program's agent socket: `corvella-agent` in the runtime
// folder, callers checked against the shells this program and its linked
// daemon started. A failure has been reported on standard error; the program
// goes on without the socket (and the answer is null).
std::shared_ptr<AgentSocketListener> start_desktop_agent_socket(std::shared_ptr<CoordState> state,
                                                                std::shared_ptr<CoordEnv> env,
                                                                boost::asio::any_io_executor io,
                                                                std::shared_ptr<panes::PanePids> pids);

}  // namespace corvella::coord
