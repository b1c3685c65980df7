#pragma once
// Anonymous usage counts per calendar day: the day records, the rules that
// create, prune and mark them, and the report one day becomes. Everything
// here works on a `TelemetryStore` the caller guards; nothing touches the
// disk or the network.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvella::app::telemetry {

// From the setting `usageStats`: "on", "off", anything else is undecided.
enum class Mode : std::uint8_t { unset, on, off };

Mode mode_from_text(std::string_view text);

// The only names counted and reported; the gateway counts the fourteenth,
// the page the others.
inline constexpr std::array<std::string_view, 18> kFeatures = {
    "ssh_tab_open",        "local_tab_open",  "split",        "sftp_open",
    "palette_open",        "errand_send",     "talk_start",   "link_tabs",
    "assistant_message",   "review_open",     "fanout_start", "fork",
    "phone_remote_toggle", "gateway_request", "snippet_run",  "automation_run",
    "peer_link",           "tabbar_menu"};

bool is_feature(std::string_view name);

struct DayRecord {
  std::string day;  // "%Y-%m-%d", local date
  std::uint32_t runs = 0;
  std::uint32_t uptime_min = 0;
  std::map<std::string, std::uint32_t> features;  // byte order of names
  std::string version;
  std::string os;
  std::string locale;
  bool sent = false;
  friend bool operator==(const DayRecord&, const DayRecord&) = default;
};

// What `telemetry.json` keeps.
struct TelemetryStore {
  std::optional<std::string> install_id;
  std::vector<DayRecord> days;  // ascending by day
  std::optional<std::string> last_try_day;
  std::optional<std::string> forget_pending;
  friend bool operator==(const TelemetryStore&, const TelemetryStore&) = default;
};

// What a touched record takes over from the running program.
struct Stamp {
  std::string version;
  std::string os;
  std::string locale;  // empty: the record keeps its own
};

inline constexpr std::size_t kMaxDays = 30;
inline constexpr std::size_t kMaxLocaleChars = 16;

// The record of `day`, created when missing, stamped and made due again.
// The record returned is never the one a prune makes room by dropping.
DayRecord& day_record_for(TelemetryStore& store, std::string_view day, const Stamp& stamp);

void keep_only_day(TelemetryStore& store, std::string_view day);

// Drops delivered records dated before `day` and keeps at most 30, the
// oldest going first; the record of `day` itself always stays.
void prune_days(TelemetryStore& store, std::string_view day);

// Copies of the undelivered records before `day` (and of `day` itself with
// `include_day`), in stored order. Later days are never due.
std::vector<DayRecord> unsent_days(const TelemetryStore& store, std::string_view day, bool include_day);

// Marks delivered the stored records whose counts still equal a delivered
// copy; one counted on while its report was in flight stays due.
void mark_sent(TelemetryStore& store, const std::vector<DayRecord>& delivered);

// `text` cut to its first `chars` code points.
std::string first_chars(std::string_view text, std::size_t chars);

// The report of one day as compact JSON, the keys in the order the
// service reads them; only the 18 names with a count above 0.
std::string report_json(const DayRecord& record, std::string_view install_id);

// The same report as the page shows it: two-space indentation, a key a line.
std::string report_pretty(const DayRecord& record, std::string_view install_id);

// Whether the service took a request: an answer below 400, or a 4xx other
// than 408 and 429 (a report it refuses for good would otherwise be
// retried forever). No answer (status 0) is not taken.
bool is_accepted(long status);

}  // namespace corvella::app::telemetry
