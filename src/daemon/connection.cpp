#include "daemon/connection.hpp"

#include "daemon_link/proto/frame.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>

namespace corvella::daemon {

namespace asio = boost::asio;
namespace dl = daemon_link;

namespace {
constexpr std::size_t kReadBytes = 256 * 1024;
}

Connection::Connection(asio::local::stream_protocol::socket socket) : socket_(std::move(socket)) {}

void Connection::start(FrameHandler on_frame, CloseHandler on_close) {
  on_frame_ = std::move(on_frame);
  on_close_ = std::move(on_close);
  asio::co_spawn(
      socket_.get_executor(), [self = shared_from_this()] { return self->read_loop(); }, asio::detached);
}

asio::awaitable<void> Connection::read_loop() {
  auto self = shared_from_this();
  dl::FrameDecoder decoder;
  while (open_) {
    char* room = decoder.prepare(kReadBytes);
    auto [ec, n] =
        co_await socket_.async_read_some(asio::buffer(room, kReadBytes), asio::as_tuple(asio::use_awaitable));
    decoder.commit(n);
    if (ec) break;
    dl::DaemonFrame frame;
    dl::FrameDecoder::Status status;
    while (open_ && (status = decoder.next(frame)) == dl::FrameDecoder::Status::frame)
      on_frame_(self, std::move(frame));
    // A frame over the cap leaves the stream unreadable: the client goes.
    if (status == dl::FrameDecoder::Status::over_cap) break;
  }
  finish();
}

void Connection::send(dl::FrameType type, std::string_view session_id, std::string_view payload) {
  if (!open_) return;
  // Ids come from our own table or from the client's frame. A client's id
  // that was not UTF-8 has grown in its repair (one byte can become the
  // three of U+FFFD) and may no longer fit; it names no session of ours,
  // and the answer goes out under as much of it as fits rather than not
  // at all. The repaired id is valid UTF-8, so a cut before a lead byte
  // keeps it so.
  std::size_t fit = std::min(session_id.size(), dl::kMaxSessionIdBytes);
  while (fit < session_id.size() && (static_cast<unsigned char>(session_id[fit]) & 0xC0) == 0x80) --fit;
  (void)dl::append_frame(queued_, type, session_id.substr(0, fit), payload);
  write_queued();
}

void Connection::send_event(std::string_view session_id, const dl::Event& event) {
  send(dl::FrameType::json, session_id, dl::encode_event(event));
}

void Connection::write_queued() {
  if (write_pending_ || queued_.empty() || !open_) return;
  write_pending_ = true;
  writing_.swap(queued_);
  queued_.clear();
  asio::async_write(socket_, asio::buffer(writing_),
                    [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                      self->write_pending_ = false;
                      self->writing_.clear();
                      if (ec) {
                        self->finish();
                        return;
                      }
                      self->write_queued();
                    });
}

void Connection::close() {
  finish();
}

void Connection::finish() {
  if (!open_) return;
  open_ = false;
  queued_.clear();
  boost::system::error_code ignored;
  socket_.shutdown(asio::socket_base::shutdown_both, ignored);
  socket_.close(ignored);
  if (on_close_) on_close_(shared_from_this());
}

}  // namespace corvella::daemon
