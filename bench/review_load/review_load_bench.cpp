// The review's file-list call on a repository with 5,000 changed files,
// beside its peers, measured in one run:
//  1. `review_git` on this PC (three git commands) beside the same three
//     git commands started with a bare posix_spawn and read to their end;
//  2. the same call over a loopback SSH connection beside OpenSSH's `ssh`
//     riding a ControlMaster to the same sshd with the same three commands.
// Every run's output is compared with the peer's byte for byte, so a
// failed or short run cannot count as a fast one.
//
//   review_load_bench [local runs] [server runs]   (defaults 20 and 20; as root: it starts sshd)

#include "../support/bench_git.hpp"
#include "git/review_git.hpp"
#include "platform/captured_run.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

using namespace corvella;
using namespace corvella::ssh::testing;
using Clock = std::chrono::steady_clock;

namespace {

const git::ReviewCommands kListing{
    {"diff", "--raw", "--numstat", "-z", "-M", "HEAD", "--"},
    {"ls-files", "--others", "--exclude-standard", "-z"},
    {"status", "--porcelain", "-z", "--untracked-files=no"},
};

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// The peer: one git with the same quiet options, its output read to the end.
std::string bare_spawn(const std::string& git, const fs::path& dir, const std::vector<std::string>& words) {
  std::vector<std::string> args = {git, "--no-pager", "-c", "core.quotepath=off", "-c", "color.ui=never"};
  args.insert(args.end(), words.begin(), words.end());
  return bench::spawn_read(std::move(args), dir);
}

std::string joined(const std::vector<git::ReviewRun>& runs) {
  std::string all;
  for (const auto& r : runs) all += r.out;
  return all;
}

void report(const char* what, int runs, double ours, double peer, const char* peer_name, std::size_t bytes) {
  std::printf(
      "%-38s %3d runs  %8zu bytes/run  ours %7.3f s (%7.2f ms/run)  %-24s %7.3f s (%7.2f ms/run)  ratio "
      "%.2f\n",
      what, runs, bytes, ours, ours * 1000 / runs, peer_name, peer, peer * 1000 / runs, ours / peer);
}

}  // namespace

int main(int argc, char** argv) {
  const int local_runs = argc > 1 ? std::stoi(argv[1]) : 20;
  const int server_runs = argc > 2 ? std::stoi(argv[2]) : 20;
  const fs::path home = bench::private_git_home("reviewbenchhome");

  // 5,000 changed files: 4,000 modified in 40 folders, 1,000 new and untracked.
  const fs::path root = make_temp_dir("reviewbench");
  ::chmod(root.c_str(), 0755);
  const fs::path repo = root / "repo";
  sh(fmt::format(
      "git init -q -b main {0} && cd {0} && for d in $(seq 0 39); do mkdir d$d; for f in $(seq 0 99); do "
      "echo $d-$f > d$d/f$f; done; done && git add -A && git commit -q -m files && "
      "for d in $(seq 0 39); do for f in $(seq 0 99); do echo changed >> d$d/f$f; done; done && "
      "mkdir new && for f in $(seq 0 999); do echo n$f > new/n$f; done",
      repo.string()));
  const std::string git = platform::find_on_path("git").value_or("/usr/bin/git").string();

  std::string expected;
  for (const auto& words : kListing) expected += bare_spawn(git, repo, words);
  const std::size_t bytes = expected.size();

  // 1. This PC, alternating so both see the same machine load.
  double ours = 0, peer = 0;
  for (int i = 0; i < local_runs; ++i) {
    auto t = Clock::now();
    auto r = git::review_git_local(repo.string(), kListing, {});
    ours += seconds_since(t);
    if (!r || joined(*r) != expected) return std::fprintf(stderr, "local run differs\n"), 1;
    t = Clock::now();
    std::string all;
    for (const auto& words : kListing) all += bare_spawn(git, repo, words);
    peer += seconds_since(t);
    if (all != expected) return std::fprintf(stderr, "bare spawn differs\n"), 1;
  }
  report("review_git file list (this PC)", local_runs, ours, peer, "bare posix_spawn", bytes);

  // 2. Over SSH: our exec channel on a borrowed connection vs ssh on a ControlMaster.
  bench::BenchServer server(root);
  sh(fmt::format("chown -R {} {}", kTestUser, repo.string()));
  std::string plain = "cd " + common::posix_quote(repo.string());
  for (const auto& words : kListing) {
    plain += " && git --no-pager -c core.quotepath=off -c color.ui=never";
    for (const auto& w : words) plain += " " + common::posix_quote(w);
  }
  const std::string ssh_line = server.ssh_line(plain);
  ours = peer = 0;
  for (int i = 0; i < server_runs; ++i) {
    auto t = Clock::now();
    auto job = git::review_git_remote(server.reach(), "bench", repo.string(), kListing, {});
    auto r = boost::asio::co_spawn(server.pool(), std::move(job), boost::asio::use_future).get();
    ours += seconds_since(t);
    if (!r) return std::fprintf(stderr, "server run failed: %s\n", r.error().c_str()), 1;
    if (joined(*r) != expected) {
      for (const auto& run : *r)
        std::fprintf(stderr, "code %d, %zu bytes, err %s\n", run.code, run.out.size(), run.err.c_str());
      return std::fprintf(stderr, "server run differs from the %zu bytes expected\n", expected.size()), 1;
    }
    t = Clock::now();
    const std::string out = sh_out(ssh_line);
    peer += seconds_since(t);
    if (out != expected) return std::fprintf(stderr, "ssh run differs\n"), 1;
  }
  report("review_git file list (server)", server_runs, ours, peer, "ssh via ControlMaster", bytes);

  std::error_code ec;
  fs::remove_all(root, ec);
  fs::remove_all(home, ec);
  return 0;
}
