/*
 * Turns counts for a day into records, and records into the reports the service and the page get.
 * day_record_for finds or creates a record and stamps it; unsent_days copies out what is due, the
 * report functions render such a record, and mark_sent takes the delivered copies back and matches
 * them by day and counts. All of them work on a store passed in by reference and take no lock, so
 * the caller must hold its own around each call that touches the store.
 */
#include "app/telemetry_days.hpp"

#include "common/json.hpp"
#include "common/unicode.hpp"

#include <boost/json/object.hpp>

#include <algorithm>

namespace corvella::app::telemetry {

namespace bj = boost::json;

// The match is exact and case-sensitive: "On" or an empty text gives unset, so only a literal "on"
// switches reporting on.
Mode mode_from_text(std::string_view text) {
  if (text == "on") return Mode::on;
  if (text == "off") return Mode::off;
  return Mode::unset;
}

bool is_feature(std::string_view name) {
  return std::find(kFeatures.begin(), kFeatures.end(), name) != kFeatures.end();
}

namespace {

// Days compare as plain strings, which is date order because the parts are zero-padded:
// "2025-09-30" sorts before "2025-10-01".
void sort_days(TelemetryStore& store) {
  std::stable_sort(store.days.begin(), store.days.end(),
                   [](const DayRecord& a, const DayRecord& b) { return a.day < b.day; });
}

auto find_day(TelemetryStore& store, std::string_view day) {
  return std::find_if(store.days.begin(), store.days.end(),
                      [day](const DayRecord& r) { return r.day == day; });
}

// The report's fields in the service's key order.
struct ReportFields {
  // A view and a reference, so this struct must not outlive the arguments given to report_fields;
  // the feature names are views into the record's map keys as well.
  std::string_view install_id;
  const DayRecord& record;
  std::string locale;
  std::vector<std::pair<std::string_view, std::uint32_t>> features;
};

// Both renderers take the locale and the feature list from here, so the previewed and the sent
// report cannot differ in which features they show.
ReportFields report_fields(const DayRecord& record, std::string_view install_id) {
  ReportFields f{install_id, record, first_chars(record.locale, kMaxLocaleChars), {}};
  for (const auto& [name, count] : record.features)
    if (count > 0 && is_feature(name)) f.features.emplace_back(name, count);
  return f;
}

}  // namespace

DayRecord& day_record_for(TelemetryStore& store, std::string_view day, const Stamp& stamp) {
  auto it = find_day(store, day);
  if (it == store.days.end()) {
    store.days.push_back(DayRecord{.day = std::string(day)});
    sort_days(store);
    prune_days(store, day);
    // Sorting moves records and erasing invalidates iterators, so the new record is looked up
    // again. It is there, because prune_days never drops `day`.
    it = find_day(store, day);
  }
  it->version = stamp.version;
  it->os = stamp.os;
  if (!stamp.locale.empty()) it->locale = stamp.locale;
  // Every touch makes the day due again, even one delivered already.
  it->sent = false;
  return *it;
}

void keep_only_day(TelemetryStore& store, std::string_view day) {
  std::erase_if(store.days, [day](const DayRecord& r) { return r.day != day; });
}

void prune_days(TelemetryStore& store, std::string_view day) {
  std::erase_if(store.days, [day](const DayRecord& r) { return r.sent && r.day < day; });
  sort_days(store);
  // More than 30 left only after the clock went back: the oldest go, but
  // never the day being counted, which the caller is about to touch.
  auto it = store.days.begin();
  // Erasing yields the next record, so only the kept day needs a step forward. With 32 records and
  // `day` in front, the loop passes it, erases the next two and stops at 30.
  while (store.days.size() > kMaxDays && it != store.days.end()) {
    if (it->day == day)
      ++it;
    else
      it = store.days.erase(it);
  }
}

std::vector<DayRecord> unsent_days(const TelemetryStore& store, std::string_view day, bool include_day) {
  std::vector<DayRecord> out;
  for (const auto& r : store.days)
    if (!r.sent && (r.day < day || (include_day && r.day == day))) out.push_back(r);
  return out;
}

void mark_sent(TelemetryStore& store, const std::vector<DayRecord>& delivered) {
  for (const auto& copy : delivered) {
    auto it = find_day(store, copy.day);
    if (it == store.days.end()) continue;
    // Only counts are compared: a copy with 12 minutes does not mark a record that has reached 13.
    if (it->runs == copy.runs && it->uptime_min == copy.uptime_min && it->features == copy.features)
      it->sent = true;
  }
}

std::string first_chars(std::string_view text, std::size_t chars) {
  std::size_t pos = 0;
  // Advancing by whole code points keeps the cut from splitting a multi-byte character: two
  // characters of Hangul end at byte 6. Shorter text is returned whole.
  for (std::size_t n = 0; n < chars && pos < text.size(); ++n) common::next_code_point(text, pos);
  return std::string(text.substr(0, pos));
}

std::string report_json(const DayRecord& record, std::string_view install_id) {
  const auto f = report_fields(record, install_id);
  bj::object features;
  for (const auto& [name, count] : f.features) features[name] = count;
  // The object keeps insertion order, so this list fixes the order of the keys in the output.
  return json::to_string(bj::object{{"installId", f.install_id},
                                    {"version", record.version},
                                    {"os", record.os},
                                    {"locale", f.locale},
                                    {"day", record.day},
                                    {"runs", record.runs},
                                    {"uptimeMin", record.uptime_min},
                                    {"features", std::move(features)}});
}

// The layout is written by hand, so a key added or moved in report_json must be changed here too.
std::string report_pretty(const DayRecord& record, std::string_view install_id) {
  const auto f = report_fields(record, install_id);
  std::string out = "{\n";
  auto text_line = [&out](std::string_view key, std::string_view value) {
    out += "  \"";
    out += key;
    out += "\": ";
    json::write_string(out, value);
    out += ",\n";
  };
  text_line("installId", f.install_id);
  text_line("version", record.version);
  text_line("os", record.os);
  text_line("locale", f.locale);
  text_line("day", record.day);
  out += "  \"runs\": " + std::to_string(record.runs) + ",\n";
  out += "  \"uptimeMin\": " + std::to_string(record.uptime_min) + ",\n";
  out += "  \"features\": {";
  for (std::size_t i = 0; i < f.features.size(); ++i) {
    out += i == 0 ? "\n    " : ",\n    ";
    json::write_string(out, f.features[i].first);
    out += ": " + std::to_string(f.features[i].second);
  }
  // Without features the braces close on the same line as "{}".
  out += f.features.empty() ? "}\n}" : "\n  }\n}";
  return out;
}

bool is_accepted(long status) {
  // Must come first: a zero or negative status would otherwise pass the test below 400.
  if (status <= 0) return false;
  if (status < 400) return true;
  return status < 500 && status != 408 && status != 429;
}

}  // namespace corvella::app::telemetry
