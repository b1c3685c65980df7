// The agent socket served with the program's own code, for tests that run
// it where the test process cannot be: inside a pid namespace of its own.
// Panes "pane a" and "pane b" (ids A and B) take part, each with a screen
// only it shows; a pane's shell is whatever process has written
// "<pid> <start ticks>" into the file named after the pane in the shells
// folder.
//
//   coord_socket_host <socket> <shells folder> <pidfd: 1 or 0>
//
// Runs until it is killed.

#include "coord/agent_socket.hpp"
#include "coord/fake_env.hpp"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using namespace corvella::coord;

namespace {

std::vector<PaneShell> recorded_shells(const fs::path& folder) {
  std::vector<PaneShell> out;
  for (const char* id : {"A", "B"}) {
    std::ifstream in(folder / id);
    PaneShell s{.session_id = id};
    if (in >> s.pid >> s.start_ticks) out.push_back(s);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: coord_socket_host <socket> <shells folder> <pidfd: 1 or 0>\n");
    return 2;
  }
  boost::asio::thread_pool pool(2);
  auto st = std::make_shared<CoordState>(testing::quick_timings());
  auto env = std::make_shared<testing::FakeEnv>(pool.get_executor());
  st->enabled = true;
  env->live = std::set<std::string>{"A", "B"};
  for (const auto& [id, name] : {std::pair{"A", "pane a"}, std::pair{"B", "pane b"}}) {
    st->update_pane(testing::report(id, name), [] { return StoreView{}; });
    env->append_output(id, std::string("screen-of-") + name + "\n");
  }
  const fs::path shells_folder = argv[2];
  AgentSocketDeps deps{.state = st, .env = env, .io = pool.get_executor()};
  deps.shells.recorded = [shells_folder] { return recorded_shells(shells_folder); };
  deps.peer_pidfd = std::string_view(argv[3]) == "1";
  if (!start_agent_socket(argv[1], std::move(deps))) return 1;
  // The thread pool serves; this thread only waits to be killed.
  sigset_t none;
  sigemptyset(&none);
  for (;;) ::sigsuspend(&none);
}
