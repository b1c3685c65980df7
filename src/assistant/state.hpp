#pragma once
// Everything the program knows about its running assistant chats, in
// memory for the life of the program: the live chats, the tool list each
// chat's last start handed over, the tool actions waiting for the window's
// answer, the prepared transfers, and one counter that numbers starts,
// actions and jobs. Each table has its own lock, held only for one look-up
// or change, never across a wait; what must happen in order for one chat
// (its starts, sends and stops) queues on that chat's own line instead.

#include "common/answer_slot.hpp"
#include "coord/guarded.hpp"
#include "platform/unique_fd.hpp"
#include "transfer/commands.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/json/value.hpp>

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace corvella::assistant {

using Clock = std::chrono::steady_clock;

// One chat's agent program. Until its exit status is collected its pid
// (and so its process group id) cannot be reused, so signals go only to
// an unreaped child. The last holder to let go ends a program still
// running, with everything it started.
class ChatProcess {
 public:
  ChatProcess(pid_t pid, platform::UniqueFd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}
  ~ChatProcess();
  ChatProcess(const ChatProcess&) = delete;
  ChatProcess& operator=(const ChatProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The exit code once the program ended (128 + N for death by signal N);
  // nothing while it runs.
  std::optional<int> try_reap();
  // Ends the program's whole tree and its process group, unless reaped.
  void kill_tree();
  // Waits at most `limit` for the end; the exit code, or nothing.
  boost::asio::awaitable<std::optional<int>> wait_exit(Clock::duration limit);

 private:
  std::mutex mu_;
  pid_t pid_;
  platform::UniqueFd pidfd_;
  std::optional<int> code_;
};

// The write end of a chat program's standard input. Writes to one chat
// never overlap: they queue on the chat's line.
struct ChatInput {
  explicit ChatInput(boost::asio::posix::stream_descriptor d) : pipe(std::move(d)) {}
  boost::asio::posix::stream_descriptor pipe;
  // Set when a line was left half written: any later line would join it.
  bool broken = false;
};

struct ChatRecord {
  std::shared_ptr<ChatProcess> process;
  std::string token;  // the chat's secret, handed to its tool server
  std::shared_ptr<ChatInput> input;
  std::uint64_t serial = 0;  // tells two programs of one chat id apart
};

// A chat's queue: one start, send or stop at a time, in arrival order.
class ChatLine {
 public:
  explicit ChatLine(boost::asio::any_io_executor ex) : slot_(ex, 1) {}
  boost::asio::awaitable<void> lock();
  void unlock();

 private:
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> slot_;
};

// Holds a chat's line for one operation.
class LineTurn {
 public:
  explicit LineTurn(std::shared_ptr<ChatLine> line) : line_(std::move(line)) {}
  ~LineTurn() { line_->unlock(); }
  LineTurn(const LineTurn&) = delete;
  LineTurn& operator=(const LineTurn&) = delete;

 private:
  std::shared_ptr<ChatLine> line_;
};

// The window's answer to a tool action: ok, and its text.
using ActionAnswer = std::pair<bool, std::string>;

struct PendingAction {
  std::string chat;
  common::AnswerSlot<ActionAnswer> slot;
};

class AssistantState {
 public:
  explicit AssistantState(boost::asio::any_io_executor ex) : ex_(std::move(ex)) {}

  coord::Guarded<std::unordered_map<std::string, ChatRecord>> chats;
  coord::Guarded<std::unordered_map<std::string, boost::json::value>> tools;
  coord::Guarded<std::unordered_map<std::string, PendingAction>> pending;
  // Prepared file transfers waiting for the person's go, numbered "xf" from
  // the shared counter.
  transfer::TransferJobs transfers{[this] { return draw(); }};

  // The next number of the shared counter; the first draw is 0.
  std::uint64_t draw() { return counter_.fetch_add(1); }
  // The queue of `chat`, made on first use.
  std::shared_ptr<ChatLine> line_for(const std::string& chat);
  const boost::asio::any_io_executor& executor() const { return ex_; }

 private:
  boost::asio::any_io_executor ex_;
  std::atomic<std::uint64_t> counter_{0};
  coord::Guarded<std::unordered_map<std::string, std::shared_ptr<ChatLine>>> lines_;
};

// Answers every pending tool action of `chat` with (false, "stopped").
void fail_chat_actions(AssistantState& state, const std::string& chat);

// Ends a chat's program with its whole tree, waits at most `wait` for its
// end and lets go of the record.
boost::asio::awaitable<void> kill_chat_process(ChatRecord record, Clock::duration wait);

}  // namespace corvella::assistant
