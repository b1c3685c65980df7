// A pane's output throughput through the background daemon, against a
// local pane in this process opened with the same shell and flood in the
// same run: both end in "ssh-data" events that a page acknowledges at once.
// The daemon runs in a private runtime folder and is shut down at the end.
//
//   daemon_pane_bench [MiB] [rounds]   (default 256 MiB, five rounds, best of each)

#include "support/own_process.hpp"
#include "commands/events.hpp"
#include "common/base64.hpp"
#include "daemon_link/daemon_link.hpp"
#include "panes/local_connect.hpp"
#include "panes/panes.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>

using namespace corvella;
using Clock = std::chrono::steady_clock;

namespace {

// Counts the bytes each pane delivers and acknowledges them at once, like
// a page whose terminal keeps up.
class AckingSink : public commands::EventSink {
 public:
  using commands::EventSink::emit;
  using commands::EventSink::emit_to;
  void emit(std::string_view e, commands::PageJson p) override { emit_to("*", e, std::move(p)); }
  void emit_to(std::string_view, std::string_view event, commands::PageJson payload_page) override {
    std::string payload = std::move(payload_page).take();
    const auto id_at = payload.find("\"sessionId\":\"") + 13;
    const std::string id = payload.substr(id_at, payload.find('"', id_at) - id_at);
    if (event != "ssh-data") {
      std::lock_guard lock(mu);
      ended.insert(id);
      cv.notify_all();
      return;
    }
    // Decoded as the page decodes it, for both kinds of pane alike.
    const auto b64 = payload.find("\"b64\":\"") + 7;
    const std::size_t bytes =
        base64::decode(std::string_view(payload).substr(b64, payload.size() - 2 - b64))->size();
    manager->ack(id, bytes);
    std::lock_guard lock(mu);
    delivered += bytes;
  }

  // Bytes delivered by the pane `id` until it ended.
  std::size_t wait_end(const std::string& id) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return ended.contains(id); });
    return std::exchange(delivered, 0);
  }

  std::shared_ptr<panes::SessionManager> manager;
  std::mutex mu;
  std::condition_variable cv;
  std::size_t delivered = 0;
  std::set<std::string> ended;
};

std::filesystem::path private_folders() {
  char tmpl[] = "/tmp/corvella-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) std::abort();
  const std::filesystem::path root = tmpl;
  std::filesystem::create_directories(root / "run");
  ::chmod((root / "run").c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  return root;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::stoul(argv[1]) : 256;
  const int rounds = argc > 2 ? std::stoi(argv[2]) : 5;
  const auto root = private_folders();

  AckingSink sink;
  boost::asio::thread_pool io(2), blocking(2);
  // Nothing is logged or kept: the data folder is never written.
  auto services = panes::make_pane_services(sink, "/nonexistent", io.get_executor(), blocking.get_executor());
  panes::PaneRuntime& rt = services->runtime;
  sink.manager = rt.manager;

  auto options = daemon_link::default_link_options();
  options.use_daemon = []() -> std::expected<bool, std::string> { return true; };
  auto link = daemon_link::make_daemon_link(rt, options);
  panes::LocalConnectDeps deps;
  deps.settings = []() -> std::expected<panes::PaneSettings, std::string> {
    return panes::PaneSettings{true, true};
  };
  daemon_link::connect_panes(deps, link);
  if (!boost::asio::co_spawn(io, link->ensure_daemon(), boost::asio::use_future).get()) {
    std::fprintf(stderr, "no daemon: is corvella-daemon built beside this program?\n");
    return 1;
  }

  panes::LocalParams params;
  params.shell = "/bin/sh";
  params.startup = "stty raw -echo; head -c " + std::to_string(mib << 20) + " /dev/zero; exit";

  auto local_rate = [&] {
    const auto start = Clock::now();
    auto opened = panes::open_local_pane(rt, params, panes::current_pane_host()).value();
    rt.manager->register_pane(opened.session_id, std::move(opened.input), opened.flow);
    const std::size_t got = sink.wait_end(opened.session_id);
    return got / std::chrono::duration<double>(Clock::now() - start).count();
  };
  auto daemon_rate = [&] {
    const auto start = Clock::now();
    auto id = boost::asio::co_spawn(io, panes::local_connect(rt, deps, params), boost::asio::use_future)
                  .get()
                  .value();
    if (!daemon_link::is_daemon_session(id)) std::abort();
    const std::size_t got = sink.wait_end(id);
    return got / std::chrono::duration<double>(Clock::now() - start).count();
  };

  double local = 0, daemon = 0;
  for (int round = 0; round < rounds; ++round) {
    local = std::max(local, local_rate());
    daemon = std::max(daemon, daemon_rate());
  }
  std::printf("flood of %zu MiB from /bin/sh, acknowledged as it arrives (best of %d rounds)\n", mib, rounds);
  std::printf("  local pane in this process : %8.1f MiB/s\n", local / 1048576.0);
  std::printf("  pane hosted by the daemon  : %8.1f MiB/s\n", daemon / 1048576.0);
  std::printf("  ratio daemon/local         : %8.2f   (aim: at least 0.70)\n", daemon / local);

  link->request_shutdown();
  for (const auto& id : rt.manager->pane_ids()) rt.manager->disconnect(id);
  const auto daemon_process = corvella::testing::OwnProcess::know(static_cast<pid_t>(daemon_link::daemon_pid()));
  for (int i = 0; i < 250 && daemon_process.running(); ++i) ::usleep(20'000);
  io.stop();
  blocking.stop();
  io.join();
  blocking.join();
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return 0;
}
