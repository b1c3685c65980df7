#include "daemon/server.hpp"

#include "common/uuid.hpp"
#include "daemon_link/proto/frame.hpp"
#include "platform/unix_socket.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

namespace corvella::daemon {

namespace asio = boost::asio;
namespace dl = daemon_link;

namespace {
constexpr std::string_view kNoSuchSession = "no such session";
}

Server::Server(asio::io_context& io, platform::UniqueFd listener, ServerOptions options)
    : io_(io),
      acceptor_(io),
      signals_(io, SIGCHLD, SIGTERM, SIGINT),
      accept_pause_(io),
      options_(std::move(options)) {
  acceptor_.assign(asio::local::stream_protocol(), listener.release());
}

void Server::start() {
  watch_signals();
  accept_next();
}

void Server::accept_next() {
  acceptor_.async_accept([this](boost::system::error_code ec, asio::local::stream_protocol::socket socket) {
    if (stopping_) return;
    if (accept_retry_.should_pause(ec)) {
      // The waiting client stays queued; accepting again at once, with no
      // descriptor free, would only spin.
      accept_pause_.expires_after(kAcceptRetryPause);
      accept_pause_.async_wait([this](boost::system::error_code) {
        if (!stopping_) accept_next();
      });
      return;
    }
    if (ec) {
      // The listener itself is broken: trying it again would only spin.
      std::fprintf(stderr, "[daemon] not accepting connections any more: %s\n", ec.message().c_str());
      std::fflush(stderr);
      return;
    }
    // The socket's folder is private already; the peer's user is checked
    // all the same, since a socket can be handed on.
    auto uid = platform::peer_uid(socket.native_handle());
    if (uid && *uid == ::getuid()) {
      auto conn = std::make_shared<Connection>(std::move(socket));
      connections_.insert(conn);
      conn->start([this](const auto& c, dl::DaemonFrame&& f) { on_frame(c, std::move(f)); },
                  [this](const auto& c) { on_closed(c); });
    }
    accept_next();
  });
}

void Server::on_closed(const std::shared_ptr<Connection>& conn) {
  // A client that goes away without a word counts as detached everywhere.
  for (const auto& s : sessions_) s->detach(conn.get());
  connections_.erase(conn);
}

void Server::on_frame(const std::shared_ptr<Connection>& conn, dl::DaemonFrame&& frame) {
  if (frame.is(dl::FrameType::input)) {
    if (auto s = find(frame.session_id)) s->write_input(conn, std::move(frame.payload));
    return;
  }
  if (!frame.is(dl::FrameType::json)) return;
  auto op = dl::decode_op(frame.payload);
  if (!op) return;  // a message we cannot read is passed over, as the client does
  handle(conn, frame.session_id, std::move(*op));
}

void Server::handle(const std::shared_ptr<Connection>& conn, const std::string& id, dl::DaemonOp&& op) {
  std::visit(
      [&](auto& o) {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, dl::op::Hello>) {
          conn->send_event("", dl::event::Hello{dl::kProtocolVersion, static_cast<std::uint32_t>(::getpid()),
                                                options_.limits.input_window});
        } else if constexpr (std::is_same_v<T, dl::op::Open>) {
          open(conn, o);
        } else if constexpr (std::is_same_v<T, dl::op::List>) {
          list(conn);
        } else if constexpr (std::is_same_v<T, dl::op::Shutdown>) {
          shutdown();
        } else if constexpr (std::is_same_v<T, dl::op::Attach>) {
          if (auto s = find(id))
            s->attach(conn, o.since);
          else
            conn->send_event(id, dl::event::Error{std::nullopt, std::string(kNoSuchSession)});
        } else {
          auto s = find(id);
          if (!s) return;
          if constexpr (std::is_same_v<T, dl::op::Resize>) s->resize(o.cols, o.rows);
          if constexpr (std::is_same_v<T, dl::op::Ack>) s->ack(conn.get(), o.bytes);
          if constexpr (std::is_same_v<T, dl::op::Close>) s->close(other_shells(*s));
          if constexpr (std::is_same_v<T, dl::op::Detach>) s->detach(conn.get());
        }
      },
      op);
}

void Server::open(const std::shared_ptr<Connection>& conn, const dl::op::Open& req) {
  const std::string id = common::new_uuid_v4();
  auto shell = spawn_shell(req, id, options_.host);
  if (!shell) {
    conn->send_event("", dl::event::Error{req.req, shell.error()});
    return;
  }
  const auto pid = static_cast<std::uint32_t>(shell->pid);
  auto session = std::make_shared<Session>(io_.get_executor(), id, std::move(*shell), options_.limits);
  sessions_.push_back(session);
  // Attached before the reader starts, so the opener sees every byte.
  session->attach_opener(conn);
  conn->send_event("", dl::event::Opened{req.req, id, pid});
  session->start([this](const std::string& ended) {
    std::erase_if(sessions_, [&](const auto& s) { return s->id() == ended; });
  });
}

void Server::list(const std::shared_ptr<Connection>& conn) {
  dl::event::Sessions answer;
  for (const auto& s : sessions_) answer.sessions.push_back(s->info());
  conn->send_event("", answer);
}

std::shared_ptr<Session> Server::find(const std::string& id) const {
  auto it = std::find_if(sessions_.begin(), sessions_.end(), [&](const auto& s) { return s->id() == id; });
  return it == sessions_.end() ? nullptr : *it;
}

std::vector<pid_t> Server::other_shells(const Session& except) const {
  std::vector<pid_t> out;
  for (const auto& s : sessions_)
    if (s.get() != &except && !s->reaped()) out.push_back(s->pid());
  return out;
}

void Server::watch_signals() {
  signals_.async_wait([this](boost::system::error_code ec, int sig) {
    if (ec) return;
    if (sig == SIGCHLD) {
      reap_children();
      watch_signals();
      return;
    }
    shutdown();
  });
}

void Server::reap_children() {
  // The shells, and whatever they left behind (the daemon is a subreaper),
  // are the daemon's children; none is left a zombie.
  for (;;) {
    int status = 0;
    const pid_t pid = ::waitpid(-1, &status, WNOHANG);
    if (pid <= 0) return;
    for (const auto& s : sessions_)
      if (s->pid() == pid) s->mark_reaped();
  }
}

void Server::reap_killed_shells() {
  // Killed shells die within moments; waiting for them here leaves no
  // zombie behind for a parent that may never reap it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    reap_children();
    const bool left =
        std::any_of(sessions_.begin(), sessions_.end(), [](const auto& s) { return !s->reaped(); });
    if (!left || std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void Server::shutdown() {
  if (stopping_) return;
  stopping_ = true;
  for (const auto& s : sessions_) s->close(other_shells(*s));
  reap_killed_shells();
  boost::system::error_code ignored;
  acceptor_.close(ignored);
  accept_pause_.cancel();
  for (const auto& c : std::vector(connections_.begin(), connections_.end())) c->close();
  if (options_.on_shutdown) options_.on_shutdown();
}

}  // namespace corvella::daemon
