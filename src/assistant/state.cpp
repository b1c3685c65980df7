#include "assistant/state.hpp"

#include "platform/process_tree.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

namespace corvella::assistant {

namespace asio = boost::asio;

namespace {

// How often an exit is looked for while waiting on one.
constexpr auto kExitPoll = std::chrono::milliseconds(10);

}  // namespace

ChatProcess::~ChatProcess() {
  if (try_reap()) return;
  kill_tree();
  // The tree was killed outright; a program that still does not end within
  // the stop's wait is left for the system.
  const auto end = Clock::now() + std::chrono::seconds(3);
  while (!try_reap() && Clock::now() < end) std::this_thread::sleep_for(kExitPoll);
}

std::optional<int> ChatProcess::try_reap() {
  std::lock_guard lock(mu_);
  if (code_) return code_;
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    // Not our child any more: nothing is left to signal or to wait for.
    if (errno == ECHILD) code_ = -1;
    return code_;
  }
  if (info.si_pid != pid_) return std::nullopt;
  // Ended but not yet reaped, so its group id is still ours: what it left
  // behind in its group goes with it.
  ::kill(-pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  code_ = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
  pidfd_.reset();
  return code_;
}

void ChatProcess::kill_tree() {
  std::lock_guard lock(mu_);
  if (code_) return;
  platform::kill_process_tree(pid_);
  ::kill(-pid_, SIGKILL);
}

asio::awaitable<std::optional<int>> ChatProcess::wait_exit(Clock::duration limit) {
  const auto end = Clock::now() + limit;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    if (auto code = try_reap()) co_return code;
    if (Clock::now() >= end) co_return std::nullopt;
    timer.expires_after(kExitPoll);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

asio::awaitable<void> ChatLine::lock() {
  co_await slot_.async_send(boost::system::error_code{}, asio::use_awaitable);
}

void ChatLine::unlock() {
  slot_.try_receive([](boost::system::error_code) {});
}

std::shared_ptr<ChatLine> AssistantState::line_for(const std::string& chat) {
  return lines_.with([&](auto& lines) {
    auto& line = lines[chat];
    if (!line) line = std::make_shared<ChatLine>(ex_);
    return line;
  });
}

void fail_chat_actions(AssistantState& state, const std::string& chat) {
  state.pending.with([&](auto& pending) {
    for (auto it = pending.begin(); it != pending.end();) {
      if (it->second.chat == chat) {
        it->second.slot.give({false, "stopped"});
        it = pending.erase(it);
      } else {
        ++it;
      }
    }
  });
}

asio::awaitable<void> kill_chat_process(ChatRecord record, Clock::duration wait) {
  if (record.process) {
    record.process->kill_tree();
    co_await record.process->wait_exit(wait);
  }
}

}  // namespace corvella::assistant
