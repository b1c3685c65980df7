#pragma once
// The page's two update operations over one updater: a check that keeps the
// release it offered, and an install of exactly that release, so that what
// gets installed is what the person was asked about, not whatever the feed
// offers by the time they agree.

#include "update/updater.hpp"

#include <functional>
#include <memory>
#include <mutex>

namespace corvella::update {

class PageUpdater {
 public:
  // `by_hand`: whether this copy must be updated by hand (it then never installs).
  PageUpdater(std::shared_ptr<const Updater> updater, std::function<bool()> by_hand)
      : updater_(std::move(updater)), by_hand_(std::move(by_hand)) {}

  const Updater& updater() const { return *updater_; }

  // Blocking; the answer is also what `install` installs.
  std::expected<std::optional<Release>, std::string> check();
  // Blocking: downloads, verifies and installs the release the last check offered.
  std::expected<void, std::string> install();

 private:
  std::shared_ptr<const Updater> updater_;
  std::function<bool()> by_hand_;
  std::mutex mutex_;
  std::optional<Release> offered_;
};

}  // namespace corvella::update
