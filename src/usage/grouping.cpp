/*
 * Sums usage records into two tables in one pass: rows for the requested window and cost-and-token
 * buckets for the recent one. Records go in through add(), and rows() and recent() then copy the
 * sums out in sorted order. Labels and days are remembered, since many records share them. The
 * object keeps only a span of the project list, so the caller's list must outlive it.
 */
#include "usage/grouping.hpp"

#include "usage/day_key.hpp"
#include "usage/readers.hpp"

#include <algorithm>
#include <functional>
#include <tuple>

namespace corvella::usage {

// Division truncates toward zero, so a negative remainder needs one more step down: with a step of
// 60000, -1 gives -60000 and 125000 gives 120000. The step must be positive.
std::int64_t floor_to(std::int64_t t, std::int64_t step) {
  const std::int64_t q = t / step;
  return (t % step < 0 ? q - 1 : q) * step;
}

// Each round mixes in the seed so far, so swapping two of the texts normally changes the hash.
std::size_t UsageGrouping::RowKeyHash::operator()(const RowKey& k) const {
  std::hash<std::string> h;
  std::size_t seed = k.agent;
  for (const std::string* s : {&k.model, &k.day, &k.label})
    seed ^= h(*s) + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
  return seed;
}

UsageGrouping::UsageGrouping(std::int64_t from_ms, std::int64_t to_ms, std::int64_t now_ms,
                             std::span<const std::string> projects, std::string host)
    : from_(from_ms),
      to_(to_ms),
      now_(now_ms),
      recent_from_(now_ms - kRecentWindowMs),
      projects_(projects),
      hashes_(gemini_project_hashes(projects)),
      host_(std::move(host)) {}

// A null project shares the entry of the empty text. The returned reference stays valid as the map
// grows, because rehashing an unordered_map does not move its elements.
const std::string& UsageGrouping::label_of(const SharedText& project) {
  static const std::string kNone;
  const std::string& text = project ? *project : kNone;
  auto it = labels_.find(text);
  if (it == labels_.end()) it = labels_.emplace(text, project_label(text, projects_, hashes_)).first;
  return it->second;
}

const std::string& UsageGrouping::day_of(std::int64_t ts_ms) {
  // Zones change their offset on whole minutes, so a minute has one day.
  const std::int64_t minute = floor_to(ts_ms, 60'000);
  auto it = days_.find(minute);
  if (it == days_.end()) it = days_.emplace(minute, usage_day(ts_ms)).first;
  return it->second;
}

void UsageGrouping::add(const UsageRecord& r) {
  // The rows' window leaves out its end, while the recent one includes now. A record may fall into
  // both and is then added to each table.
  const bool in_rows = from_ <= r.ts_ms && r.ts_ms < to_;
  const bool in_recent = recent_from_ <= r.ts_ms && r.ts_ms <= now_;
  if (!in_rows && !in_recent) return;
  // This comes after the window test, so a record outside both windows does not use up its key. Of
  // several copies inside, the first one added counts; key 0 is never compared.
  if (r.dedup_key != 0 && !keys_.insert(r.dedup_key).second) return;

  if (in_recent) {
    // A new bucket starts at zero cost and zero tokens. A record at 1000000 ms falls into the
    // bucket that starts at 900000.
    auto& [cost, tokens] = buckets_[{floor_to(r.ts_ms, kBucketMs), r.agent}];
    cost += r.cost_usd;
    tokens = add_sat(tokens, add_sat(add_sat(r.input, r.output), add_sat(r.cache_read, r.cache_write)));
  }
  if (in_rows) {
    RowKey key{r.agent, r.model ? *r.model : std::string(), day_of(r.ts_ms), label_of(r.project)};
    Counters& c = rows_[std::move(key)];
    c.input = add_sat(c.input, r.input);
    c.output = add_sat(c.output, r.output);
    c.cache_read = add_sat(c.cache_read, r.cache_read);
    c.cache_write = add_sat(c.cache_write, r.cache_write);
    c.cost += r.cost_usd;
    c.messages += 1;
  }
}

std::vector<UsageRow> UsageGrouping::rows() const {
  std::vector<UsageRow> out;
  out.reserve(rows_.size());
  for (const auto& [k, c] : rows_)
    out.push_back({std::string(agent_name(k.agent)), k.model, k.day, k.label, host_, c.input, c.output,
                   c.cache_read, c.cache_write, c.cost, c.messages});
  // The hash map has no useful order, so the sort makes the answer repeatable. Agents compare by
  // name here, not by number.
  std::sort(out.begin(), out.end(), [](const UsageRow& a, const UsageRow& b) {
    return std::tie(a.day, a.agent, a.model, a.project) < std::tie(b.day, b.agent, b.model, b.project);
  });
  return out;
}

std::vector<UsageRecent> UsageGrouping::recent() const {
  std::vector<UsageRecent> out;
  out.reserve(buckets_.size());
  for (const auto& [key, v] : buckets_)
    out.push_back({std::string(agent_name(key.second)), key.first, v.first, v.second});
  // The map orders by start, then kind; kind order is the names' order.
  std::stable_sort(out.begin(), out.end(), [](const UsageRecent& a, const UsageRecent& b) {
    return std::tie(a.start_ms, a.agent) < std::tie(b.start_ms, b.agent);
  });
  return out;
}

}  // namespace corvella::usage
