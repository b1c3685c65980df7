#pragma once
// The answers of the usage commands, as the front-end reads them.

#include <boost/json/value.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace corvella::usage {

struct UsageTotals {
  std::uint64_t input = 0;
  std::uint64_t output = 0;
  std::uint64_t cache_read = 0;
  std::uint64_t cache_write = 0;
  double cost_usd = 0;
  std::uint64_t messages = 0;
  bool found = false;  // an agent log folder or a row was found
};

// One 5-minute bucket of the recent spending series.
struct UsageRecent {
  std::string agent;
  std::int64_t start_ms = 0;
  double cost_usd = 0;
  std::uint64_t tokens = 0;
};

// The usage of one agent, model, day and project.
struct UsageRow {
  std::string agent;
  std::string model;
  std::string day;
  std::string project;
  std::string host;
  std::uint64_t input = 0;
  std::uint64_t output = 0;
  std::uint64_t cache_read = 0;
  std::uint64_t cache_write = 0;
  double cost_usd = 0;
  std::uint64_t messages = 0;
};

struct UsageDetail {
  std::vector<UsageRow> rows;
  std::vector<UsageRecent> recent;
  std::vector<std::string> agents;  // kinds whose log folders exist
};

struct UsageReport {
  UsageTotals total;
  std::vector<UsageTotals> by_project;  // one per requested folder, in order
  std::vector<UsageRecent> recent;
};

// JSON objects with the front-end's keys, in its order.
boost::json::value to_json(const UsageTotals& t);
boost::json::value to_json(const UsageRecent& r);
boost::json::value to_json(const UsageRow& r);
boost::json::value to_json(const UsageDetail& d);
boost::json::value to_json(const UsageReport& r);

}  // namespace corvella::usage
