/*
 * Puts one updater behind two fronts: an adapter for the coordination layer, and a handler that
 * answers page operations with JSON. Page requests pass from the handler to a worker, through a
 * shared page updater, and back through the reply; both fronts take the question of updating by
 * hand from the same function.
 */
#include "shell/program/program_updater.hpp"

#include "app/portable.hpp"
#include "commands/dispatcher.hpp"
#include "context/app_config.hpp"
#include "platform/program_path.hpp"
#include "update/page_updater.hpp"

#include <boost/asio/post.hpp>
#include <boost/json/object.hpp>

#include <cstdlib>

namespace corvella::shell {

namespace bj = boost::json;

namespace {

class CoordUpdater final : public coord::Updater {
 public:
  explicit CoordUpdater(std::shared_ptr<update::Updater> u) : u_(std::move(u)) {}
  std::string current_version() override { return u_->settings().current_version; }
  bool portable() override { return program_updates_by_hand(); }
  // Three outcomes stay apart: an error when the check failed, an empty optional when it offered
  // no release, and an offer otherwise. The cast drops fractions of a millisecond, so 1500
  // microseconds become 1.
  coord::UpdateCheck check(std::chrono::steady_clock::duration timeout) override {
    auto offer = u_->check(std::chrono::duration_cast<std::chrono::milliseconds>(timeout));
    if (!offer) return std::unexpected(offer.error());
    if (!*offer) return std::optional<coord::UpdateOffer>();
    return std::optional<coord::UpdateOffer>(coord::UpdateOffer{(*offer)->version, (*offer)->notes});
  }

 private:
  std::shared_ptr<update::Updater> u_;
};

// No offer is JSON null, so the page can tell it from a failed check, which arrives as an error.
commands::Result check_for_page(update::PageUpdater& page) {
  auto offer = page.check();
  if (!offer) return std::unexpected(offer.error());
  if (!*offer) return bj::value(nullptr);
  return bj::value(bj::object{{"version", (*offer)->version},
                              {"currentVersion", page.updater().settings().current_version},
                              {"body", (*offer)->notes}});
}

commands::Result install_for_page(update::PageUpdater& page) {
  if (auto done = page.install(); !done) return std::unexpected(done.error());
  return bj::value(nullptr);
}

}  // namespace

std::shared_ptr<update::Updater> make_program_updater(const std::string& current_version, bool automation) {
  const auto config = context::app_config().updater;
  update::UpdaterSettings settings{
      .endpoints = config.endpoints,
      .pubkey = config.pubkey,
      .current_version = current_version,
      .installer = update::default_installer_command(),
  };
  if (automation) {
    // Cleared before the variable is read, so an unset or empty one leaves no feed rather than the
    // built-in ones.
    settings.endpoints.clear();
    if (const char* feed = std::getenv("CORVELLA_TEST_UPDATE_FEED"); feed && *feed)
      settings.endpoints = {feed};
    if (const char* ca = std::getenv("CORVELLA_TEST_UPDATE_CA"); ca && *ca) settings.ca_file = ca;
  }
  return std::make_shared<update::Updater>(std::move(settings));
}

bool program_updates_by_hand() {
  const auto program = platform::program_path();
  // An unknown program path counts as by hand.
  if (!program) return true;
  return app::updates_by_hand(*program);
}

std::shared_ptr<coord::Updater> coord_updater(std::shared_ptr<update::Updater> updater) {
  return std::make_shared<CoordUpdater>(std::move(updater));
}

UpdaterOperation updater_operations(std::shared_ptr<update::Updater> updater,
                                    boost::asio::any_io_executor workers) {
  // Made once and captured by the handler, so a check and a later install act on the same object.
  auto page = std::make_shared<update::PageUpdater>(std::move(updater), program_updates_by_hand);
  return [page, workers](std::string_view op, PageReplyPtr reply) {
    if (op != "check" && op != "download_and_install") {
      // Downloading and installing apart are not offered; the page installs in one step.
      reply->answer(std::unexpected(commands::not_available_text("plugin:updater|" + std::string(op))));
      return;
    }
    // Decided before posting: `op` is only a view, and its text may be gone when the worker runs.
    const bool check = op == "check";
    boost::asio::post(workers, [page, reply, check] {
      reply->answer(check ? check_for_page(*page) : install_for_page(*page));
    });
  };
}

}  // namespace corvella::shell
