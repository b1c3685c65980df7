// The road from a pseudo-terminal flood to emitted "ssh-data" events,
// measured against plain reading of the same amount from a bare
// pseudo-terminal in the same run; and this process's resident memory for
// 50 idle panes.
//
//   pane_pump_bench [MiB]   (default 512)

#include "commands/events.hpp"
#include "panes/local_connect.hpp"
#include "panes/panes.hpp"
#include "platform/pty.hpp"

#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <algorithm>
#include <fstream>
#include <thread>
#include <mutex>
#include <string>

// Runs three measurements in order: a bare read of the flood, the same flood through a pane, then
// the bare read again, followed by a memory reading around 50 idle shells. In the pane part, the
// session manager's output arrives at the sink, which decodes sizes, acknowledges them and counts
// under its mutex. The main thread learns that panes have ended only through the sink's closed
// count, so that count runs on from the flood into the idle panes.
extern char** environ;

using namespace corvella;
using Clock = std::chrono::steady_clock;

namespace {

std::vector<std::string> base_env() {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  return env;
}

// Raw mode without echo keeps the terminal from altering the zero bytes, so the count read should
// match the count asked for.
std::string flood_command(std::size_t bytes) {
  return "stty raw -echo; head -c " + std::to_string(bytes) + " /dev/zero";
}

double raw_seconds(std::size_t bytes, std::size_t& got) {
  auto pty = platform::Pty::open({200, 50}).value();
  // The clock starts before the spawn, so shell start-up counts here as it does in the pane's
  // timing.
  const auto start = Clock::now();
  auto child = platform::spawn_on_pty(*pty, {"/bin/sh", {"-c", flood_command(bytes)}, std::nullopt, base_env()}).value();
  std::string buf(65536, '\0');
  got = 0;
  while (auto n = pty->read(buf.data(), buf.size())) {
    if (*n == 0) break;
    got += *n;
  }
  // Taken before the wait, so reaping the child is not timed.
  const double s = std::chrono::duration<double>(Clock::now() - start).count();
  child->wait();
  return s;
}

// Counts what reaches the page and acknowledges it at once, like a page
// whose terminal keeps up.
class CountingSink : public commands::EventSink {
 public:
  using commands::EventSink::emit;
  using commands::EventSink::emit_to;
  void emit(std::string_view e, commands::PageJson p) override { emit_to("*", e, std::move(p)); }
  void emit_to(std::string_view, std::string_view event, commands::PageJson payload_page) override {
    std::string payload = std::move(payload_page).take();
    if (event == "ssh-data") {
      // Skips the seven characters of the key and its opening quote; the length below drops the
      // closing quote and brace, so the field must come last.
      const auto b64 = payload.find("\"b64\":\"") + 7;
      const std::size_t chars = payload.size() - 2 - b64;
      // Works out the decoded size without decoding: "AA==" has 4 characters, giving 3, less one
      // for each "=", so 1 byte.
      std::size_t bytes = chars / 4 * 3;
      if (chars >= 1 && payload[payload.size() - 3] == '=') --bytes;
      if (chars >= 2 && payload[payload.size() - 4] == '=') --bytes;
      // The session id is cut out by position, 36 characters from offset 14, so the payload's
      // leading field must keep its shape. The call is made before the mutex is taken.
      if (manager) manager->ack(payload.substr(14, 36), bytes);
      std::lock_guard lock(mu);
      delivered += bytes;
      ++events;
    } else {
      // Every event other than "ssh-data" counts as a closing.
      std::lock_guard lock(mu);
      ++closed;
      cv.notify_all();
    }
  }
  // Null until main sets it, because the services that own the manager need the sink first.
  std::shared_ptr<panes::SessionManager> manager;
  std::mutex mu;
  std::condition_variable cv;
  std::size_t delivered = 0, events = 0, closed = 0;
};

// Resident size in KiB, or 0 when the status file has no such line.
long rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::stoul(argv[1]) : 512;
  const std::size_t bytes = mib << 20;

  // Declared before the pools and services, so it is destroyed after them.
  CountingSink sink;
  boost::asio::thread_pool io(2), blocking(2);
  // Nothing is logged or kept: the data folder is never written.
  auto services = panes::make_pane_services(sink, "/nonexistent", io.get_executor(), blocking.get_executor());
  panes::PaneRuntime& rt = services->runtime;
  sink.manager = rt.manager;

  std::size_t raw_got = 0;
  const double raw = raw_seconds(bytes, raw_got);

  panes::LocalParams params;
  params.shell = "/bin/sh";
  // The trailing exit ends the shell, which brings the closing event awaited below.
  params.startup = flood_command(bytes) + "; exit";
  const auto start = Clock::now();
  auto opened = panes::open_local_pane(rt, params, panes::current_pane_host()).value();
  rt.manager->register_pane(opened.session_id, std::move(opened.input), opened.flow);
  {
    std::unique_lock lock(sink.mu);
    sink.cv.wait(lock, [&] { return sink.closed == 1; });
  }
  const double road = std::chrono::duration<double>(Clock::now() - start).count();
  // The bare reading again, the faster of the two counting: the peer gets
  // a warm cache too.
  std::size_t raw_got2 = 0;
  const double raw2 = raw_seconds(bytes, raw_got2);
  const double raw_rate = std::max(raw_got / raw, raw_got2 / raw2);

  std::printf("flood of %zu MiB through a pseudo-terminal\n", mib);
  std::printf("  bare pty read     : %8.1f MiB/s (best of two runs of %zu bytes)\n", raw_rate / 1048576.0, raw_got);
  std::printf("  pane road (events): %8.1f MiB/s (%zu bytes in %zu events, prompt and echo included)\n",
              sink.delivered / road / 1048576.0, sink.delivered, sink.events);
  std::printf("  ratio road/raw    : %8.2f\n", (sink.delivered / road) / raw_rate);

  const long before = rss_kib();
  std::vector<std::string> ids;
  panes::LocalParams idle;
  idle.shell = "/bin/sh";
  for (int i = 0; i < 50; ++i) {
    auto p = panes::open_local_pane(rt, idle, panes::current_pane_host()).value();
    ids.push_back(p.session_id);
    rt.manager->register_pane(p.session_id, std::move(p.input), p.flow);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const long after = rss_kib();
  std::printf("resident memory of this process: %ld KiB before, %ld KiB with 50 idle panes (%.1f KiB per pane)\n",
              before, after, (after - before) / 50.0);
  for (const auto& id : ids) rt.manager->disconnect(id);
  {
    std::unique_lock lock(sink.mu);
    // 51 is the flood's pane plus the 50 idle ones; after 20 seconds the run goes on regardless.
    sink.cv.wait_for(lock, std::chrono::seconds(20), [&] { return sink.closed == 51; });
  }
  io.join();
  blocking.join();
  return 0;
}
