#pragma once
// The program's connection to the daemon: the shared object every part of
// the link sends through, the waiter tables the reader answers, the output
// positions of the hosted sessions, and whether the link still stands.
// Frames leave in the order they were queued, across all sessions.

#include "common/answer_slot.hpp"
#include "daemon_link/input_windows.hpp"
#include "daemon_link/proto/frame.hpp"
#include "daemon_link/proto/messages.hpp"
#include "panes/pane_runtime.hpp"

#include <boost/asio/local/stream_protocol.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace corvella::daemon_link {

inline constexpr std::string_view kConnectionLost = "daemon connection lost";
inline constexpr std::string_view kNoAnswer = "daemon did not answer";
inline constexpr std::string_view kSessionGone = "daemon session gone";
inline constexpr std::string_view kDaemonNoSuchSession = "no such session";

struct AttachReply {
  std::uint64_t from = 0;
  std::uint64_t position = 0;
  bool lost = false;
};

// The new session's id, or the daemon's message.
using OpenAnswer = std::expected<std::string, std::string>;
// The reply, or the daemon's message / "daemon connection lost".
using AttachAnswer = std::expected<AttachReply, std::string>;

// Frames waiting for the writer task, already encoded.
class Outgoing {
 public:
  explicit Outgoing(boost::asio::any_io_executor ex);
  // False once the queue was closed (the frame is dropped).
  bool push(std::string frame);
  // Everything queued, as one buffer; empty once closed and drained.
  boost::asio::awaitable<std::string> next_batch();
  void close();

 private:
  using Doorbell = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  std::mutex mu_;
  std::deque<std::string> frames_;
  bool closed_ = false;
  Doorbell bell_;
};

// What the client, its reader, its writer and its stall watch share.
struct ClientCore {
  ClientCore(panes::PaneRuntime rt, boost::asio::local::stream_protocol::socket reading,
             boost::asio::local::stream_protocol::socket writing);

  panes::PaneRuntime panes;
  boost::asio::local::stream_protocol::socket reading;
  boost::asio::local::stream_protocol::socket writing;
  Outgoing outgoing;
  InputWindows inputs;  // what each session's shell has yet to write, and what waits behind it
  std::atomic<bool> alive{true};

  // One lock for the four waiter tables; held only to insert, take or
  // remove, never across a wait.
  std::mutex waiters_mu;
  std::optional<common::AnswerSlot<std::uint32_t>> hello_waiter;
  std::unordered_map<std::string, common::AnswerSlot<OpenAnswer>> pending_opens;
  std::unordered_map<std::string, common::AnswerSlot<AttachAnswer>> pending_attaches;
  std::vector<common::AnswerSlot<std::vector<SessionInfo>>> pending_lists;

  std::mutex positions_mu;
  std::unordered_map<std::string, std::uint64_t> positions;

  std::mutex probe_mu;
  std::unordered_map<std::string, std::chrono::steady_clock::time_point> last_probe;

  // Queues one frame unless its id or payload cannot be framed.
  bool queue(FrameType type, std::string_view session, std::string_view payload);
  bool queue_op(std::string_view session, const DaemonOp& op);
  // The link is over: later frames are dropped and the socket is shut, so
  // both tasks end.
  void end_link();
};

class DaemonClient {
 public:
  explicit DaemonClient(std::shared_ptr<ClientCore> core) : core_(std::move(core)) {}
  DaemonClient(const DaemonClient&) = delete;
  DaemonClient& operator=(const DaemonClient&) = delete;
  // The last holder gone: the writer ends and shuts its side down, so the
  // daemon lets go too.
  ~DaemonClient();

  // Never waits. False when nothing was queued: an id over 255 bytes, a
  // message over the frame cap, or a link that has ended.
  bool send_op(std::string_view session, const DaemonOp& op) { return core_->queue_op(session, op); }
  // Input for a session, in frames the daemon accepts, held back while
  // the session's shell has not read what went before (see InputWindows).
  bool send_data(std::string_view session, std::string_view bytes);
  bool alive() const { return core_->alive.load(); }

  ClientCore& core() { return *core_; }
  const panes::PaneRuntime& panes() const { return core_->panes; }

 private:
  std::shared_ptr<ClientCore> core_;
};

// The reader and writer tasks of one connection.
boost::asio::awaitable<void> daemon_writer_loop(std::shared_ptr<ClientCore> core);
boost::asio::awaitable<void> daemon_reader_loop(std::shared_ptr<ClientCore> core);

// What the reader does with one frame; exposed for tests.
void route_frame(ClientCore& core, DaemonFrame&& frame);
// What the reader does when the socket is lost.
void handle_loss(ClientCore& core);

}  // namespace corvella::daemon_link
