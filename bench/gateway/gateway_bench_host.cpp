// The program's side of the gateway benchmark (bench/gateway/run.mjs
// starts it): it holds the coordination state with 20 registered panes and
// serves both the agent socket and the local HTTP gateway with the
// program's own code, on one pool, as the desktop program does. The shell
// of the first pane is the script that starts this host (its pid is the
// first argument; the gateway's port is the second), so every `corvella list` the script runs takes the same
// caller check as in a real pane. The gateway's token comes from the
// environment (CORVELLA_BENCH_TOKEN), never from the keyring.
// Prints one line {"port":…,"socket":…} once both listen; ends when its
// standard input closes.

#include "../support/bench_panes.hpp"
#include "commands/events.hpp"
#include "coord/agent_socket.hpp"
#include "coord/desktop_env.hpp"
#include "gateway/gateway.hpp"
#include "platform/process_tree.hpp"

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
constexpr int kPanes = 20;

}  // namespace

int main(int argc, char** argv) {
  const char* token = std::getenv("CORVELLA_BENCH_TOKEN");
  if (argc < 3 || !token) {
    std::fprintf(stderr, "usage: CORVELLA_BENCH_TOKEN=… gateway_bench_host <shell pid> <port>\n");
    return 2;
  }
  const pid_t shell = static_cast<pid_t>(std::atoi(argv[1]));
  const auto port = static_cast<std::uint16_t>(std::atoi(argv[2]));
  const auto shell_stat = corvella::platform::read_proc_stat(shell);
  if (!shell_stat) {
    std::fprintf(stderr, "cannot read the start time of %d\n", shell);
    return 1;
  }
  char tmpl[] = "/tmp/gateway-bench-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  ::setenv("HOME", dir.c_str(), 1);
  const fs::path socket = dir / "corvella-agent";

  boost::asio::thread_pool pool(4);
  corvella::bench::NoEvents events;
  auto state = std::make_shared<corvella::coord::CoordState>();
  state->enabled = true;
  corvella::bench::register_bench_panes(*state, kPanes);
  auto env = corvella::coord::make_desktop_env(
      {.events = events, .panes = {}, .processes = nullptr, .blocking = pool.get_executor()});
  auto shells = corvella::bench::bench_shells(kPanes, shell, shell_stat->start_ticks);
  if (!corvella::coord::start_agent_socket(
          socket, {.state = state, .env = env, .io = pool.get_executor(), .shells = std::move(shells)})) {
    std::fprintf(stderr, "cannot serve %s\n", socket.c_str());
    return 1;
  }

  auto app = std::make_shared<corvella::gateway::GatewayApp>(corvella::gateway::GatewayApp{
      .state = std::make_shared<corvella::gateway::GatewayState>(pool.get_executor()),
      .coord = state,
      .env = env,
      .io = pool.get_executor(),
      .blocking = pool.get_executor(),
      .limits = {},
      .count_feature = {}});
  app->state->set_token(token);
  const auto status = boost::asio::co_spawn(pool, corvella::gateway::gateway_configure(app, true, port, true),
                                            boost::asio::use_future)
                          .get();
  if (!status.running) {
    std::fprintf(stderr, "the gateway did not start: %s\n", status.error.c_str());
    return 1;
  }
  std::printf("{\"port\":%u,\"socket\":\"%s\"}\n", status.port, socket.c_str());
  std::fflush(stdout);

  char c;
  while (::read(0, &c, 1) > 0) {
  }
  boost::asio::co_spawn(pool, corvella::gateway::gateway_configure(app, false, status.port, true),
                        boost::asio::use_future)
      .get();
  pool.stop();
  pool.join();
  fs::remove_all(dir);
  return 0;
}
