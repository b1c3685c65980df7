// Wall time of `corvella list` run from a pane, with 20 panes open, beside
// `tmux list-panes -a` against a tmux server with 20 panes, in the same run.
//
// This process stands in for the desktop program: it holds the
// coordination state with 20 registered panes and serves the agent socket
// with the program's own code. It also stands in for the first pane's
// shell, as recorded at its spawn: each run of the tool is its child with
// that pane's CORVELLA_SESSION, so the caller check walks up to a recorded
// shell and takes the same road as in a real pane. Both tools are started the same way (posix_spawn, output
// to /dev/null) and timed from spawn to exit.

#include "../support/bench_panes.hpp"
#include "commands/events.hpp"
#include "coord/agent_socket.hpp"
#include "coord/desktop_env.hpp"
#include "platform/process_tree.hpp"
#include "support/build_paths.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kPanes = 20;
int kRuns = 200;  // --runs N


// Runs a program with `env` (plus PATH) and output to /dev/null; answers
// its wall time and exit status.
std::pair<double, int> timed_run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                 const char* out = "/dev/null") {
  std::vector<char*> a;
  for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  std::vector<char*> e;
  for (const auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
  e.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, a[0], &fa, nullptr, a.data(), e.data()) != 0) return {0, -1};
  int status = 0;
  waitpid(pid, &status, 0);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  posix_spawn_file_actions_destroy(&fa);
  return {ms, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

struct Stats {
  double p50, p99;
};

Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<std::size_t>(q * v.size()))]; };
  return {at(0.50), at(0.99)};
}

int sh(const std::string& cmd) {
  return std::system(cmd.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--runs") kRuns = std::max(1, std::atoi(argv[i + 1]));
  char tmpl[] = "/tmp/coord-list-bench-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  // The store file is read afresh by every list, as in the program.
  ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  ::setenv("HOME", dir.c_str(), 1);
  const fs::path socket = dir / "corvella-agent";
  const std::string path_env =
      std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");

  boost::asio::thread_pool pool(4);
  corvella::bench::NoEvents events;
  auto state = std::make_shared<corvella::coord::CoordState>();
  state->enabled = true;
  corvella::bench::register_bench_panes(*state, kPanes);
  auto env = corvella::coord::make_desktop_env(
      {.events = events, .panes = {}, .processes = nullptr, .blocking = pool.get_executor()});
  const auto own = corvella::platform::read_proc_stat(::getpid());
  if (!own) {
    std::fprintf(stderr, "cannot read this process's start time\n");
    return 1;
  }
  auto shells = corvella::bench::bench_shells(kPanes, ::getpid(), own->start_ticks);
  if (!corvella::coord::start_agent_socket(
          socket, {.state = state, .env = env, .io = pool.get_executor(), .shells = std::move(shells)})) {
    std::fprintf(stderr, "cannot serve %s\n", socket.c_str());
    return 1;
  }

  const std::string tsock = (dir / "tmux.sock").string();
  if (sh("tmux -S '" + tsock + "' -f /dev/null new-session -d -s bench -x 200 -y 50") != 0) {
    std::fprintf(stderr, "cannot start tmux\n");
    return 1;
  }
  for (int i = 1; i < kPanes; ++i) sh("tmux -S '" + tsock + "' new-window -d -t bench");

  const std::vector<std::string> tool = {(corvella::testing::bin_dir() / "corvella").string(), "list"};
  const std::vector<std::string> tool_env = {path_env, "CORVELLA_SESSION=pane-0-0123456789abcdef",
                                             "CORVELLA_SOCKET=" + socket.string()};
  const std::vector<std::string> tmux = {"/usr/bin/tmux", "-S", tsock, "list-panes", "-a"};
  const std::vector<std::string> tmux_env = {path_env};

  // Both name every pane: a faster answer that lists fewer counts nothing.
  const auto output_of = [&](const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    const fs::path file = dir / "listed.txt";
    timed_run(argv, env, file.c_str());
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string listed = output_of(tool, tool_env);
  const std::string tmux_listed = output_of(tmux, tmux_env);
  int named = 0;
  for (int i = 0; i < kPanes; ++i) named += listed.find("/work/project-" + std::to_string(i) + " ") != std::string::npos;
  const auto lines = std::count(tmux_listed.begin(), tmux_listed.end(), '\n');
  if (named != kPanes || lines != kPanes) {
    std::fprintf(stderr, "corvella list named %d of %d panes, tmux listed %ld\n%s", named, kPanes,
                 static_cast<long>(lines), listed.c_str());
    return 1;
  }

  // Warm both (page cache, first connections), then alternate the runs so
  // that any drift of the machine hits both alike.
  for (int i = 0; i < std::min(10, kRuns); ++i) {
    timed_run(tool, tool_env);
    timed_run(tmux, tmux_env);
  }
  std::vector<double> ours, theirs;
  int failures = 0;
  for (int i = 0; i < kRuns; ++i) {
    auto [a, code_a] = timed_run(tool, tool_env);
    auto [b, code_b] = timed_run(tmux, tmux_env);
    failures += code_a != 0 || code_b != 0;
    ours.push_back(a);
    theirs.push_back(b);
  }
  sh("tmux -S '" + tsock + "' kill-server");
  pool.stop();
  pool.join();
  fs::remove_all(dir);

  const Stats o = stats(ours), t = stats(theirs);
  std::printf("coord_list: %d panes, %d runs each%s\n", kPanes, kRuns,
              failures ? " (some runs failed!)" : "");
  std::printf("  corvella list        p50 %7.3f ms   p99 %7.3f ms\n", o.p50, o.p99);
  std::printf("  tmux list-panes -a   p50 %7.3f ms   p99 %7.3f ms\n", t.p50, t.p99);
  std::printf("  ratio corvella/tmux  p50 %7.2f      p99 %7.2f   (aim: 1.00 or below)\n", o.p50 / t.p50,
              o.p99 / t.p99);
  return failures ? 1 : 0;
}
