#pragma once
// One desktop program connected to the daemon: frames in through a reader
// task, frames out through a write queue that sends everything queued in
// one gathered write. Everything runs on the daemon's single event thread.

#include "daemon_link/proto/frame_decoder.hpp"
#include "daemon_link/proto/messages.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace corvella::daemon {

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  using FrameHandler = std::function<void(const std::shared_ptr<Connection>&, daemon_link::DaemonFrame&&)>;
  using CloseHandler = std::function<void(const std::shared_ptr<Connection>&)>;

  explicit Connection(boost::asio::local::stream_protocol::socket socket);

  // Starts reading; `on_close` runs once, when the peer goes or a frame
  // cannot be read.
  void start(FrameHandler on_frame, CloseHandler on_close);

  // Queue a frame; dropped once the connection has closed.
  void send(daemon_link::FrameType type, std::string_view session_id, std::string_view payload);
  void send_event(std::string_view session_id, const daemon_link::Event& event);
  void close();
  bool is_open() const { return open_; }
  // Bytes queued or being written that the peer has not taken yet.
  std::size_t backlog() const { return queued_.size() + writing_.size(); }

 private:
  boost::asio::awaitable<void> read_loop();
  void write_queued();
  void finish();

  boost::asio::local::stream_protocol::socket socket_;
  FrameHandler on_frame_;
  CloseHandler on_close_;
  std::string queued_;   // frames waiting for the next write
  std::string writing_;  // frames of the write in progress
  bool write_pending_ = false;
  bool open_ = true;
};

}  // namespace corvella::daemon
