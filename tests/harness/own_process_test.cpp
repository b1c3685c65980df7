// The harness signals only processes it knows as its own. Each language's
// road (own_process.hpp, own_process.mjs, own_process.py) is shown a
// process, which then ends, and its pid is handed to a newcomer on purpose
// in a pid namespace of the check's own: the newcomer is never signalled,
// nor is anything below it taken for what was below the first. And no other
// file of the harness signals a process by its pid.

#include "support/build_paths.hpp"
#include "support/own_process.hpp"
#include "support/patience.hpp"
#include "support/pid_namespace.hpp"
#include "support/source_files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace corvella::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Road {
  std::string name;
  std::vector<std::string> probe;
};

std::vector<Road> roads() {
  const auto probe_py = (source_dir() / "tests/harness/own_process_probe.py").string();
  const auto probe_mjs = (source_dir() / "tests/harness/own_process_probe.mjs").string();
  const auto probe_cpp = (bin_dir() / "own_process_probe").string();
  return {
      {"cpp_pidfd", {probe_cpp, "pidfd"}},
      {"cpp_start_time", {probe_cpp, "ticks"}},
      {"python_pidfd", {"python3", probe_py, "pidfd"}},
      {"python_start_time", {"python3", probe_py, "ticks"}},
      {"node_start_time", {"node", probe_mjs}},
  };
}

class OwnProcessRoad : public ::testing::TestWithParam<Road> {};

TEST_P(OwnProcessRoad, NeverSignalsTheNextHolderOfAKnownPid) {
  if (!PidNamespace::available()) GTEST_SKIP() << "cannot make a pid namespace here";
  TempDir dir("own-process");
  const auto out = dir.path() / "out";
  std::vector<std::string> argv = {"unshare", "--pid", "--fork", "--kill-child", "--mount-proc", "--",
                                   "python3", (source_dir() / "tests/harness/pid_reuse_check.py").string()};
  argv.insert(argv.end(), GetParam().probe.begin(), GetParam().probe.end());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  const pid_t check = spawn(argv, &actions);
  posix_spawn_file_actions_destroy(&actions);
  ASSERT_GT(check, 0);
  const auto own = OwnProcess::know(check);
  int status = 0;
  const bool ended = eventually([&] { return ::waitpid(check, &status, WNOHANG) == check; }, 120s);
  if (!ended) {
    own.signal(SIGKILL);
    ::waitpid(check, &status, 0);
  }
  const std::string printed = read_text(out);
  ASSERT_TRUE(ended) << printed;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << printed;
  EXPECT_EQ(printed, "ok\n");
}

INSTANTIATE_TEST_SUITE_P(Roads, OwnProcessRoad, ::testing::ValuesIn(roads()),
                         [](const auto& info) { return info.param.name; });

// A road to a signal around own_process: a pid handed to kill() names
// whichever process holds it by then.
struct Pattern {
  const char* what;
  std::regex re;
};

const std::vector<Pattern>& road_patterns() {
  static const std::vector<Pattern> patterns = {
      {"kill() by pid", std::regex(R"((^|[^\w.>])(::)?(kill|killpg|tgkill)\s*\()")},
      {"a pidfd signal", std::regex(R"(pidfd_send_signal)")},
      {"process.kill of another process", std::regex(R"(process\.kill\s*\((?!\s*process\.pid\b))")},
      {"os.kill", std::regex(R"(\bos\.kill(pg)?\s*\()")},
      // A shell's signal to itself ($$) or to the parent waiting on it ($PPID)
      // cannot reach another's process.
      {"a shell kill of a pid", std::regex(R"(\bkill\s+(-\S+\s+)*["']?\$(?!\$|PPID\b))")},
      {"a kill by name", std::regex(R"(\b(pkill|killall)\b)")},
  };
  return patterns;
}

bool names_a_road(const std::string& line) {
  for (const auto& p : road_patterns())
    if (std::regex_search(line, p.re)) return true;
  return false;
}

// The lint below is only as good as its patterns: each way of signalling a
// pid in the harness's languages is caught, and the own roads' calls, a
// program's signal to itself or its waiting parent and a shell's to its own
// job are not.
TEST(OwnProcess, TheLintTellsARoadFromAnOwnSignal) {
  for (const char* road : {
           "  ::kill(pid, SIGKILL);",
           "kill(pid_, SIGTERM);",
           "if (::kill(static_cast<pid_t>(p), 0) == 0)",
           "::killpg(group, SIGKILL);",
           "syscall(SYS_pidfd_send_signal, fd, 9, nullptr, 0);",
           "    process.kill(pid, 'SIGKILL');",
           "try { process.kill(p, \"SIGKILL\"); } catch {}",
           "        os.kill(pid, signal.SIGKILL)",
           "os.killpg(pgid, sig)",
           "  kill \"$bus_pid\" 2>/dev/null || true",
           "kill -9 $pid",
           "pkill -f corvella",
       })
    EXPECT_TRUE(names_a_road(road)) << road;
  for (const char* own : {
           "own.signal(SIGKILL);",
           "OwnProcess::know(pid_).signal(SIGTERM);",
           "signalOwn(own, 'SIGKILL');",
           "child.kill('SIGTERM');",
           "if (step.kill) process.kill(process.pid, step.kill);",
           "own_process.send(pid, started, signal.SIGKILL)",
           "  kill %dbus-daemon 2>/dev/null || true",
           R"("#!/bin/sh\nkill -STOP $$\n")",
           "-o 'LocalCommand=kill $PPID'",
           "saves_before_kill(rng);",
       })
    EXPECT_FALSE(names_a_road(own)) << own;
}

TEST(OwnProcess, IsTheHarnessOnlyRoadToASignal) {
  const fs::path root = source_dir();
  const std::vector<fs::path> own_roads = {root / "tests/support/own_process.hpp",
                                           root / "tests/support/own_process.mjs", root / "scripts/own_process.py"};
  std::vector<std::string> found;
  const std::vector<std::string> kinds = {".cpp", ".hpp", ".h",  ".c",  ".mjs", ".js",
                                          ".ts",  ".tsx", ".py", ".sh", ""};
  for (const std::string top : {"tests", "scripts", "bench", "web/e2e"}) {
    walk_sources(root / top, kinds, {"node_modules", "__pycache__"}, [&](const SourceFile& f) {
      if (std::find(own_roads.begin(), own_roads.end(), f.path) != own_roads.end()) return;
      // This test names the patterns it looks for, and its check signals
      // by pid inside a pid namespace of its own, where it alone hands pids out.
      if (f.path == root / "tests/harness/own_process_test.cpp" ||
          f.path == root / "tests/harness/pid_reuse_check.py")
        return;
      std::istringstream lines(f.text);
      int number = 0;
      for (std::string line; std::getline(lines, line);) {
        ++number;
        for (const auto& p : road_patterns())
          if (std::regex_search(line, p.re))
            found.push_back(top + "/" + f.rel + ":" + std::to_string(number) + ": " + p.what + ": " + line);
      }
    });
  }
  std::string all;
  for (const auto& f : found) all += f + "\n";
  EXPECT_TRUE(found.empty()) << "signal these through own_process instead:\n" << all;
}

}  // namespace
}  // namespace corvella::testing
