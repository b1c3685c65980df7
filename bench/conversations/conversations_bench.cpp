// How much the conversation listing and the reply poll read.
//
// 1. Listing: a synthetic home with 5,000 conversation files (Claude Code,
//    Codex and Gemini CLI, about 3 GB in all, their tails sparse) is listed
//    with `list_local_conversations`, beside the shell's own way of doing
//    the same: `find -printf '%T@ %p' | sort -rn | head -60` and
//    `head -c 49152` of those files. Both are timed in the same run and the
//    bytes each read are taken from `rchar` of /proc/self/io (children count
//    once they are reaped).
// 2. Reply poll: a 200 MB conversation grows by one assistant message per
//    poll; each poll's bytes read are printed beside a plain re-read of the
//    last 256 KiB.
//
// Usage: bench_conversations [scratch folder] (default: $TMPDIR or /tmp).

#include "agents/listing.hpp"
#include "agents/reply_local.hpp"
#include "conversations/store_home.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using corvella::bench::build_home;
using Clock = std::chrono::steady_clock;

namespace {

std::uint64_t rchar() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

struct Run {
  double ms;
  std::uint64_t bytes;
};

Run list_ours(const fs::path& home) {
  const auto before = rchar();
  const auto t = Clock::now();
  const auto list = corvella::agents::list_local_conversations(home);
  const double ms = ms_since(t);
  if (!list || list->size() != 60) std::fprintf(stderr, "unexpected listing size\n");
  return {ms, rchar() - before};
}

Run run_shell(const std::string& script) {
  const auto before = rchar();
  const auto t = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  const double ms = ms_since(t);
  return {ms, rchar() - before};
}

Run list_peer(const fs::path& home) {
  const std::string h = home.string();
  return run_shell(
      "find '" + h + "/.claude/projects' '" + h + "/.codex/sessions' '" + h +
      "/.gemini/tmp' -name '*.jsonl' -printf '%T@ %p\\n' | sort -rn | head -60 | cut -d' ' -f2- | "
      "while IFS= read -r f; do head -c 49152 \"$f\"; done > /dev/null");
}

Run median(std::vector<Run> runs) {
  std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.ms < b.ms; });
  return runs[runs.size() / 2];
}

void bench_listing(const fs::path& scratch) {
  const fs::path home = scratch / "corvella-bench-conversations";
  build_home(home);
  list_ours(home);  // warm the page cache for both
  list_peer(home);
  std::vector<Run> ours, peer;
  for (int i = 0; i < 7; ++i) {
    ours.push_back(list_ours(home));
    peer.push_back(list_peer(home));
  }
  const Run o = median(ours), p = median(peer);
  std::printf("\nlisting of 5,000 conversation files (median of 7, warm cache)\n");
  std::printf("  list_local_conversations   %8.1f ms  %10llu bytes read\n", o.ms,
              static_cast<unsigned long long>(o.bytes));
  std::printf("  find|sort|head + head -c   %8.1f ms  %10llu bytes read\n", p.ms,
              static_cast<unsigned long long>(p.bytes));
  std::printf("  ratio ours/peer            time %.2f   bytes %.2f\n", o.ms / p.ms,
              static_cast<double>(o.bytes) / static_cast<double>(p.bytes));
}

void bench_reply_poll(const fs::path& scratch) {
  const fs::path home = scratch / "corvella-bench-reply";
  fs::remove_all(home);
  const fs::path file = home / ".claude/projects/-w/poll-000001.jsonl";
  fs::create_directories(file.parent_path());
  {
    std::ofstream out(file, std::ios::binary);
    const std::string pad = "{\"type\":\"progress\",\"data\":\"" + std::string(4000, 'p') + "\"}\n";
    for (std::uint64_t n = 0; n < 200'000'000; n += pad.size()) out << pad;
    out << "{\"type\":\"user\",\"message\":{\"content\":\"do it [bench-key]\"}}\n";
  }
  std::printf("\nreply poll on a growing %.0f MB conversation (key near the end)\n",
              static_cast<double>(fs::file_size(file)) / 1e6);
  std::printf("  poll  file size    ours: bytes read      ms   peer tail -c 262144: bytes   ms\n");
  for (int poll = 1; poll <= 8; ++poll) {
    std::ofstream(file, std::ios::binary | std::ios::app)
        << "{\"type\":\"assistant\",\"message\":{\"content\":\"step " << poll << " "
        << std::string(16'000, 'a') << "\"}}\n";
    const auto before = rchar();
    const auto t = Clock::now();
    const auto reply = corvella::agents::read_reply_local(home, "claude", "poll-000001", "[bench-key]");
    const double ms = ms_since(t);
    const auto bytes = rchar() - before;
    const Run peer = run_shell("tail -c 262144 '" + file.string() + "' > /dev/null");
    std::printf("  %4d  %10llu    %16llu  %6.2f   %20llu  %5.2f%s\n", poll,
                static_cast<unsigned long long>(fs::file_size(file)), static_cast<unsigned long long>(bytes),
                ms, static_cast<unsigned long long>(peer.bytes), peer.ms,
                reply && *reply ? "" : "  (no reply?)");
  }
  fs::remove_all(home);
}

}  // namespace

int main(int argc, char** argv) {
  const char* tmp = std::getenv("TMPDIR");
  const fs::path scratch = argc > 1 ? fs::path(argv[1]) : fs::path(tmp && *tmp ? tmp : "/tmp");
  bench_listing(scratch);
  bench_reply_poll(scratch);
  return 0;
}
