#include "daemon_link/client.hpp"

#include "daemon_link/proto/frame.hpp"

#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace corvella::daemon_link {

namespace asio = boost::asio;

Outgoing::Outgoing(asio::any_io_executor ex) : bell_(ex, 1) {}

bool Outgoing::push(std::string frame) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    frames_.push_back(std::move(frame));
  }
  bell_.try_send(boost::system::error_code{});  // one pending ring is enough
  return true;
}

void Outgoing::close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  bell_.try_send(boost::system::error_code{});
}

asio::awaitable<std::string> Outgoing::next_batch() {
  for (;;) {
    {
      std::lock_guard lock(mu_);
      if (!frames_.empty()) {
        std::string batch = std::move(frames_.front());
        frames_.pop_front();
        while (!frames_.empty()) {
          batch += frames_.front();
          frames_.pop_front();
        }
        co_return batch;
      }
      if (closed_) co_return std::string();
    }
    auto [ec] = co_await bell_.async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return std::string();
  }
}

ClientCore::ClientCore(panes::PaneRuntime rt, asio::local::stream_protocol::socket r,
                       asio::local::stream_protocol::socket w)
    : panes(std::move(rt)),
      reading(std::move(r)),
      writing(std::move(w)),
      outgoing(panes.io),
      inputs([this](std::string_view session, std::string_view bytes) {
        return queue(FrameType::input, session, bytes);
      }) {}

bool ClientCore::queue(FrameType type, std::string_view session, std::string_view payload) {
  // Refused here rather than by the writer: one bad frame must not end the
  // link for every pane.
  if (payload.size() > kMaxFramePayload) return false;
  std::string frame;
  if (!append_frame(frame, type, session, payload)) return false;
  return outgoing.push(std::move(frame));
}

bool ClientCore::queue_op(std::string_view session, const DaemonOp& op) {
  return queue(FrameType::json, session, encode_op(op));
}

void ClientCore::end_link() {
  outgoing.close();
  boost::system::error_code ignored;
  // Shutting the socket (not closing the descriptor, which another task may
  // be using) makes the pending read fail, so the loss handling runs.
  writing.shutdown(asio::socket_base::shutdown_both, ignored);
}

DaemonClient::~DaemonClient() {
  core_->outgoing.close();
}

bool DaemonClient::send_data(std::string_view session, std::string_view bytes) {
  return core_->inputs.send(session, bytes);
}

asio::awaitable<void> daemon_writer_loop(std::shared_ptr<ClientCore> core) {
  for (;;) {
    std::string batch = co_await core->outgoing.next_batch();
    if (batch.empty()) break;
    auto [ec, n] =
        co_await asio::async_write(core->writing, asio::buffer(batch), asio::as_tuple(asio::use_awaitable));
    if (ec) {
      // A failed write ends the link once, for everyone, instead of
      // dropping keystrokes while the client still looks alive.
      core->end_link();
      co_return;
    }
  }
  boost::system::error_code ignored;
  core->writing.shutdown(asio::socket_base::shutdown_send, ignored);
}

}  // namespace corvella::daemon_link
