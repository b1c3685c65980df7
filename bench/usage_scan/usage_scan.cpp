// Scan throughput of the local usage report on a synthetic Claude log tree.
//
// Generates about 400 MB of conversation logs (timestamps in the last 20
// hours) in a temporary folder, warms the page cache, then measures in the
// same run, each in a process of its own (wall time, peak memory from
// wait4):
//   ours  the `usage_report` path (a fresh record cache, warm-up off)
//   cat   plain `cat` of the same files to /dev/null
//   peer  `ccusage daily --json --offline` (npm ccusage@18.0.11, installed
//         into the temporary folder; skipped with --no-peer or when npm
//         cannot install it)
// and prints the ratios and both tools' token totals beside the corpus's.
//
// Usage: usage_scan [--mb N] [--threads N] [--no-peer] [--keep]
// (--threads: how many threads our scan reads with; 0 keeps the program's
// default, one a core from four to eight.)

#include "common/json.hpp"
#include "corpus.hpp"
#include "usage/local_usage.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

// The parent process builds the corpus, then starts each contender as a child through run(), which
// hands back exit status, wall time, peak memory and captured stdout. Our own side is this same
// executable started again with --child-ours, so main serves both roles and tells them apart by
// its arguments. That child prints its token totals and two in-process timings as one JSON object,
// which the parent parses and holds against the counts the generator returned. The page cache has
// to be warm before the timed rounds, and the temporary folder has to outlive the children, which
// read their logs and homes from it.
extern char** environ;

namespace fs = std::filesystem;
using namespace corvella;
using Clock = std::chrono::steady_clock;

namespace {

// status stays -1 when the process could not be started. peak_kb is in kilobytes, the unit Linux
// uses for ru_maxrss.
struct Run {
  int status = -1;
  double seconds = 0;
  long peak_kb = 0;
  std::string out;
};

// Runs argv with `env` added to this environment, stdout to a file.
Run run(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& out_file) {
  std::vector<std::string> env_strings;
  // An inherited variable is dropped when `env` sets the same name, so the child never gets two
  // values for it. Names are compared up to the '=': with HOME=/b in `env`, HOME=/a goes and
  // HOMEPAGE=x stays.
  for (char** e = environ; *e; ++e) {
    const std::string_view kv(*e);
    const auto name = kv.substr(0, kv.find('='));
    bool replaced = false;
    for (const auto& mine : env)
      if (std::string_view(mine).substr(0, mine.find('=')) == name) replaced = true;
    if (!replaced) env_strings.emplace_back(kv);
  }
  for (const auto& mine : env) env_strings.push_back(mine);
  // These arrays only borrow the strings' storage, so env_strings and argv_copy must not change
  // once the pointers are taken. Both arrays end in a null pointer, as the spawn call requires.
  std::vector<char*> envp, args;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto& s : argv_copy) args.push_back(s.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only descriptor 1 is redirected, so a child's error messages still reach the terminal. O_TRUNC
  // lets each round replace the output of the round before.
  posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  Run r;
  // The clock starts before the spawn, so process start-up counts towards the wall time.
  const auto t0 = Clock::now();
  pid_t pid = -1;
  // A bare name such as cat or npm is looked up in PATH; a name with a slash is used as it is.
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return r;
  }
  posix_spawn_file_actions_destroy(&actions);
  rusage ru{};
  int status = 0;
  // wait4 reports the usage of this one child, where getrusage(RUSAGE_CHILDREN) would give the
  // largest peak among all children waited for so far.
  wait4(pid, &status, 0, &ru);
  r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  // Follows the shell's convention: exit code 3 gives 3, death by signal 9 gives 137.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.peak_kb = ru.ru_maxrss;
  std::ifstream in(out_file);
  std::stringstream s;
  s << in.rdbuf();
  r.out = s.str();
  return r;
}

// Directory iteration has no fixed order; sorting gives cat the same argument list for the same
// tree.
std::vector<std::string> list_files(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out.push_back(e.path().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Uses the system clock because log timestamps are calendar time, which the steady clock used for
// durations does not provide.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The child: one usage report over the fixture home, totals as JSON.
int child_ours(const fs::path& home, unsigned threads) {
  usage::LocalUsageOptions o;
  o.read_threads = threads;
  o.roots = [home] { return usage::agent_log_roots(home); };
  o.warm_up = false;
  usage::LocalUsage local(std::move(o));
  const auto t0 = Clock::now();
  const auto report = local.report_last_day({});
  const double first = std::chrono::duration<double>(Clock::now() - t0).count();
  // The second report goes to the same object, so it measures what a scan costs once the first has
  // seen the files. Its result is dropped; only the time matters.
  const auto t1 = Clock::now();
  local.report_last_day({});
  const double again = std::chrono::duration<double>(Clock::now() - t1).count();
  auto v = usage::to_json(report.total);
  v.as_object()["scanSeconds"] = first;
  v.as_object()["rescanSeconds"] = again;
  // The parent parses the whole of stdout as JSON, so nothing else may be printed there by this
  // child.
  std::fputs(json::to_string(v).c_str(), stdout);
  return 0;
}

// Needs at least one value. Three times 0.31, 0.25 and 0.28 give 0.28; an even count gives the
// upper of the middle two.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// An absent key, a non-object or a value that is no number reads as 0. Boost.JSON keeps signed,
// unsigned and floating numbers apart, so each kind is tried; a fraction is cut off, 2.9 becoming
// 2.
std::uint64_t num(const boost::json::value& v, const char* key) {
  const auto* o = v.if_object();
  const auto* x = o ? o->if_contains(key) : nullptr;
  if (!x) return 0;
  if (x->is_uint64()) return x->get_uint64();
  if (x->is_int64()) return static_cast<std::uint64_t>(x->get_int64());
  if (x->is_double()) return static_cast<std::uint64_t>(x->get_double());
  return 0;
}

// Takes integers too, since a whole amount may be written without a fraction.
double fnum(const boost::json::value& v, const char* key) {
  const auto* o = v.if_object();
  const auto* x = o ? o->if_contains(key) : nullptr;
  return x && x->is_number() ? x->to_number<double>() : 0.0;
}

}  // namespace

int main(int argc, char** argv) {
  // The child role is settled before anything else, so a child neither parses options nor
  // generates a corpus of its own.
  if (argc == 4 && std::strcmp(argv[1], "--child-ours") == 0)
    return child_ours(argv[2], static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)));

  std::uint64_t mb = 400;
  bool peer = true, keep = false;
  std::string threads = "0";  // 0: the scan's own choice
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--mb") == 0 && i + 1 < argc)
      mb = std::strtoull(argv[++i], nullptr, 10);
    else if (std::strcmp(argv[i], "--no-peer") == 0)
      peer = false;
    else if (std::strcmp(argv[i], "--keep") == 0)
      keep = true;
    else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc)
      threads = argv[++i];
  }

  // mkdtemp overwrites the six X's in place, so it needs a writable string rather than a temporary
  // or a constant.
  std::string tmpl = (fs::temp_directory_path() / "usage-scan-XXXXXX").string();
  const fs::path tmp = mkdtemp(tmpl.data());
  // Each tool gets an empty home of its own, apart from the user's and from the other tool's,
  // while both read the one corpus.
  const fs::path claude = tmp / "claude", home = tmp / "home", peer_home = tmp / "peer-home";
  fs::create_directories(home);
  fs::create_directories(peer_home);

  auto t0 = Clock::now();
  // The shift turns megabytes into bytes: 400 << 20 is 419430400.
  const auto corpus = usage::bench::write_claude_corpus(claude, mb << 20, now_ms());
  fmt::print("corpus: {} files, {:.1f} MB, {} lines, {} messages (generated in {:.1f} s)\n", corpus.files,
             corpus.bytes / 1048576.0, corpus.lines, corpus.messages,
             std::chrono::duration<double>(Clock::now() - t0).count());

  const auto files = list_files(claude);
  // Every file is an argument of its own, so the list has to fit the system's limit on argument
  // size.
  std::vector<std::string> cat_argv = {"cat"};
  cat_argv.insert(cat_argv.end(), files.begin(), files.end());
  run(cat_argv, {}, "/dev/null");  // warms the page cache

  std::vector<double> cat_times, our_times;
  Run ours, cat;
  // Resolving the link gives the child the same binary however this one was started.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  // run() lets these replace inherited values, so the user's own log locations do not enter the
  // child's environment.
  const std::vector<std::string> our_env = {"HOME=" + home.string(), "CLAUDE_CONFIG_DIR=" + claude.string(),
                                            "CODEX_HOME=" + (home / ".codex").string(),
                                            "XDG_DATA_HOME=" + (home / ".local/share").string()};
  // The two sides alternate, so a slow spell of the machine tends to fall on both. `cat` and
  // `ours` keep the last round, which supplies the peak memory and token totals, while the seconds
  // are medians.
  for (int i = 0; i < 3; ++i) {
    cat = run(cat_argv, {}, "/dev/null");
    cat_times.push_back(cat.seconds);
    ours = run({self, "--child-ours", home.string(), threads}, our_env, tmp / "ours.json");
    our_times.push_back(ours.seconds);
  }
  const auto our_json = json::parse(ours.out);
  if (ours.status != 0 || !our_json) {
    fmt::print("our scan failed (status {})\n", ours.status);
    return 1;
  }
  const auto& ot = *our_json;
  const double cat_s = median(cat_times), our_s = median(our_times);

  std::optional<Run> theirs;
  std::optional<boost::json::value> their_totals;
  if (peer) {
    const fs::path npm_dir = tmp / "npm";
    fs::create_directories(npm_dir);
    // The install is not part of the peer's time, and its folder goes away with the temporary one.
    const Run install = run({"npm", "install", "--prefix", npm_dir.string(), "--no-audit", "--no-fund",
                             "--silent", "ccusage@18.0.11"},
                            {}, tmp / "npm.log");
    const fs::path bin = npm_dir / "node_modules" / ".bin" / "ccusage";
    if (install.status != 0 || !fs::exists(bin)) {
      fmt::print("peer: npm could not install ccusage@18.0.11 (status {}); peer figures left out\n",
                 install.status);
    } else {
      theirs =
          run({bin.string(), "daily", "--json", "--offline"},
              {"HOME=" + peer_home.string(), "CLAUDE_CONFIG_DIR=" + claude.string()}, tmp / "theirs.json");
      // The token row depends on the JSON holding "totals"; without it the peer's time and memory
      // are still printed.
      if (auto v = json::parse(theirs->out); v && v->is_object() && v->as_object().contains("totals"))
        their_totals = v->as_object()["totals"];
      else
        fmt::print("peer: ccusage exited {} without totals\n", theirs->status);
    }
  }

  fmt::print("\n{:<34}{:>10}{:>14}\n", "", "seconds", "peak memory");
  fmt::print("{:<34}{:>10.3f}{:>11.1f} MB\n", "ours (usage_report, median of 3)", our_s,
             ours.peak_kb / 1024.0);
  fmt::print("{:<34}{:>10.3f}{:>11.1f} MB\n", "cat (median of 3)", cat_s, cat.peak_kb / 1024.0);
  if (theirs)
    fmt::print("{:<34}{:>10.3f}{:>11.1f} MB\n", "ccusage daily --json --offline", theirs->seconds,
               theirs->peak_kb / 1024.0);
  fmt::print("\nours in-process: first scan {:.3f} s, rescan with nothing new {:.4f} s\n",
             fnum(ot, "scanSeconds"), fnum(ot, "rescanSeconds"));
  fmt::print("throughput: ours {:.0f} MB/s, cat {:.0f} MB/s\n", corpus.bytes / 1048576.0 / our_s,
             corpus.bytes / 1048576.0 / cat_s);
  // The two ratios run in opposite directions: 0.6 s against cat's 0.2 s prints 3.00x, and a peer
  // at 6.0 s against 0.6 s prints 10.0x faster.
  fmt::print("ratio ours / cat: {:.2f}x the time of cat\n", our_s / cat_s);
  if (theirs) fmt::print("ratio ccusage / ours: {:.1f}x faster\n", theirs->seconds / our_s);

  fmt::print("\n{:<14}{:>16}{:>16}{:>16}{:>16}{:>12}\n", "tokens", "input", "output", "cache write",
             "cache read", "cost $");
  fmt::print("{:<14}{:>16}{:>16}{:>16}{:>16}{:>12}\n", "corpus", corpus.input, corpus.output,
             corpus.cache_write, corpus.cache_read, "");
  fmt::print("{:<14}{:>16}{:>16}{:>16}{:>16}{:>12.2f}\n", "ours", num(ot, "input"), num(ot, "output"),
             num(ot, "cacheWrite"), num(ot, "cacheRead"), fnum(ot, "costUsd"));
  if (their_totals)
    fmt::print("{:<14}{:>16}{:>16}{:>16}{:>16}{:>12.2f}\n", "ccusage", num(*their_totals, "inputTokens"),
               num(*their_totals, "outputTokens"), num(*their_totals, "cacheCreationTokens"),
               num(*their_totals, "cacheReadTokens"), fnum(*their_totals, "totalCost"));

  // A faster scan that counts other tokens than the corpus holds is no
  // figure: the run fails.
  const bool counted = num(ot, "input") == corpus.input && num(ot, "output") == corpus.output &&
                       num(ot, "cacheWrite") == corpus.cache_write && num(ot, "cacheRead") == corpus.cache_read;
  if (!counted) fmt::print("\nFAILED: our token totals differ from the corpus's\n");

  if (!keep)
    fs::remove_all(tmp);
  else
    fmt::print("\nkept: {}\n", tmp.string());
  // The exit status rests on the four token counts alone; cost, speed and the peer's totals do not
  // affect it.
  return counted ? 0 : 1;
}
