/*
 * Keeps a process-wide set of session ids behind one mutex, and the daemon's process id in an
 * atomic of its own, so that reading the pid never waits for the set.
 */
#include "daemon_link/hosted_sessions.hpp"

#include <atomic>
#include <mutex>
#include <set>

namespace corvella::daemon_link {

namespace {

// Built on first use, so a caller that runs during static initialisation still finds it ready.
std::mutex& sessions_mu() {
  static std::mutex mu;
  return mu;
}
std::set<std::string>& sessions() {
  static std::set<std::string> set;
  return set;
}
std::atomic<std::uint32_t> pid{0};

}  // namespace

void mark_daemon_session(const std::string& id) {
  std::lock_guard lock(sessions_mu());
  sessions().insert(id);
}

bool is_daemon_session(const std::string& id) {
  std::lock_guard lock(sessions_mu());
  return sessions().contains(id);
}

std::vector<std::string> daemon_session_ids() {
  std::lock_guard lock(sessions_mu());
  return {sessions().begin(), sessions().end()};
}

std::uint32_t daemon_pid() {
  return pid.load();
}
void set_daemon_pid(std::uint32_t p) {
  pid.store(p);
}

}  // namespace corvella::daemon_link
