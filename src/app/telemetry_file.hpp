#pragma once
// `telemetry.json` in the data folder: the install id, the day records not
// yet delivered, the day of the last delivery attempt and a pending forget.

#include "app/telemetry_days.hpp"

#include <filesystem>
#include <string>

namespace corvella::app::telemetry {

inline constexpr std::string_view kFileName = "telemetry.json";

// The stored state; a missing, unreadable or malformed file (a key given
// twice, a value of the wrong type, text after the object) reads as empty.
TelemetryStore load_telemetry(const std::filesystem::path& data_dir);

// The compact text of the file, keys in their fixed order.
std::string store_json(const TelemetryStore& store);

// Writes the file atomically, or deletes it when the store holds nothing.
// Failures are left for the next save: memory stays authoritative.
void save_telemetry(const std::filesystem::path& data_dir, const TelemetryStore& store);

}  // namespace corvella::app::telemetry
