/*
 * Keeps browser sessions in a mutex-guarded map by id and hands out shared pointers, so a session
 * taken out of the map lives on until its last holder lets go.
 */
#include "ssh/sftp_manager.hpp"

namespace corvella::ssh {

std::expected<std::shared_ptr<SftpBrowserSession>, std::string> SftpManager::get(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = table_.find(id);
  if (it == table_.end()) return std::unexpected(std::string("no such sftp session"));
  return it->second;
}

void SftpManager::insert(const std::string& id, std::shared_ptr<SftpBrowserSession> session) {
  std::shared_ptr<SftpBrowserSession> replaced;  // released after the lock
  std::lock_guard lock(mu_);
  auto& slot = table_[id];
  // An id already in use gets the new session; the old one is not cancelled here.
  replaced = std::exchange(slot, std::move(session));
}

void SftpManager::remove(const std::string& id) {
  std::shared_ptr<SftpBrowserSession> removed;
  std::lock_guard lock(mu_);
  if (auto it = table_.find(id); it != table_.end()) {
    // Moved out before the erase, so a last reference dies after the unlock, not under `mu_`.
    removed = std::move(it->second);
    table_.erase(it);
  }
}

void SftpManager::set_cancel(const std::string& id, bool cancel) {
  std::lock_guard lock(mu_);
  if (auto it = table_.find(id); it != table_.end()) it->second->cancel.store(cancel);
}

void SftpManager::stop_all() {
  std::map<std::string, std::shared_ptr<SftpBrowserSession>, std::less<>> taken;
  {
    std::lock_guard lock(mu_);
    // Emptying the table first lets the connections be stopped without holding `mu_`.
    taken.swap(table_);
  }
  for (auto& [id, session] : taken) {
    session->cancel.store(true);
    if (session->connection) stop_connection(*session->connection);
  }
}

std::size_t SftpManager::size() const {
  std::lock_guard lock(mu_);
  return table_.size();
}

}  // namespace corvella::ssh
