#pragma once
// A signed-in SSH connection: the owner of its libssh session, and the jump
// connections whose tunnels carry it (held so the tunnels live as long as
// it does). Shared by reference counting; dropping the last holder stops
// the owner, which ends the session and every channel on it.

#include "ssh/session_owner.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace corvella::ssh {

class SftpSession;

// An SFTP session that borrowers of a connection share, and the folder it
// starts in.
struct SharedSftpSession {
  std::shared_ptr<SftpSession> sftp;
  std::string home;
};

class SshConnection {
 public:
  SshConnection(std::shared_ptr<SessionOwner> owner, std::vector<std::shared_ptr<SshConnection>> jumps)
      : owner_(std::move(owner)), jumps_(std::move(jumps)) {}
  ~SshConnection() { owner_->stop(); }
  SshConnection(const SshConnection&) = delete;
  SshConnection& operator=(const SshConnection&) = delete;

  // The owner: its strand is where every use of the session happens.
  const std::shared_ptr<SessionOwner>& owner() const { return owner_; }
  const std::vector<std::shared_ptr<SshConnection>>& jumps() const { return jumps_; }
  bool alive() const { return !owner_->ended(); }

  // The SFTP session borrowers share, so that many small jobs (the bridge's
  // replies) do not open a channel each: sshd allows only ten per
  // connection. It ends with the connection.
  std::optional<SharedSftpSession> shared_sftp() const {
    std::lock_guard lock(shared_sftp_mu_);
    return shared_sftp_;
  }
  void keep_shared_sftp(SharedSftpSession session) {
    std::lock_guard lock(shared_sftp_mu_);
    shared_sftp_ = std::move(session);
  }
  // Only that session: another borrower may already have opened the next.
  void drop_shared_sftp(const std::shared_ptr<SftpSession>& sftp) {
    std::lock_guard lock(shared_sftp_mu_);
    if (shared_sftp_ && shared_sftp_->sftp == sftp) shared_sftp_.reset();
  }

  // Borrowing: runs `job` on the owner's strand and awaits its answer from
  // wherever the caller runs. The job drives its own channels in
  // non-blocking mode (SessionOwner::drive, wait_activity) and must not
  // block the strand. A closed connection answers "connection closed".
  template <typename T>
  boost::asio::awaitable<std::expected<T, std::string>> run(
      std::function<boost::asio::awaitable<std::expected<T, std::string>>(SessionOwner&)> job) const {
    // The job goes to the strand as a coroutine of a plain function: g++ 12
    // destroys a capturing lambda's closure twice when the closure is a
    // temporary inside a co_await expression.
    auto owner = owner_;
    auto on_owner = run_on_owner<T>(owner, std::move(job));
    co_return co_await boost::asio::co_spawn(owner->executor(), std::move(on_owner), boost::asio::use_awaitable);
  }

 private:
  template <typename T>
  static boost::asio::awaitable<std::expected<T, std::string>> run_on_owner(
      std::shared_ptr<SessionOwner> owner,
      std::function<boost::asio::awaitable<std::expected<T, std::string>>(SessionOwner&)> job) {
    if (owner->ended()) co_return std::unexpected(std::string(kConnectionClosed));
    co_return co_await job(*owner);
  }

  std::shared_ptr<SessionOwner> owner_;
  std::vector<std::shared_ptr<SshConnection>> jumps_;
  mutable std::mutex shared_sftp_mu_;
  std::optional<SharedSftpSession> shared_sftp_;
};

using SharedConnection = std::shared_ptr<SshConnection>;

// Stops `connection` and the jump hops under it now, whoever still holds
// them: every coroutine on their strands winds down.
inline void stop_connection(const SshConnection& connection) {
  connection.owner()->stop();
  for (const auto& jump : connection.jumps())
    if (jump) stop_connection(*jump);
}

}  // namespace corvella::ssh
