// One full refresh of the process table with 2,000 extra processes running,
// beside `ps -e -o pid,ppid,args` over the same processes in the same run.
// Also one whole detection pass (walk and environment scan) over them.
//
//   proc_table_bench [processes]   (default 2000)

#include "support/own_process.hpp"
#include "panes/pane_pids.hpp"
#include "proctable/proc_fs.hpp"
#include "proctable/snapshot.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace corvella;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRounds = 15;

// A group of `count` sleeping processes: a leader in its own process group
// and its children. Ended with the whole group, by the group's id.
class SleepingGroup {
 public:
  explicit SleepingGroup(int count) {
    int ready[2];
    if (::pipe(ready) != 0) std::exit(1);
    leader_ = ::fork();
    if (leader_ == 0) {
      ::setpgid(0, 0);
      ::close(ready[0]);
      for (int i = 1; i < count; ++i) {
        const pid_t child = ::fork();
        if (child == 0) {
          ::close(ready[1]);
          for (;;) ::pause();
        }
        if (child < 0) ::_exit(2);
      }
      // Every child exists: tell the benchmark, then wait with them.
      (void)::write(ready[1], "x", 1);
      ::close(ready[1]);
      for (;;) ::pause();
    }
    ::setpgid(leader_, leader_);  // also from here, whichever runs first
    ::close(ready[1]);
    char c;
    if (::read(ready[0], &c, 1) != 1) {
      std::fprintf(stderr, "the process group did not start\n");
      std::exit(1);
    }
    ::close(ready[0]);
  }
  ~SleepingGroup() {
    corvella::testing::OwnProcess::know(leader_).signal_group(SIGKILL);
    ::waitpid(leader_, nullptr, 0);
  }

 private:
  pid_t leader_ = 0;
};

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// `ps -e -o pid,ppid,args`, its output read and dropped, in ms.
double ps_ms() {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) std::exit(1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  char* argv[] = {const_cast<char*>("ps"), const_cast<char*>("-e"), const_cast<char*>("-o"),
                  const_cast<char*>("pid,ppid,args"), nullptr};
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "ps", &actions, nullptr, argv, environ) != 0) {
    std::fprintf(stderr, "ps could not be started\n");
    std::exit(1);
  }
  ::close(out[1]);
  char buf[65536];
  while (::read(out[0], buf, sizeof buf) > 0) {
  }
  ::waitpid(pid, nullptr, 0);
  const double ms = ms_since(start);
  ::close(out[0]);
  posix_spawn_file_actions_destroy(&actions);
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 2000;
  SleepingGroup group(count);

  // A clock moved by hand, so that every round refreshes.
  auto now = Clock::now();
  proctable::ProcTable table(proctable::make_proc_fs_source(), [&] { return now; });
  std::size_t listed = 0;
  std::vector<double> refresh, detect, ps;
  panes::PanePids pids;
  std::vector<std::string> panes;
  for (int i = 0; i < 10; ++i) panes.push_back("bench-pane-" + std::to_string(i));

  for (int round = 0; round < kRounds; ++round) {
    now += proctable::kRefreshInterval;
    auto start = Clock::now();
    table.with_lock([&](proctable::TableAccess& t) {
      (void)t.refresh_if_due(true);
      listed = t.processes().size();
      return true;
    });
    refresh.push_back(ms_since(start));

    now += proctable::kRefreshInterval;
    start = Clock::now();
    (void)proctable::detect_pane_agent_kinds(table, pids, panes);
    detect.push_back(ms_since(start));

    ps.push_back(ps_ms());
  }

  const double r = median(refresh), d = median(detect), p = median(ps);
  std::printf("processes listed: %zu (%d started by the benchmark)\n", listed, count);
  std::printf("process table refresh:         %8.2f ms (median of %d)\n", r, kRounds);
  std::printf("detection pass, 10 panes:      %8.2f ms\n", d);
  std::printf("ps -e -o pid,ppid,args:        %8.2f ms\n", p);
  std::printf("refresh / ps:                  %8.2f\n", r / p);
  std::printf("detection / ps:                %8.2f\n", d / p);
  return 0;
}
