// Webhook delivery cost: `send_webhook` through the command dispatcher and
// its worker pool, against `curl -s -X POST` of the same body, each to the
// same loopback HTTP stub in the same run.
//
// Each side sends N messages one after the other (N = 200, or the first
// argument) and is timed per message; the program prints p50 and the total
// of each, the ratio ours / curl, and checks that the stub received exactly
// 2N requests whose bodies are the bytes each side meant to send.

#include "app/commands.hpp"
#include "app/webhook.hpp"
#include "commands/dispatcher.hpp"
#include "support/http_stub.hpp"

#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <chrono>
#include <future>
#include <vector>

using namespace corvella;
using Clock = std::chrono::steady_clock;

namespace {

struct Figures {
  std::vector<double> ms;
  double total() const {
    double t = 0;
    for (double m : ms) t += m;
    return t;
  }
  double p50() const {
    auto v = ms;
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
  }
};

bool curl_post(const std::string& url, const std::string& body) {
  const char* argv[] = {"curl",
                        "-s",
                        "-o",
                        "/dev/null",
                        "-X",
                        "POST",
                        "-H",
                        "Content-Type: application/json",
                        "--data-binary",
                        body.c_str(),
                        url.c_str(),
                        nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "curl", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  testing::HttpStub stub(testing::HttpStub::Kind::plain);
  if (!stub.ready()) {
    fmt::print(stderr, "the HTTP stub did not start\n");
    return 1;
  }
  const std::string url = "http://" + stub.host() + "/hook";
  const std::string text = "[Corvella] build — Waiting for input";
  const std::string body = app::webhook_body(text, std::nullopt).body;

  commands::Registry registry;
  app::register_commands(registry);
  commands::ManagedState state;
  boost::asio::thread_pool pool(4);
  commands::Dispatcher dispatcher{registry, state, pool.get_executor()};

  Figures ours, peer;
  int failures = 0;
  for (int i = 0; i < n; ++i) {
    std::promise<commands::Result> done;
    auto answer = done.get_future();
    commands::Reply reply([&](commands::Result r) { done.set_value(std::move(r)); });
    const auto start = Clock::now();
    dispatcher.dispatch("send_webhook",
                        boost::json::object{{"url", url}, {"text", text}, {"format", nullptr}}, "main",
                        reply);
    if (!answer.get()) ++failures;
    ours.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  for (int i = 0; i < n; ++i) {
    const auto start = Clock::now();
    if (!curl_post(url, body)) ++failures;
    peer.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  pool.join();

  const auto got = stub.requests();
  int right = 0;
  for (const auto& r : got) right += r.method == "POST" && r.body == body;
  fmt::print("webhook posts: {} each side, {} body bytes each\n", n, body.size());
  fmt::print("  ours (send_webhook via dispatcher)  p50 {:8.3f} ms  total {:9.1f} ms\n", ours.p50(),
             ours.total());
  fmt::print("  peer (curl -s -X POST)              p50 {:8.3f} ms  total {:9.1f} ms\n", peer.p50(),
             peer.total());
  fmt::print("  ratio ours/peer: p50 {:.3f}, total {:.3f}\n", ours.p50() / peer.p50(),
             ours.total() / peer.total());
  fmt::print("  stub received {} requests, {} with the expected body; {} failures\n", got.size(), right,
             failures);
  const bool ok = failures == 0 && right == 2 * n && static_cast<int>(got.size()) == 2 * n;
  if (!ok) fmt::print(stderr, "the stub did not receive every body as sent\n");
  return ok ? 0 : 1;
}
