// Keeping the one shared client: reuse, connect, or start the daemon and
// connect; one attempt at a time, shared by every caller that comes while
// it runs.

#include "daemon_link/daemon_link.hpp"

#include "daemon_link/client.hpp"
#include "daemon_link/connect.hpp"
#include "platform/detached_process.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sys/wait.h>

#include <cerrno>

namespace corvella::daemon_link {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// Callers that arrive while an attempt runs wait for its outcome.
struct DaemonLink::Attempt {
  std::vector<common::AnswerSlot<std::shared_ptr<DaemonClient>>> waiters;
};

DaemonLink::DaemonLink(panes::PaneRuntime rt, LinkOptions options)
    : rt_(std::move(rt)), options_(std::move(options)) {}

std::shared_ptr<DaemonLink> make_daemon_link(panes::PaneRuntime rt, LinkOptions options) {
  return std::make_shared<DaemonLink>(std::move(rt), std::move(options));
}

std::shared_ptr<DaemonClient> DaemonLink::current_daemon() const {
  std::lock_guard lock(slot_mu_);
  return client_;
}

asio::awaitable<std::shared_ptr<DaemonClient>> DaemonLink::ensure_daemon() {
  auto self = shared_from_this();
  std::optional<common::AnswerSlot<std::shared_ptr<DaemonClient>>> share;
  std::shared_ptr<Attempt> mine;
  std::shared_ptr<Attempt> joined;
  {
    std::lock_guard lock(slot_mu_);
    if (stopped_) co_return nullptr;
    if (client_ && client_->alive()) co_return client_;
    if (in_flight_) {
      share.emplace(rt_.io);
      joined = in_flight_;
      joined->waiters.push_back(*share);
    } else if (failed_at_ && Clock::now() - *failed_at_ < options_.limits.retry_after) {
      co_return nullptr;
    } else {
      mine = in_flight_ = std::make_shared<Attempt>();
    }
  }
  if (share) {
    // The attempt is bounded by its own limits; this only guards against
    // waiting forever should it never report.
    const auto bound = options_.limits.hello * 2 +
                       options_.limits.start_try_gap * (options_.limits.start_tries + 1) +
                       options_.limits.hello * options_.limits.start_tries + std::chrono::seconds(5);
    auto withdraw = [this, &joined, &share] {
      std::lock_guard lock(slot_mu_);
      return std::erase_if(joined->waiters, [&](const auto& w) { return w.same_slot(*share); }) > 0;
    };
    auto result = co_await share->wait_for(bound, withdraw);
    co_return result.value_or(nullptr);
  }

  auto result = co_await attempt();
  std::shared_ptr<DaemonClient> unwanted;
  {
    std::lock_guard lock(slot_mu_);
    // A link stopped meanwhile keeps nothing: the client's link ends below.
    if (stopped_) unwanted = std::exchange(result, nullptr);
    // After a failed attempt there is no current daemon: nothing is sent
    // to a client whose link has gone.
    client_ = result;
    failed_at_ = result ? std::nullopt : std::optional<Clock::time_point>(Clock::now());
    for (const auto& w : mine->waiters) w.give(result);
    mine->waiters.clear();
    in_flight_.reset();
  }
  if (unwanted) unwanted->core().end_link();
  co_return result;
}

namespace {

// The daemon's first process ends as soon as the daemon runs on its own;
// it is our child, so it is reaped here rather than left a zombie.
bool reap_if_done(pid_t pid) {
  int status = 0;
  pid_t r;
  do r = ::waitpid(pid, &status, WNOHANG);
  while (r < 0 && errno == EINTR);
  return r != 0;
}

}  // namespace

asio::awaitable<std::shared_ptr<DaemonClient>> DaemonLink::attempt() {
  const auto& limits = options_.limits;
  auto first = co_await connect_daemon(rt_, limits);
  if (first.outcome == ConnectOutcome::connected) co_return first.client;
  // A daemon that holds the socket but does not greet is not started again.
  if (first.outcome == ConnectOutcome::refused) co_return nullptr;

  const auto exe = options_.find_exe ? options_.find_exe() : std::nullopt;
  std::error_code ec;
  if (!exe || !std::filesystem::exists(*exe, ec)) co_return nullptr;
  auto started = platform::spawn_detached(*exe);
  if (!started) co_return nullptr;
  const pid_t starter = *started;
  bool reaped = false;

  std::shared_ptr<DaemonClient> client;
  asio::steady_timer gap(rt_.io);
  for (int i = 0; i < limits.start_tries; ++i) {
    gap.expires_after(limits.start_try_gap);
    co_await gap.async_wait(asio::use_awaitable);
    if (!reaped) reaped = reap_if_done(starter);
    auto r = co_await connect_daemon(rt_, limits);
    if (r.outcome == ConnectOutcome::connected) {
      client = r.client;
      break;
    }
    if (r.outcome == ConnectOutcome::refused) break;
  }
  if (!reaped && !reap_if_done(starter)) {
    asio::post(rt_.blocking, [starter] {
      int status = 0;
      while (::waitpid(starter, &status, 0) < 0 && errno == EINTR) {
      }
    });
  }
  co_return client;
}

void DaemonLink::detach_all() {
  auto client = current_daemon();
  if (!client) return;
  for (const auto& id : daemon_session_ids()) client->send_op(id, op::Detach{});
}

void DaemonLink::request_shutdown() {
  if (auto client = current_daemon()) client->send_op("", op::Shutdown{});
}

void DaemonLink::finish() {
  if (auto client = current_daemon()) client->core().outgoing.close();
}

void DaemonLink::stop() {
  std::shared_ptr<DaemonClient> client;
  {
    std::lock_guard lock(slot_mu_);
    stopped_ = true;
    client = std::exchange(client_, nullptr);
  }
  if (client) client->core().end_link();
}

}  // namespace corvella::daemon_link
