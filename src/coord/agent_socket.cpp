#include "coord/agent_socket.hpp"

#include "common/accept_retry.hpp"
#include "common/json.hpp"
#include "common/sorted_json.hpp"
#include "common/unicode.hpp"
#include "coord/dispatch.hpp"
#include "coord/request_keys.hpp"
#include "panes/pane_pids.hpp"
#include "platform/runtime_dir.hpp"
#include "platform/unix_socket.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <fmt/format.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>

namespace corvella::coord {

namespace asio = boost::asio;
namespace bj = boost::json;
using Socket = asio::local::stream_protocol::socket;
using namespace asio::experimental::awaitable_operators;

namespace {

void report_stopped(const std::string& why) {
  std::fprintf(stderr, "[coord] listener stopped: %s\n", why.c_str());
  std::fflush(stderr);
}

// The one request line: up to the first LF, or what came before the
// client stopped writing. A line over kRequestLineLimit is read to its end
// all the same and only counted, so that the client, still writing, is
// answered with the bound rather than cut off (it would see a broken pipe
// and never the reason).
struct RequestLine {
  std::string text;        // the line, when within the bound
  std::uint64_t size = 0;  // its whole length, the LF included
};

// None when nothing came or the read failed.
asio::awaitable<std::optional<RequestLine>> read_line(Socket& sock) {
  RequestLine line;
  std::string& buf = line.text;
  auto [ec, n] = co_await asio::async_read_until(sock, asio::dynamic_buffer(buf, kRequestLineLimit), '\n',
                                                 asio::as_tuple(asio::use_awaitable));
  if (!ec) {
    buf.resize(n);
    line.size = n;
    co_return line;
  }
  if (ec == asio::error::not_found) {
    // The bound is reached with no LF yet: count the rest of the line.
    line.size = buf.size();
    std::string scratch(65536, '\0');
    for (;;) {
      auto [read_ec, got] =
          co_await sock.async_read_some(asio::buffer(scratch), asio::as_tuple(asio::use_awaitable));
      const auto lf = std::string_view(scratch.data(), got).find('\n');
      line.size += lf == std::string_view::npos ? got : lf + 1;
      if (lf != std::string_view::npos) break;
      if (read_ec == asio::error::eof) break;
      if (read_ec) co_return std::nullopt;
    }
    if (line.size > kRequestLineLimit) buf.clear();
    co_return line;
  }
  if (ec != asio::error::eof) co_return std::nullopt;
  if (buf.empty()) co_return std::nullopt;
  line.size = buf.size();
  co_return line;
}

asio::awaitable<void> until(asio::steady_timer& limit) {
  co_await limit.async_wait(asio::as_tuple(asio::use_awaitable));
}

// "from" becomes the pane the caller really belongs to, or "" outside every
// pane; what the caller named only decides which pane is tried first. A
// pane that claims the gateway's id keeps it, and is refused for it.
void check_caller(bj::value& request, const AgentSocketDeps& d, const PinnedPeer& peer) {
  bj::object* o = request.if_object();
  if (!o) return;
  const bj::value* from = o->if_contains("from");
  const bj::string* named = from ? from->if_string() : nullptr;
  const std::string_view claimed = named ? std::string_view(*named) : std::string_view();
  if (claimed == kGatewayCaller) return;
  if (auto pane = caller_pane(*d.procs, d.shells, peer, claimed)) {
    if (claimed != *pane) (*o)["from"] = *pane;
  } else if (!claimed.empty()) {
    (*o)["from"] = "";
  }
}

// Runs the request while the hang-up watch reads on the same strand, then
// cancels that read so the reply can be written.
asio::awaitable<void> run_then_stop_watching(const AgentSocketDeps& d, bj::value request,
                                             std::optional<std::uint64_t> budget,
                                             std::shared_ptr<Requester> requester, Socket& sock,
                                             bj::value& reply, bool& finished) {
  reply = co_await run_agent_request(*d.state, *d.env, std::move(request), budget, std::move(requester));
  finished = true;
  boost::system::error_code ignored;
  sock.cancel(ignored);
}

// Runs on the socket's own strand, so the time limit and the read never
// touch the socket at once.
asio::awaitable<void> serve_client(std::shared_ptr<Socket> held, PinnedPeer peer,
                                   ConnectionPlaces::Place place, std::shared_ptr<const AgentSocketDeps> d) {
  Socket& sock = *held;
  asio::steady_timer limit(sock.get_executor(), d->line_wait);
  auto read = co_await (read_line(sock) || until(limit));
  // Silent past the limit: the connection is closed without a reply.
  if (read.index() == 1) co_return;
  const auto& line = std::get<0>(read);
  if (!line) co_return;
  if (!place.start_serving()) co_return;
  const bool too_large = line->size > kRequestLineLimit;
  if (!too_large && !common::is_valid_utf8(line->text)) co_return;

  bj::value reply;
  std::expected<bj::value, bj::value> parsed = std::unexpected(bj::value(nullptr));
  if (too_large)
    parsed = std::unexpected(bj::value(refusal(request_too_large_text(line->size))));
  else
    parsed = parse_request_line(line->text);
  if (!parsed) {
    reply = std::move(parsed.error());
  } else {
    check_caller(*parsed, *d, peer);
    const auto budget = request_budget(*parsed);
    // The tool ends with its pane or its agent, and so does this connection:
    // what the request still waits on from the person is then withdrawn.
    auto requester = std::make_shared<Requester>();
    bool finished = false;
    co_await (run_then_stop_watching(*d, std::move(*parsed), budget, requester, sock, reply, finished) &&
              watch_for_hangup(sock, *requester, finished));
  }
  std::string out;
  out.reserve(128);
  json::write_sorted(out, reply);
  out.push_back('\n');
  // A client that has gone misses its reply; the request ran all the same.
  co_await asio::async_write(sock, asio::buffer(out), asio::as_tuple(asio::use_awaitable));
}

// The acceptor lives on a strand of its own, where stop() closes it, so
// the close never races the accept in flight; the clients' sockets are
// the pool's, as before.
class Listener final : public AgentSocketListener, public std::enable_shared_from_this<Listener> {
 public:
  explicit Listener(asio::any_io_executor io) : strand_(asio::make_strand(io)), acceptor_(strand_) {}

  asio::local::stream_protocol::acceptor& acceptor() { return acceptor_; }
  bool stopped() const { return stopped_.load(); }

  void stop() override {
    if (stopped_.exchange(true)) return;
    asio::post(strand_, [self = shared_from_this()] {
      boost::system::error_code ignored;
      self->acceptor_.close(ignored);
    });
  }

 private:
  asio::strand<asio::any_io_executor> strand_;
  asio::local::stream_protocol::acceptor acceptor_;
  std::atomic<bool> stopped_{false};
};

asio::awaitable<void> listen(std::shared_ptr<Listener> listener, std::shared_ptr<const AgentSocketDeps> d) {
  auto& acceptor = listener->acceptor();
  asio::steady_timer pause(acceptor.get_executor());
  auto places = std::make_shared<ConnectionPlaces>(d->connections_per_caller, d->connections_at_once);
  AcceptRetry retry("coord");
  for (;;) {
    auto [ec, sock] =
        co_await acceptor.async_accept(asio::make_strand(d->io), asio::as_tuple(asio::use_awaitable));
    // Stopped by the program on its way out: nothing to report.
    if (listener->stopped()) co_return;
    if (retry.should_pause(ec)) {
      pause.expires_after(kAcceptRetryPause);
      co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    if (ec) {
      report_stopped("pipe connect: " + ec.message());
      co_return;
    }
    // The caller is pinned here, at accept, before anything it sends is
    // read: the process that connected, not whoever holds its pid later.
    auto peer = pin_peer(sock.native_handle(), *d->procs, d->peer_pidfd);
    if (!peer || !uid_allowed(peer->uid, ::getuid())) continue;
    auto ex = sock.get_executor();
    auto held = std::make_shared<Socket>(std::move(sock));
    // Made room for another: closed on its own strand, where its read runs.
    auto close = [ex, weak = std::weak_ptr<Socket>(held)] {
      asio::post(ex, [weak] {
        boost::system::error_code ignored;
        if (auto s = weak.lock()) s->close(ignored);
      });
    };
    auto place = places->take(peer->pid, std::move(close));
    if (!place) continue;  // closed unread, with the caller's pidfd
    asio::co_spawn(ex, serve_client(std::move(held), std::move(*peer), std::move(*place), d), asio::detached);
  }
}

}  // namespace

std::string request_too_large_text(std::uint64_t size) {
  return fmt::format("request too large: {} bytes, at most {}", size, kRequestLineLimit);
}

std::expected<bj::value, bj::value> parse_request_line(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  auto v = json::parse(line);
  if (!v) return std::unexpected(refusal("invalid JSON: " + v.error()));
  return std::move(*v);
}

std::optional<std::uint64_t> request_budget(const bj::value& request) {
  const bj::object* o = request.if_object();
  return o ? get_count_field(*o, "budget") : std::nullopt;
}

std::expected<std::filesystem::path, std::string> agent_socket_path() {
  return platform::socket_path(kAgentSocketName);
}

std::expected<std::shared_ptr<AgentSocketListener>, std::string> start_agent_socket(
    const std::filesystem::path& path, AgentSocketDeps deps) {
  if (!deps.procs) deps.procs = make_proc_fs_view();
  auto claimed = platform::claim_socket(path);
  if (!claimed) {
    report_stopped("create pipe: " + claimed.error());
    return std::unexpected("create pipe: " + claimed.error());
  }
  if (std::holds_alternative<platform::Occupied>(*claimed)) {
    const std::string why = "create pipe: another Corvella already serves " + path.string();
    report_stopped(why);
    return std::unexpected(why);
  }
  auto fd = std::get<platform::Serving>(std::move(*claimed)).listener.release();
  auto listener = std::make_shared<Listener>(deps.io);
  boost::system::error_code ec;
  listener->acceptor().assign(asio::local::stream_protocol(), fd, ec);
  if (ec) {
    ::close(fd);
    report_stopped("create pipe: " + ec.message());
    return std::unexpected("create pipe: " + ec.message());
  }
  auto shared = std::make_shared<const AgentSocketDeps>(std::move(deps));
  auto strand = listener->acceptor().get_executor();
  asio::co_spawn(strand, listen(listener, shared), asio::detached);
  return listener;
}

}  // namespace corvella::coord

namespace corvella::coord {

std::shared_ptr<AgentSocketListener> start_desktop_agent_socket(std::shared_ptr<CoordState> state,
                                                                std::shared_ptr<CoordEnv> env,
                                                                asio::any_io_executor io,
                                                                std::shared_ptr<panes::PanePids> pids) {
  auto path = agent_socket_path();
  if (!path) {
    report_stopped("create pipe: " + path.error());
    return nullptr;
  }
  PaneShells shells;
  if (pids)
    shells.recorded = [pids] {
      std::vector<PaneShell> out;
      for (auto& [id, shell] : pids->spawned_shells())
        out.push_back(PaneShell{std::move(id), static_cast<pid_t>(shell.pid), shell.start_ticks});
      return out;
    };
  auto listener = start_agent_socket(
      *path, AgentSocketDeps{
                 .state = std::move(state), .env = std::move(env), .io = io, .shells = std::move(shells)});
  return listener ? *listener : nullptr;
}

}  // namespace corvella::coord
