#include "panes/session_manager.hpp"

#include "panes/pending_input.hpp"

namespace corvella::panes {

// The mutex is held for each operation's whole run; nothing inside waits
// (channel sends never wait), and the only lock taken under it is the
// pending-input table's.

SessionManager::SessionManager(std::shared_ptr<PendingInput> pending) : pending_(std::move(pending)) {}

void SessionManager::register_pane(const std::string& session_id, PaneInputSender sender,
                                   std::shared_ptr<PaneFlow> flow) {
  std::lock_guard lock(mu_);
  if (ended_.erase(session_id) > 0) return;  // sender and flow dropped on return
  flows_[session_id] = std::move(flow);
  inputs_[session_id] = std::move(sender);
}

void SessionManager::forget_pane(const std::string& session_id) {
  std::lock_guard lock(mu_);
  flows_.erase(session_id);
  if (inputs_.erase(session_id) > 0) return;
  if (ended_.insert(session_id).second) ended_order_.push_back(session_id);
  while (ended_order_.size() > kEndedLimit) {
    ended_.erase(ended_order_.front());
    ended_order_.pop_front();
  }
}

std::expected<void, std::string> SessionManager::send_input(const std::string& session_id, std::string bytes) {
  std::lock_guard lock(mu_);
  auto it = inputs_.find(session_id);
  if (it == inputs_.end()) return std::unexpected(std::string(kNoSuchSession));
  if (pending_) pending_->mark_input_sent(session_id, bytes);
  if (!it->second.try_send(input::Data{std::move(bytes)})) return std::unexpected(std::string(kSessionClosed));
  return {};
}

std::set<std::string> SessionManager::pane_ids() const {
  std::lock_guard lock(mu_);
  std::set<std::string> ids;
  for (const auto& [id, _] : inputs_) ids.insert(id);
  return ids;
}

void SessionManager::ack(const std::string& session_id, std::uint64_t bytes) {
  std::lock_guard lock(mu_);
  if (auto it = flows_.find(session_id); it != flows_.end()) it->second->acknowledge(bytes);
  // A closed channel is ignored: the acknowledgement has nowhere to go.
  if (auto it = inputs_.find(session_id); it != inputs_.end()) it->second.try_send(input::Ack{bytes});
}

std::expected<void, std::string> SessionManager::resize(const std::string& session_id, std::uint32_t cols,
                                                        std::uint32_t rows) {
  std::lock_guard lock(mu_);
  auto it = inputs_.find(session_id);
  if (it == inputs_.end()) return std::unexpected(std::string(kNoSuchSession));
  if (!it->second.try_send(input::Resize{cols, rows})) return std::unexpected(std::string(kSessionClosed));
  return {};
}

void SessionManager::disconnect(const std::string& session_id) {
  std::lock_guard lock(mu_);
  if (auto it = inputs_.find(session_id); it != inputs_.end()) {
    // A consumer that has already gone needs no Close.
    it->second.try_send(input::Close{});
    inputs_.erase(it);
  }
  // The page acknowledges nothing of a closed pane: its producer must not
  // wait for that while the pane ends.
  if (auto it = flows_.find(session_id); it != flows_.end()) {
    it->second->release();
    flows_.erase(it);
  }
}

void SessionManager::release_inputs() {
  std::unordered_map<std::string, PaneInputSender> released;
  std::lock_guard lock(mu_);
  released.swap(inputs_);
  for (auto& [_, flow] : flows_) flow->release();
  flows_.clear();
}

bool SessionManager::is_live(const std::string& session_id) const {
  std::lock_guard lock(mu_);
  return inputs_.contains(session_id);
}

}  // namespace corvella::panes
