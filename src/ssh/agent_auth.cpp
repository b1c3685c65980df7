#include "platform/ssh_agent.hpp"
#include "ssh/authenticate.hpp"
#include "ssh/channel.hpp"

#include <fmt/format.h>

#include <sys/socket.h>

#include <mutex>
#include <thread>

namespace corvella::ssh {

namespace asio = boost::asio;
namespace agent = platform::agent;

namespace {

// An agent that holds one identity at a time, for libssh: libssh offers
// every key its agent lists, so each key of the user's agent is shown to
// it alone, and its sign requests are passed on to the user's agent. It is
// served by a thread of its own, because libssh waits for an agent's
// answer in a blocking read on the owner's strand.
class OneIdentityAgent {
 public:
  OneIdentityAgent(platform::UniqueFd real, int cancel_fd) : real_(std::move(real)), cancel_fd_(cancel_fd) {}
  ~OneIdentityAgent() { finish(); }

  // The end handed to libssh (which closes it when the session is freed).
  std::expected<int, std::string> start() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
      return std::unexpected(std::string("socketpair failed"));
    mine_.reset(fds[1]);
    thread_ = std::thread([this] { serve(); });
    return fds[0];
  }

  void offer(const agent::Identity& id) {
    std::lock_guard lock(mu_);
    current_ = id;
  }

  // Ends the relay: both sockets are shut down so that no read waits on.
  void finish() {
    if (!thread_.joinable()) return;
    // Only our own ends: libssh may already have closed its end, and its
    // number may now belong to another descriptor.
    ::shutdown(mine_.get(), SHUT_RDWR);
    ::shutdown(real_.get(), SHUT_RDWR);
    thread_.join();
  }

 private:
  void serve() {
    const std::string failure(1, char(agent::kFailure));
    for (;;) {
      auto request = agent::read_message(mine_.get(), cancel_fd_);
      if (!request || request->empty()) return;
      std::string answer = failure;
      const auto type = static_cast<unsigned char>((*request)[0]);
      if (type == agent::kRequestIdentities) {
        std::lock_guard lock(mu_);
        answer = agent::identities_answer({current_});
      } else if (type == agent::kSignRequest && signs_current(*request)) {
        if (agent::write_message(real_.get(), *request, cancel_fd_)) {
          auto reply = agent::read_message(real_.get(), cancel_fd_);
          if (!reply) return;  // the user's agent is gone: libssh sees the end
          answer = std::move(*reply);
        }
      }
      if (!agent::write_message(mine_.get(), answer, cancel_fd_)) return;
    }
  }

  // Only the key on offer may be used.
  bool signs_current(std::string_view request) {
    std::lock_guard lock(mu_);
    const std::string& blob = current_.blob;
    if (request.size() < 5 + blob.size()) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(request.data() + 1);
    const std::size_t n = (std::size_t(p[0]) << 24) | (std::size_t(p[1]) << 16) | (std::size_t(p[2]) << 8) | p[3];
    return n == blob.size() && request.substr(5, n) == blob;
  }

  platform::UniqueFd real_;
  platform::UniqueFd mine_;
  int cancel_fd_;
  std::mutex mu_;
  agent::Identity current_;
  std::thread thread_;
};

}  // namespace

asio::awaitable<std::expected<void, std::string>> ssh_agent_auth(SessionOwner& owner, const std::string& user) {
  auto real = agent::connect_agent();
  if (!real)
    co_return std::unexpected(fmt::format(
        "ssh-agent not available (is an agent running and SSH_AUTH_SOCK pointing at it?): {}", real.error()));
  auto ids = agent::list_identities(real->get(), owner.stop_fd());
  if (!ids) co_return std::unexpected(fmt::format("ssh-agent error: {}", ids.error()));
  if (ids->empty()) co_return std::unexpected(std::string("ssh-agent has no keys loaded (ssh-add <key>)"));

  OneIdentityAgent relay(std::move(*real), owner.stop_fd());
  auto end = relay.start();
  if (!end) co_return std::unexpected(fmt::format("ssh-agent error: {}", end.error()));
  ssh_session s = owner.session();
  if (ssh_set_agent_socket(s, *end) != SSH_OK) {
    relay.finish();
    ::close(*end);
    co_return std::unexpected(fmt::format("ssh-agent error: {}", session_error(s)));
  }

  std::string last_error;
  for (const agent::Identity& id : *ids) {
    if (id.is_certificate()) continue;
    relay.offer(id);
    auto rc = co_await owner.drive([&] { return ssh_userauth_agent(s, user.c_str()); }, SSH_AUTH_AGAIN);
    if (!rc) co_return std::unexpected(fmt::format("auth error: {}", kConnectionClosed));
    if (*rc == SSH_AUTH_SUCCESS) co_return std::expected<void, std::string>{};
    if (*rc == SSH_AUTH_ERROR) last_error = fmt::format(" (last error: {})", session_error(s));
  }
  co_return std::unexpected(fmt::format("authentication failed (agent: no key accepted){}", last_error));
}

}  // namespace corvella::ssh
