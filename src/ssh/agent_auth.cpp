#include "platform/ssh_agent.hpp"
#include "ssh/authenticate.hpp"
#include "ssh/channel.hpp"
#include "ssh/wake.hpp"

#include <boost/asio/post.hpp>

#include <fmt/format.h>

#include <sys/socket.h>

#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

namespace corvella::ssh {

namespace asio = boost::asio;
namespace agent = platform::agent;

namespace {

// Every talk with the user's agent blocks: our own requests, and libssh's,
// which waits for an agent's answer in a blocking read. Those calls run
// here, one at a time on a thread of their own, while the awaiting
// coroutine gives its pool thread back; an agent that never answers holds
// this thread only, until the owner stops (the dial's limit stops it). The
// session is not shared meanwhile: its only user is suspended, and the pump
// does not run before sign-in.
class AgentThread {
 public:
  explicit AgentThread(std::shared_ptr<SessionOwner> owner) : owner_(std::move(owner)) {}
  AgentThread(const AgentThread&) = delete;
  AgentThread& operator=(const AgentThread&) = delete;
  ~AgentThread() {
    if (!thread_.joinable()) return;
    // Dropped mid-call (the runtime is going away): stopping the owner ends
    // every agent wait, so the join is short.
    owner_->stop();
    thread_.join();
  }

  // `call`'s answer, awaited on the owner's strand.
  template <typename F, typename R = std::invoke_result_t<F&>>
  asio::awaitable<R> run(F call) {
    auto answer = std::make_shared<std::optional<R>>();
    Wake done(owner_->executor());
    thread_ = std::thread([call = std::move(call), answer, ex = owner_->executor(), wake = done.callback(0)]() mutable {
      answer->emplace(call());
      // The wake-up channel belongs to the strand.
      asio::post(ex, [wake]() mutable { wake(boost::system::error_code{}); });
    });
    (void)co_await done.wait();
    thread_.join();
    co_return std::move(**answer);
  }

 private:
  std::shared_ptr<SessionOwner> owner_;
  std::thread thread_;
};

std::string key_name(const agent::Identity& id) {
  if (id.comment.empty()) return fmt::format("the {} key", id.type());
  return fmt::format("the {} key \"{}\"", id.type(), id.comment);
}

// An agent that holds one identity at a time, for libssh: libssh offers
// every key its agent lists, so each key of the user's agent is shown to
// it alone, and its sign requests are passed on to the user's agent. It is
// served by a thread of its own, since libssh waits for its answers.
//
// libssh reports every failed signature as "Out of memory"; the relay
// knows what really happened and keeps it for the caller.
class OneIdentityAgent {
 public:
  OneIdentityAgent(int real, int cancel_fd) : real_(real), cancel_fd_(cancel_fd) {}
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
    if (!ended_) failure_.reset();
  }

  // The user's agent is gone or did not answer: no later key can be signed.
  bool ended() {
    std::lock_guard lock(mu_);
    return ended_;
  }

  // Why the key on offer got no signature, when the relay saw why.
  std::optional<std::string> sign_failure() {
    std::lock_guard lock(mu_);
    return failure_;
  }

  // Ends the relay: both sockets are shut down so that no read waits on.
  void finish() {
    if (!thread_.joinable()) return;
    // Only our own ends: libssh may already have closed its end, and its
    // number may now belong to another descriptor.
    ::shutdown(mine_.get(), SHUT_RDWR);
    ::shutdown(real_, SHUT_RDWR);
    thread_.join();
  }

 private:
  void serve() {
    relay();
    {
      std::lock_guard lock(mu_);
      ended_ = true;
    }
    // libssh may be waiting for an answer in a blocking read: the end of
    // our side is its answer. Its own writes still land (unread), so none
    // of them meets a closed socket.
    ::shutdown(mine_.get(), SHUT_WR);
  }

  void relay() {
    const std::string failure(1, char(agent::kFailure));
    for (;;) {
      auto request = agent::read_message(mine_.get(), cancel_fd_);
      if (!request || request->empty()) return;
      std::string answer = failure;
      const auto type = static_cast<unsigned char>((*request)[0]);
      if (type == agent::kRequestIdentities) {
        std::lock_guard lock(mu_);
        answer = agent::identities_answer({current_});
      } else if (type == agent::kSignRequest) {
        if (!signs_current(*request)) {
          note("ssh-agent: libssh asked to sign with a key not on offer");
        } else {
          auto sent = agent::write_message(real_, *request, cancel_fd_);
          auto reply = sent ? agent::read_message(real_, cancel_fd_)
                            : std::expected<std::string, std::string>(std::unexpected(sent.error()));
          if (!reply) {
            note(reply.error() == "cancelled" ? std::string("ssh-agent did not answer the sign request")
                                              : fmt::format("ssh-agent error while signing: {}", reply.error()));
            return;
          }
          if (reply->empty() || static_cast<unsigned char>((*reply)[0]) != agent::kSignResponse) {
            std::lock_guard lock(mu_);
            failure_ = fmt::format("ssh-agent refused to sign with {}", key_name(current_));
          }
          answer = std::move(*reply);
        }
      }
      if (!agent::write_message(mine_.get(), answer, cancel_fd_)) return;
    }
  }

  void note(std::string what) {
    std::lock_guard lock(mu_);
    failure_ = std::move(what);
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

  int real_;
  platform::UniqueFd mine_;
  int cancel_fd_;
  std::mutex mu_;
  agent::Identity current_;
  std::optional<std::string> failure_;
  bool ended_ = false;
  std::thread thread_;
};

}  // namespace

asio::awaitable<std::expected<void, std::string>> ssh_agent_auth(SessionOwner& owner, const std::string& user) {
  const int cancel_fd = owner.stop_fd();
  // Declared before the thread that uses them, so that they outlive it.
  platform::UniqueFd real;
  std::optional<OneIdentityAgent> relay;
  AgentThread worker(owner.shared_from_this());

  auto connect = [] { return agent::connect_agent(); };
  auto connected = co_await worker.run(std::move(connect));
  if (!connected)
    co_return std::unexpected(fmt::format(
        "ssh-agent not available (is an agent running and SSH_AUTH_SOCK pointing at it?): {}", connected.error()));
  real = std::move(*connected);
  auto list = [fd = real.get(), cancel_fd] { return agent::list_identities(fd, cancel_fd); };
  auto ids = co_await worker.run(std::move(list));
  if (!ids) {
    if (owner.stopping()) co_return std::unexpected(fmt::format("auth error: {}", kConnectionClosed));
    co_return std::unexpected(fmt::format("ssh-agent error: {}", ids.error()));
  }
  if (ids->empty()) co_return std::unexpected(std::string("ssh-agent has no keys loaded (ssh-add <key>)"));

  relay.emplace(real.get(), cancel_fd);
  auto end = relay->start();
  if (!end) co_return std::unexpected(fmt::format("ssh-agent error: {}", end.error()));
  ssh_session s = owner.session();
  if (ssh_set_agent_socket(s, *end) != SSH_OK) {
    relay->finish();
    ::close(*end);
    co_return std::unexpected(fmt::format("ssh-agent error: {}", session_error(s)));
  }

  std::string last_error;
  for (const agent::Identity& id : *ids) {
    if (id.is_certificate()) continue;
    relay->offer(id);
    int rc = SSH_AUTH_AGAIN;
    while (rc == SSH_AUTH_AGAIN) {
      auto step = [s, name = user] { return ssh_userauth_agent(s, name.c_str()); };
      rc = co_await worker.run(std::move(step));
      owner.after_call();
      if (rc != SSH_AUTH_AGAIN) break;
      if (owner.stopping() || !co_await owner.wait_io())
        co_return std::unexpected(fmt::format("auth error: {}", kConnectionClosed));
    }
    if (owner.stopping()) co_return std::unexpected(fmt::format("auth error: {}", kConnectionClosed));
    if (rc == SSH_AUTH_SUCCESS) co_return std::expected<void, std::string>{};
    if (rc == SSH_AUTH_ERROR)
      last_error = fmt::format(" (last error: {})", relay->sign_failure().value_or(session_error(s)));
    if (relay->ended()) break;
  }
  co_return std::unexpected(fmt::format("authentication failed (agent: no key accepted){}", last_error));
}

}  // namespace corvella::ssh
