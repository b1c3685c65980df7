// The git runners beside their peers, measured in one run:
//  1. `fanout_git rev-parse HEAD` on this PC beside a bare posix_spawn +
//     waitpid loop running the same git;
//  2. the same over a borrowed loopback SSH connection beside OpenSSH's
//     `ssh` riding a ControlMaster to the same sshd;
//  3. a snapshot of a 20,000-file work tree beside a shell script doing the
//     same git steps under a temporary index.
// Every run's answer is checked (the commit id, the tree id), so a failed
// run cannot count as a fast one.
//
//   git_exec_bench [local runs] [server runs]   (defaults 200 and 100; as root: it starts sshd)

#include "../support/bench_git.hpp"
#include "git/local_run.hpp"
#include "git/remote_run.hpp"
#include "git/snapshot.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

using namespace corvella;
using namespace corvella::ssh::testing;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// The peer: posix_spawn, a pipe read to its end, waitpid.
std::string bare_spawn(const std::string& git, const fs::path& dir) {
  return bench::spawn_read({git, "-c", "core.quotepath=off", "rev-parse", "HEAD"}, dir);
}

void report(const char* what, int runs, double ours, double peer, const char* peer_name) {
  std::printf("%-34s %4d runs  ours %8.3f s (%7.2f ms/run)  %-26s %8.3f s (%7.2f ms/run)  ratio %.2f\n", what,
              runs, ours, ours * 1000 / runs, peer_name, peer, peer * 1000 / runs, ours / peer);
}

}  // namespace

int main(int argc, char** argv) {
  const int local_runs = argc > 1 ? std::stoi(argv[1]) : 200;
  const int server_runs = argc > 2 ? std::stoi(argv[2]) : 100;
  const fs::path home = bench::private_git_home("gitbenchhome");

  const fs::path root = make_temp_dir("gitbench");
  ::chmod(root.c_str(), 0755);
  const fs::path repo = root / "repo";
  sh(fmt::format("git init -q -b main {0} && echo x > {0}/a && git -C {0} add a && git -C {0} commit -q -m a",
                 repo.string()));
  const std::string head = trimmed(sh_out(fmt::format("git -C {} rev-parse HEAD", repo.string())));
  const std::string git = platform::find_on_path("git").value_or("/usr/bin/git").string();

  // 1. Local runs, alternating in blocks so both see the same machine load.
  double ours = 0, peer = 0;
  for (int i = 0; i < local_runs; ++i) {
    auto t = Clock::now();
    auto r = git::fanout_git_local(repo, {"rev-parse", "HEAD"}, {}, std::chrono::seconds(60));
    ours += seconds_since(t);
    if (!r || r->out != head + "\n") return std::fprintf(stderr, "local run failed\n"), 1;
    t = Clock::now();
    if (bare_spawn(git, repo) != head + "\n") return std::fprintf(stderr, "bare spawn failed\n"), 1;
    peer += seconds_since(t);
  }
  report("fanout_git rev-parse HEAD (local)", local_runs, ours, peer, "bare posix_spawn");

  // 2. Over SSH: our exec channel on a borrowed connection vs ssh on a ControlMaster.
  bench::BenchServer server(root);
  sh(fmt::format("chown -R {} {}", kTestUser, repo.string()));
  auto& pool = server.pool();
  const auto& reach = server.reach();
  const std::string ssh_line =
      server.ssh_line(git::remote_git_script(repo.string(), {"rev-parse", "HEAD"}, {}));
  ours = peer = 0;
  for (int i = 0; i < server_runs; ++i) {
    auto t = Clock::now();
    auto job = git::run_remote_script(reach, "bench",
                                      git::remote_git_script(repo.string(), {"rev-parse", "HEAD"}, {}),
                                      std::chrono::seconds(60));
    auto r = boost::asio::co_spawn(pool, std::move(job), boost::asio::use_future).get();
    ours += seconds_since(t);
    if (!r || r->out != head + "\n") return std::fprintf(stderr, "server run failed\n"), 1;
    t = Clock::now();
    const std::string out = sh_out(ssh_line);
    peer += seconds_since(t);
    if (git::parse_capture_output(out).out != head + "\n") return std::fprintf(stderr, "ssh run failed\n"), 1;
  }
  report("fanout_git rev-parse HEAD (server)", server_runs, ours, peer, "ssh via ControlMaster");

  // 3. A 20,000-file snapshot beside the same git steps in a shell script.
  const fs::path big = root / "big";
  sh(fmt::format(
      "git init -q -b main {0} && cd {0} && for d in $(seq 0 199); do mkdir d$d; for f in $(seq 0 99); do "
      "echo $d-$f > d$d/f$f; done; done && git add -A && git commit -q -m files && "
      "for d in $(seq 0 9); do echo changed >> d$d/f0; done",
      big.string()));
  const std::string script = fmt::format(
      "cd {} && d=$(mktemp -d) && cp -p .git/index \"$d/index\" && GIT_INDEX_FILE=\"$d/index\" git add -A && "
      "GIT_INDEX_FILE=\"$d/index\" git write-tree; rm -rf \"$d\"",
      big.string());
  std::string tree;
  ours = peer = 0;
  const int snaps = 10;
  for (int i = 0; i < snaps; ++i) {
    auto t = Clock::now();
    auto s = git::snapshot_local(big, std::nullopt);
    ours += seconds_since(t);
    if (!s.ok) return std::fprintf(stderr, "snapshot failed: %s\n", s.error.c_str()), 1;
    t = Clock::now();
    const std::string peer_tree = trimmed(sh_out(script));
    peer += seconds_since(t);
    if (peer_tree != s.tree) return std::fprintf(stderr, "trees differ\n"), 1;
    tree = s.tree;
  }
  report("snapshot of 20,000 files", snaps, ours, peer, "shell script of git steps");
  std::printf("snapshot tree %s\n", tree.c_str());

  std::error_code ec;
  fs::remove_all(root, ec);
  fs::remove_all(home, ec);
  return 0;
}
