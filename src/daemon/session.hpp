#pragma once
// One shell hosted by the daemon: its pseudo-terminal, the output ring it
// replays from, and the one connection (if any) it is attached to. A reader
// and a writer thread serve the terminal; everything else runs on the
// daemon's event thread.

#include "daemon/connection.hpp"
#include "daemon/output_ring.hpp"
#include "daemon/read_gate.hpp"
#include "daemon/shell.hpp"
#include "panes/channel.hpp"
#include "panes/flow_ledger.hpp"
#include "panes/output_batching.hpp"
#include "panes/pane_flow.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace corvella::daemon {

struct SessionLimits {
  std::size_t ring_bytes = 4 * 1024 * 1024;  // replayable output per session
  std::size_t frame_bytes = panes::kPageChunkBytes;  // largest output frame: one delivery to the page
  std::chrono::milliseconds coalesce{5};     // how long a batch may wait for more while output streams
  std::size_t inflight_bytes = 1024 * 1024;  // read and not yet handled by the event thread
  panes::FlowLimits flow{};                  // unacknowledged output of the attached client
  // Input a client may send ahead of the shell's reading: the window it is
  // told at the greeting, and waits on `InputWritten` beyond.
  std::uint64_t input_window = 1024 * 1024;
  // What a session takes while its shell does not read, whoever sends: a
  // frame that comes while this much waits is refused. Above the window by
  // a whole frame, so that a client that knows no window (it predates it)
  // loses nothing for a paste of one frame while a keystroke follows it.
  std::uint64_t input_bytes = 9 * 1024 * 1024;
};

namespace reason {
inline constexpr std::string_view kEof = "eof";
inline constexpr std::string_view kClosed = "closed";
inline constexpr std::string_view kDisconnected = "disconnected";
}  // namespace reason

class Session : public std::enable_shared_from_this<Session> {
 public:
  using EndHandler = std::function<void(const std::string& id)>;

  Session(boost::asio::any_io_executor events, std::string id, ShellProcess shell, SessionLimits limits);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Starts the reader and writer threads; `on_end` runs on the event
  // thread once the terminal's output has ended.
  void start(EndHandler on_end);

  const std::string& id() const { return id_; }
  pid_t pid() const { return pid_; }
  daemon_link::SessionInfo info() const;

  // The connection that opened the session gets its output from the start.
  void attach_opener(std::shared_ptr<Connection> conn);
  // Answers `attached` and resends what `since` asks for; an earlier
  // attachment of another connection stops getting output.
  void attach(const std::shared_ptr<Connection>& conn, std::optional<std::uint64_t> since);
  // Lets go of `conn` when it is the one attached; the shell keeps running.
  void detach(const Connection* conn);
  // Passes `bytes` on to the shell; each piece written to it is answered
  // to `from` with `InputWritten`. Refused with an error to `from` while
  // `input_bytes` wait already.
  void write_input(const std::shared_ptr<Connection>& from, std::string bytes);
  void resize(std::uint32_t cols, std::uint32_t rows);
  void ack(const Connection* conn, std::uint64_t bytes);
  // Ends the shell and everything it started, also what outlived it (the
  // daemon is a child subreaper, so that is among its own children). The
  // shells of other sessions are in `spared`: the environment that marks
  // a process as this session's can be changed from inside any of them.
  void close(std::span<const pid_t> spared);
  // The shell has been waited for: its pid is no longer ours to signal.
  void mark_reaped() { reaped_ = true; }
  bool reaped() const { return reaped_; }

 private:
  void on_output(std::string chunk);
  void input_written(const std::weak_ptr<Connection>& from, std::size_t n);
  void on_stream_end(std::string_view why);
  void flush();
  void send_output(std::string_view bytes);
  void count_sent(std::size_t n);
  void resume();
  void arm_silence();
  // What the attached client has still to take: bytes it has not
  // acknowledged, or bytes still queued in this process for it, whichever
  // is more. A client cannot acknowledge bytes it was never sent; one that
  // says it has (acknowledging past what left this process, say, while it
  // reads nothing) must not let the shell pile output up here.
  std::int64_t owed() const;
  void kill_shell(std::span<const pid_t> spared);

  boost::asio::any_io_executor events_;
  std::string id_;
  std::shared_ptr<platform::Pty> pty_;
  pid_t pid_;
  platform::UniqueFd shell_fd_;  // the shell's pidfd, see ShellProcess
  std::string start_cwd_;
  std::optional<std::string> startup_;
  std::chrono::steady_clock::time_point started_;
  SessionLimits limits_;

  OutputRing ring_;
  std::shared_ptr<ReadGate> gate_;
  struct PendingInput {
    std::string bytes;
    std::weak_ptr<Connection> from;  // told when they are written; none for the start-up line
  };
  panes::Sender<PendingInput> input_;
  std::uint64_t unwritten_input_ = 0;  // sent to the writer thread and not yet written
  EndHandler on_end_;

  std::shared_ptr<Connection> attached_;
  std::uint64_t stream_start_ = 0;  // the position from which `attached_` was sent all output
  std::string batch_;               // output read and not yet sent to the attached client
  panes::OutputBatching batching_;
  boost::asio::steady_timer flush_timer_;
  std::uint64_t flush_gen_ = 0;
  bool flush_armed_ = false;

  panes::FlowLedger flow_;  // output sent to the attached client and not acknowledged
  bool paused_ = false;
  boost::asio::steady_timer silence_timer_;
  std::uint64_t silence_gen_ = 0;

  bool closing_ = false;
  bool ended_ = false;
  bool reaped_ = false;
};

}  // namespace corvella::daemon
