/*
 * Turns the usage answers into JSON for the front-end by nesting to_json overloads. The plain
 * structs map field by field to objects, and UsageDetail and UsageReport build on them through
 * array_of, which picks the overload by element type. Nothing is kept between calls, and the key
 * strings are the contract with the reader of the JSON.
 */
#include "usage/answers.hpp"

namespace corvella::usage {

namespace {

template <typename T>
boost::json::array array_of(const std::vector<T>& items) {
  // An empty vector gives an empty array, so the key is still present with [] as its value.
  boost::json::array out;
  out.reserve(items.size());
  for (const auto& i : items) out.push_back(to_json(i));
  return out;
}

}  // namespace

boost::json::value to_json(const UsageTotals& t) {
  return boost::json::object{{"input", t.input},          {"output", t.output},
                             {"cacheRead", t.cache_read}, {"cacheWrite", t.cache_write},
                             {"costUsd", t.cost_usd},     {"messages", t.messages},
                             {"found", t.found}};
}

boost::json::value to_json(const UsageRecent& r) {
  return boost::json::object{
      {"agent", r.agent}, {"startMs", r.start_ms}, {"costUsd", r.cost_usd}, {"tokens", r.tokens}};
}

boost::json::value to_json(const UsageRow& r) {
  return boost::json::object{{"agent", r.agent},
                             {"model", r.model},
                             {"day", r.day},
                             {"project", r.project},
                             {"host", r.host},
                             {"input", r.input},
                             {"output", r.output},
                             {"cacheRead", r.cache_read},
                             {"cacheWrite", r.cache_write},
                             {"costUsd", r.cost_usd},
                             {"messages", r.messages}};
}

boost::json::value to_json(const UsageDetail& d) {
  boost::json::array agents;
  for (const auto& a : d.agents) agents.emplace_back(a);
  return boost::json::object{
      {"rows", array_of(d.rows)}, {"recent", array_of(d.recent)}, {"agents", std::move(agents)}};
}

boost::json::value to_json(const UsageReport& r) {
  // The byProject entries carry no folder name, so their position is the link to the requested
  // folder and the order must be kept.
  return boost::json::object{
      {"total", to_json(r.total)}, {"byProject", array_of(r.by_project)}, {"recent", array_of(r.recent)}};
}

}  // namespace corvella::usage
