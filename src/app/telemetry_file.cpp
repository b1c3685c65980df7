/*
 * Reads and writes the telemetry store as one JSON object. Loading runs a size-limited read, a
 * strict parse and the field readers, which hand errors up as unexpected values; load_telemetry
 * turns any of them into an empty store, so a half-read file is never used. Saving renders the
 * whole store again and replaces the file. The key tables, the switches over their indexes and
 * store_json describe the same format and must change together.
 */
#include "app/telemetry_file.hpp"

#include "common/atomic_file.hpp"
#include "common/file_read.hpp"
#include "common/json.hpp"
#include "common/strict_json.hpp"
#include "common/strict_read.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <limits>

namespace corvella::app::telemetry {

namespace bj = boost::json;

namespace {

// A key's position here is the index read_store switches on, so reordering the table alone would
// put values into the wrong fields.
constexpr std::string_view kStoreKeys[] = {"installId", "days", "lastTryDay", "forgetPending"};
constexpr std::string_view kDayKeys[] = {"day",     "runs", "uptimeMin", "features",
                                         "version", "os",   "locale",    "sent"};

// Names are not checked against the known features here; an unknown one survives loading and is
// left out later, when a report is built.
strict::Read<std::map<std::string, std::uint32_t>> read_features(const strict::Node& n) {
  auto wide = strict::read_u64_map(n);
  if (!wide) return std::unexpected(std::move(wide.error()));
  std::map<std::string, std::uint32_t> out;
  for (const auto& [name, count] : *wide) {
    // Counts arrive as 64-bit numbers. 4294967295 still fits, while 4294967296 is refused and with
    // it the whole file, instead of wrapping to 0.
    if (count > std::numeric_limits<std::uint32_t>::max())
      return std::unexpected(strict::invalid_value(n, "a u32 count"));
    out.emplace(name, static_cast<std::uint32_t>(count));
  }
  return out;
}

strict::Read<DayRecord> read_day(const strict::Node& n) {
  DayRecord r;
  auto seen = strict::read_fields(
      n, "struct DayRecord", [](std::string_view k) { return strict::match_key(kDayKeys, k); },
      [&r](std::size_t i, const strict::Node& v) -> strict::Read<void> {
        // The cases follow the order of kDayKeys, and the default stands for index 7, `sent`. A
        // ninth key without a case of its own would be read as `sent`.
        switch (i) {
          case 0:
            return strict::assign(r.day, strict::read_string(v));
          case 1:
            return strict::assign(r.runs, strict::read_u32(v));
          case 2:
            return strict::assign(r.uptime_min, strict::read_u32(v));
          case 3:
            return strict::assign(r.features, read_features(v));
          case 4:
            return strict::assign(r.version, strict::read_string(v));
          case 5:
            return strict::assign(r.os, strict::read_string(v));
          case 6:
            return strict::assign(r.locale, strict::read_string(v));
          default:
            return strict::assign(r.sent, strict::read_bool(v));
        }
      });
  // On an error the partly filled record is dropped and only the error travels up.
  if (!seen) return std::unexpected(std::move(seen.error()));
  return r;
}

// The days are not sorted here; prune_days, and day_record_for when it adds a record, restore the
// ascending order that the store promises.
strict::Read<TelemetryStore> read_store(const strict::Node& n) {
  TelemetryStore s;
  auto seen = strict::read_fields(
      n, "struct Store", [](std::string_view k) { return strict::match_key(kStoreKeys, k); },
      [&s](std::size_t i, const strict::Node& v) -> strict::Read<void> {
        switch (i) {
          case 0:
            return strict::assign(s.install_id, strict::read_opt_string(v));
          case 1:
            return strict::assign(s.days, strict::read_list<DayRecord>(v, read_day));
          case 2:
            return strict::assign(s.last_try_day, strict::read_opt_string(v));
          default:
            return strict::assign(s.forget_pending, strict::read_opt_string(v));
        }
      });
  if (!seen) return std::unexpected(std::move(seen.error()));
  return s;
}

// An absent value is written as null, so the key is still present in the file and absence stays
// distinct from an empty string.
bj::value optional_text(const std::optional<std::string>& v) {
  return v ? bj::value(*v) : bj::value(nullptr);
}

}  // namespace

TelemetryStore load_telemetry(const std::filesystem::path& data_dir) {
  // 30 days of 18 counters fit in a few kilobytes; a huge file is no file of ours.
  auto text = common::read_whole_file(data_dir / kFileName, std::size_t{1} << 20);
  // A missing file and a damaged one look the same to the caller. The file itself is left alone
  // here, and stays until a later save replaces or removes it.
  if (!text) return {};
  auto parsed = strict::parse_json_unique_keys(*text);
  if (!parsed) return {};
  auto store = read_store(strict::Node::of_json(*parsed));
  return store ? std::move(*store) : TelemetryStore{};
}

// Unlike report_json this keeps each feature as stored, zero counts and unknown names included,
// because the file has to restore the store and not just feed a report.
std::string store_json(const TelemetryStore& store) {
  bj::array days;
  for (const auto& r : store.days) {
    bj::object features;
    for (const auto& [name, count] : r.features) features[name] = count;
    days.push_back(bj::object{{"day", r.day},
                              {"runs", r.runs},
                              {"uptimeMin", r.uptime_min},
                              {"features", std::move(features)},
                              {"version", r.version},
                              {"os", r.os},
                              {"locale", r.locale},
                              {"sent", r.sent}});
  }
  return json::to_string(bj::object{{"installId", optional_text(store.install_id)},
                                    {"days", std::move(days)},
                                    {"lastTryDay", optional_text(store.last_try_day)},
                                    {"forgetPending", optional_text(store.forget_pending)}});
}

void save_telemetry(const std::filesystem::path& data_dir, const TelemetryStore& store) {
  const auto target = data_dir / kFileName;
  // last_try_day is not asked about: a store holding nothing but that date counts as empty, and
  // the date goes with the file.
  if (!store.install_id && !store.forget_pending && store.days.empty()) {
    std::error_code ignored;  // a file that cannot go now goes at the next save
    std::filesystem::remove(target, ignored);
    return;
  }
  // The result is not looked at, since without the folder the write below fails too and is dropped
  // in the same way. Mode 0600 limits the file to its owner.
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  // A failed write keeps the old file; memory stays authoritative.
  (void)common::write_atomic(target, store_json(store), 0600);
}

}  // namespace corvella::app::telemetry
