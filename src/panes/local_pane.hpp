#pragma once
// The workers of one in-process local pane: a reader thread (terminal ->
// output queue), a pump thread (output queue -> the output road, under flow
// control), a writer thread (write queue -> terminal) and an input task
// serving the pane's PaneInput channel.

#include "panes/local_terminal.hpp"
#include "panes/output_batching.hpp"
#include "panes/pane_runtime.hpp"

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace corvella::panes {

inline constexpr std::size_t kReadChunk = 65536;
inline constexpr std::size_t kOutputQueueChunks = 64;
// A flood goes to the page in batches as large as one delivery carries.
inline constexpr std::size_t kPumpBatchBytes = kPageChunkBytes;
// While output streams, a batch waits this long for more (OutputBatching).
inline constexpr std::chrono::milliseconds kPumpCoalesce{5};

struct LocalPaneStart {
  std::string session_id;
  std::shared_ptr<LocalTerminal> terminal;
  // Typed into an administrator pane once its shell has printed something.
  std::optional<std::string> admin_startup;
};

struct OpenedPane {
  std::string session_id;
  PaneInputSender input;
  std::shared_ptr<PaneFlow> flow;
};

// Starts the workers and answers what the caller registers with the
// session manager. The pane runs (and may even end) before registration.
OpenedPane start_local_pane(const PaneRuntime& rt, LocalPaneStart start);

}  // namespace corvella::panes
