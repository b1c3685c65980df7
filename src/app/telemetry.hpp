#pragma once
// Usage statistics while the program runs: the counts of the current day,
// a sender thread that adds a minute of uptime each minute and offers the
// finished days once a day, the forget request for an install id the user
// withdrew, and the last delivery when the program ends. Nothing leaves
// the machine unless the user chose "on".

#include "app/telemetry_days.hpp"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace corvella::app::telemetry {

inline constexpr std::string_view kReportPath = "/api/telemetry";
inline constexpr std::string_view kForgetPath = "/api/telemetry/forget";

// Where reports go: an https address without a trailing slash, and the CA
// that signs it (empty: the system's store). No address: nothing is sent.
struct TelemetryService {
  std::string base_url;
  std::string ca_file;
};

// The address built into this program; empty unless the build sets one.
TelemetryService built_in_service();

// A POST of a compact JSON body to one of the service's paths; answers the
// status, or 0 when no answer came within `timeout`.
using Post =
    std::function<long(std::string_view path, const std::string& body, std::chrono::milliseconds timeout)>;

Post service_post(TelemetryService service);

struct TelemetryLimits {
  std::chrono::milliseconds tick{60'000};
  std::chrono::milliseconds send_timeout{10'000};
  std::chrono::milliseconds forget_timeout{10'000};
  // The whole pass at exit, however many days it offers: the program's
  // end waits for it.
  std::chrono::milliseconds exit_budget{3'000};
};

// The local calendar date as "%Y-%m-%d".
std::string local_day_key();

struct TelemetryDeps {
  std::filesystem::path data_dir;
  Post post;
  std::function<std::string()> today = local_day_key;
  std::function<std::chrono::steady_clock::time_point()> now = [] {
    return std::chrono::steady_clock::now();
  };
  TelemetryLimits limits = {};
};

class Telemetry {
 public:
  explicit Telemetry(TelemetryDeps deps) : d_(std::move(deps)) {}
  // Stops the sender and waits for forget requests still in flight.
  ~Telemetry();
  Telemetry(const Telemetry&) = delete;
  Telemetry& operator=(const Telemetry&) = delete;

  // The start-up pass: the stored setting's text ("" when the store could
  // not be read), the program's version and `os_text`. Counts this start
  // and starts the sender thread unless `sender` is false.
  void start(std::string_view usage_stats, std::string version, std::string os, bool sender = true);

  // One use of one of the 18 features today; other names count nothing.
  void count_feature(std::string_view name);

  // The page's choice and language; "on", "off", anything else undecided.
  void set_mode(std::string_view mode, const std::optional<std::string>& locale);

  // Today's report as the page shows it, with `placeholder` standing in for
  // an install id not made yet. Creates no record.
  std::string preview(std::string_view placeholder);

  // One round of the sender: a minute of uptime, then the finished days
  // offered once per day.
  void tick();

  // The last delivery, today's record included, within the exit budget.
  void exit_pass();

  TelemetryStore snapshot() const;
  Mode mode() const;

 private:
  Stamp stamp() const;
  void save() const;
  // The copies the service took, in order, up to the first it did not.
  std::vector<DayRecord> deliver(const std::string& id, const std::vector<DayRecord>& days,
                                 std::chrono::milliseconds timeout,
                                 std::optional<std::chrono::steady_clock::time_point> deadline) const;
  void start_forget(std::string id);
  void send_forget(const std::string& id);

  TelemetryDeps d_;
  mutable std::mutex mu_;  // the state below, and every write of the file
  TelemetryStore store_;
  Mode mode_ = Mode::unset;
  std::string version_;
  std::string os_;
  std::string locale_;
  bool used_ = false;

  std::mutex threads_mu_;
  std::vector<std::jthread> forgets_;
  std::condition_variable_any wake_;
  std::jthread sender_;  // last: stopped and joined first
};

}  // namespace corvella::app::telemetry
