#include "coord/agent_socket.hpp"

#include "common/json.hpp"
#include "common/sorted_json.hpp"
#include "common/unicode.hpp"
#include "coord/dispatch.hpp"
#include "coord/request_keys.hpp"
#include "panes/pane_pids.hpp"
#include "platform/daemon_exe.hpp"
#include "platform/runtime_dir.hpp"
#include "platform/unix_socket.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <unistd.h>

#include <cstdio>

namespace corvella::coord {

namespace asio = boost::asio;
namespace bj = boost::json;
using Socket = asio::local::stream_protocol::socket;

namespace {

void report_stopped(const std::string& why) {
  std::fprintf(stderr, "[coord] listener stopped: %s\n", why.c_str());
  std::fflush(stderr);
}

// Reads the one request line: up to the first LF, or what came before the
// client stopped writing, or the first 65536 bytes. None when nothing came
// or the read failed.
asio::awaitable<std::optional<std::string>> read_line(Socket& sock) {
  std::string buf;
  auto [ec, n] = co_await asio::async_read_until(sock, asio::dynamic_buffer(buf, kRequestLineLimit), '\n',
                                                 asio::as_tuple(asio::use_awaitable));
  if (!ec) {
    buf.resize(n);
  } else if (ec != asio::error::eof && ec != asio::error::not_found) {
    co_return std::nullopt;
  }
  if (buf.empty()) co_return std::nullopt;
  co_return buf;
}

// Keeps "from" only when the caller belongs to the pane it names.
void check_caller(bj::value& request, const AgentSocketDeps& d, pid_t peer) {
  bj::object* o = request.if_object();
  if (!o) return;
  bj::value* from = o->if_contains("from");
  if (!from || !from->is_string() || from->get_string().empty()) return;
  if (!caller_in_pane(*d.procs, d.shells, peer, std::string(from->get_string()))) *from = "";
}

asio::awaitable<void> serve_client(Socket sock, std::shared_ptr<const AgentSocketDeps> d) {
  const auto cred = platform::peer_credentials(sock.native_handle());
  if (!cred || !uid_allowed(cred->uid, ::getuid())) co_return;
  const auto line = co_await read_line(sock);
  if (!line || !common::is_valid_utf8(*line)) co_return;

  bj::value reply;
  auto parsed = parse_request_line(*line);
  if (!parsed) {
    reply = std::move(parsed.error());
  } else {
    check_caller(*parsed, *d, cred->pid);
    const auto budget = request_budget(*parsed);
    reply = co_await run_agent_request(*d->state, *d->env, std::move(*parsed), budget);
  }
  std::string out;
  out.reserve(128);
  json::write_sorted(out, reply);
  out.push_back('\n');
  // A client that has gone misses its reply; the request ran all the same.
  co_await asio::async_write(sock, asio::buffer(out), asio::as_tuple(asio::use_awaitable));
}

asio::awaitable<void> listen(asio::local::stream_protocol::acceptor acceptor,
                             std::shared_ptr<const AgentSocketDeps> d) {
  for (;;) {
    auto [ec, sock] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec) {
      report_stopped("pipe connect: " + ec.message());
      co_return;
    }
    asio::co_spawn(d->io, serve_client(std::move(sock), d), asio::detached);
  }
}

}  // namespace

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

std::expected<void, std::string> start_agent_socket(const std::filesystem::path& path, AgentSocketDeps deps) {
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
  auto listener = std::get<platform::Serving>(std::move(*claimed)).listener.release();
  asio::local::stream_protocol::acceptor acceptor(deps.io);
  boost::system::error_code ec;
  acceptor.assign(asio::local::stream_protocol(), listener, ec);
  if (ec) {
    ::close(listener);
    report_stopped("create pipe: " + ec.message());
    return std::unexpected("create pipe: " + ec.message());
  }
  auto shared = std::make_shared<const AgentSocketDeps>(std::move(deps));
  asio::co_spawn(shared->io, listen(std::move(acceptor), shared), asio::detached);
  return {};
}

}  // namespace corvella::coord

namespace corvella::coord {

void start_desktop_agent_socket(std::shared_ptr<CoordState> state, std::shared_ptr<CoordEnv> env,
                                asio::any_io_executor io, std::shared_ptr<panes::PanePids> pids) {
  auto path = agent_socket_path();
  if (!path) {
    report_stopped("create pipe: " + path.error());
    return;
  }
  PaneShells shells{.program_pid = ::getpid(), .daemon_program = platform::find_daemon_exe()};
  if (pids)
    shells.registered_shell = [pids](const std::string& id) -> std::optional<pid_t> {
      if (auto pid = pids->pane_pid(id)) return static_cast<pid_t>(*pid);
      return std::nullopt;
    };
  (void)start_agent_socket(
      *path, AgentSocketDeps{
                 .state = std::move(state), .env = std::move(env), .io = io, .shells = std::move(shells)});
}

}  // namespace corvella::coord
