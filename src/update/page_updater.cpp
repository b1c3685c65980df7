/*
 * Keeps the release from the last check under a mutex and passes a copy of it to the updater.
 */
#include "update/page_updater.hpp"

namespace corvella::update {

std::expected<std::optional<Release>, std::string> PageUpdater::check() {
  auto offer = updater_->check();
  // Locked only after the blocking check; a failed check or an empty answer clears the earlier
  // offer.
  std::lock_guard lock(mutex_);
  offered_ = offer ? *offer : std::nullopt;
  return offer;
}

std::expected<void, std::string> PageUpdater::install() {
  std::optional<Release> release;
  {
    std::lock_guard lock(mutex_);
    release = offered_;
  }
  if (!release) return std::unexpected(std::string("no update was offered: check for an update first"));
  if (by_hand_())
    return std::unexpected(
        std::string("this copy of Corvella cannot update itself: download the new version"));
  return updater_->download_and_install(*release);
}

}  // namespace corvella::update
