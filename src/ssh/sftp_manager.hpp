#pragma once
// The SFTP browser's sessions: each has its own SSH connection and SFTP
// session, kept by the table until `sftp_disconnect` and by every command
// that looked it up until that command ends.

#include "ssh/connection.hpp"
#include "ssh/sftp_session.hpp"

#include <atomic>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace corvella::ssh {

struct SftpBrowserSession {
  // The connection is declared first so that it goes last.
  SharedConnection connection;
  SharedSftp sftp;
  std::atomic<bool> cancel{false};

  SftpBrowserSession(SharedConnection c, SharedSftp s) : connection(std::move(c)), sftp(std::move(s)) {}
};

class SftpManager {
 public:
  // "no such sftp session" for an id that is not in the table.
  std::expected<std::shared_ptr<SftpBrowserSession>, std::string> get(const std::string& id) const;
  void insert(const std::string& id, std::shared_ptr<SftpBrowserSession> session);
  void remove(const std::string& id);
  // Silent for an unknown id.
  void set_cancel(const std::string& id, bool cancel);
  std::size_t size() const;
  // The program ends: every session is cancelled and dropped from the
  // table, and its connection (with its jump hops) stops now rather than
  // whenever the last command holding it lets go.
  void stop_all();

 private:
  mutable std::mutex mu_;  // held for one lookup, insertion or removal only
  std::map<std::string, std::shared_ptr<SftpBrowserSession>, std::less<>> table_;
};

}  // namespace corvella::ssh
