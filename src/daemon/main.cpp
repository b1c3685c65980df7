// corvella-daemon: hosts local shells so that they outlive the desktop
// program's window. Started without arguments by the desktop program when
// its socket is missing, or with "--autostart" at the user's logon; at most
// one runs per user.

#include "daemon/detach.hpp"
#include "daemon/server.hpp"
#include "daemon_link/proto/frame.hpp"
#include "platform/descriptor_limit.hpp"
#include "platform/runtime_dir.hpp"
#include "platform/unix_socket.hpp"

#include <boost/asio/io_context.hpp>

#include <sys/prctl.h>

#include <csignal>
#include <cstdio>
#include <string_view>
#include <variant>

namespace {

using namespace corvella;

int run(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) != "--autostart") {
      std::fprintf(stderr, "usage: corvella-daemon [--autostart]\n");
      return 2;
    }
  }
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGHUP, SIG_IGN);
  platform::raise_descriptor_limit();

  auto path = platform::socket_path(daemon_link::kDaemonSocket);
  if (!path) {
    std::fprintf(stderr, "corvella-daemon: %s\n", path.error().c_str());
    return 1;
  }
  // The socket is claimed before leaving the starter, so a second daemon
  // learns at once that one runs already, and a client that connects as
  // soon as the starter ends finds it listening.
  auto claim = platform::claim_socket(*path);
  if (!claim) {
    std::fprintf(stderr, "corvella-daemon: %s\n", claim.error().c_str());
    return 1;
  }
  if (std::holds_alternative<platform::Occupied>(*claim)) return 0;
  platform::UniqueFd listener = std::move(std::get<platform::Serving>(*claim).listener);

  auto role = daemon::leave_starter();
  if (!role) {
    std::fprintf(stderr, "corvella-daemon: %s\n", role.error().c_str());
    return 1;
  }
  if (*role == daemon::Role::starter) return 0;
  // What a shell leaves running when it ends is re-parented here instead of
  // to init: it stays findable for `close` and is reaped here. Without it
  // (an old kernel) such orphans are merely not ended by `close`.
  (void)::prctl(PR_SET_CHILD_SUBREAPER, 1);

  boost::asio::io_context io(1);
  daemon::ServerOptions options;
  options.host = panes::current_pane_host();
  // A socket file left behind is stale and is replaced by the next start
  // under its lock; removing it here could race with that start.
  options.on_shutdown = [&io] { io.stop(); };
  daemon::Server server(io, std::move(listener), std::move(options));
  server.start();
  io.run();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return run(argc, argv);
}
