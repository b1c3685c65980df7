/*
 * Chooses where usage reports go and queues the step that starts reporting, on the same instance
 * the caller keeps.
 */
#include "shell/program/program_telemetry.hpp"

#include "config/store.hpp"
#include "platform/os_release.hpp"

#include <cstdlib>

namespace corvella::shell {

namespace stats = app::telemetry;

namespace {

// An unset variable gives an empty string; constructing one from null would be undefined.
std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

}  // namespace

std::shared_ptr<stats::Telemetry> make_program_telemetry(bool automation) {
  stats::TelemetryService service = stats::built_in_service();
  if (automation)
    service = {env_or_empty("CORVELLA_TEST_TELEMETRY_URL"), env_or_empty("CORVELLA_TEST_TELEMETRY_CA")};
  return std::make_shared<stats::Telemetry>(stats::TelemetryDeps{
      .data_dir = config::data_dir(),
      .post = stats::service_post(std::move(service)),
  });
}

void add_telemetry_start(SetupContext& setup, std::shared_ptr<stats::Telemetry> telemetry,
                         std::string version) {
  // The step holds its own copies because it runs after this function has returned; the stored
  // choice is read at that time, not when the step is queued.
  setup.fills.emplace_back("usage-statistics", [telemetry, version](SetupContext&) {
    auto store = config::load_store();
    // An unreadable store is no choice: nothing is sent until the user makes one.
    telemetry->start(store ? store->settings.usage_stats : std::string(), version, platform::os_text());
  });
}

}  // namespace corvella::shell
