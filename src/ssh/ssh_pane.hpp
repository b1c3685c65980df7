#pragma once
// SSH panes: `open_ssh_pane` signs in, opens a shell on a pseudo-terminal,
// types the start-up text, starts the forwards, the writer and the reader
// on the connection's owner, and registers the pane with the session
// manager. The reader batches the shell's output onto the pane road under
// the pane's flow control (pausing this channel only) and ends the pane.

#include "config/connect_params.hpp"
#include "panes/output_batching.hpp"
#include "panes/pane_runtime.hpp"
#include "ssh/dial.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>

namespace corvella::ssh {

inline constexpr std::size_t kPaneBatchBytes = panes::kPageChunkBytes;
inline constexpr std::chrono::milliseconds kPaneBatchAge{16};
// While output streams, a batch goes once the channel has been quiet this
// long (or at kPaneBatchAge); see panes::OutputBatching.
inline constexpr std::chrono::milliseconds kPaneQuiet{5};
// Prefix of the end reason of a pane whose typed input could not be sent.
inline constexpr std::string_view kSendFailed = "send failed";

struct SshPaneDeps {
  panes::PaneRuntime runtime;
  DialOptions dial;
  config::SecretLookup secrets;  // keyring_get by default
  std::chrono::milliseconds shell_limit{20000};
};

// The new pane's sessionId, or the error text of the failed step.
boost::asio::awaitable<std::expected<std::string, std::string>> open_ssh_pane(const SshPaneDeps& deps,
                                                                              config::ConnectParams params);

}  // namespace corvella::ssh
