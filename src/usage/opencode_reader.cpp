/*
 * Turns the JSON of one OpenCode message into at most one usage record. The text must parse to a
 * non-empty object with role "assistant", at least one token count above zero and a readable
 * creation time; otherwise the function returns early and `out` stays as it was. Model, cost,
 * folder and id are gathered after those checks and each has a fallback, so a message that lacks
 * them is still counted.
 */
#include "common/json.hpp"
#include "usage/dedup_key.hpp"
#include "usage/json_count.hpp"
#include "usage/prices.hpp"
#include "usage/readers.hpp"
#include "usage/timestamp.hpp"

#include <boost/json/value.hpp>

namespace corvella::usage {

namespace {

// A count at `key` of `container`; 0 when the container is no object.
std::uint64_t count_at(const boost::json::value* container, std::string_view key) {
  const auto* o = container ? container->if_object() : nullptr;
  return o ? count_member(*o, key) : 0;
}

// Null or a non-object gives null, so lookups can be chained through nested objects without a
// check at each level.
const boost::json::value* member(const boost::json::value* v, std::string_view key) {
  const auto* o = v ? v->if_object() : nullptr;
  return o ? o->if_contains(key) : nullptr;
}

}  // namespace

void read_opencode_usage(std::string_view text, std::vector<UsageRecord>& out) {
  auto parsed = json::parse(text);
  if (!parsed) return;
  const auto* msg = parsed->if_object();
  if (!msg || msg->empty()) return;
  const auto* role = msg->if_contains("role");
  if (!role || !role->is_string() || role->get_string() != "assistant") return;
  const auto* tokens = msg->if_contains("tokens");
  if (!tokens) return;

  const std::uint64_t input = count_at(tokens, "input");
  const std::uint64_t output = count_at(tokens, "output");
  const std::uint64_t reasoning = count_at(tokens, "reasoning");
  const auto* cache = member(tokens, "cache");
  const std::uint64_t read = count_at(cache, "read");
  const std::uint64_t write = count_at(cache, "write");
  // The sum saturates because a wrapped one could come out as 0 and drop a message with huge
  // counts.
  if (add_sat(add_sat(add_sat(input, output), add_sat(reasoning, read)), write) == 0) return;

  const auto* created = member(msg->if_contains("time"), "created");
  const auto ts = created ? parse_usage_ts(*created) : std::nullopt;
  if (!ts) return;

  std::string_view model = "unknown";
  if (const auto* m = msg->if_contains("modelID"); m && m->is_string()) model = m->get_string();
  // Reasoning tokens count as output: output 100 and reasoning 40 are stored, and priced, as 140.
  const std::uint64_t all_output = add_sat(output, reasoning);
  double cost = 0;
  if (const auto* c = msg->if_contains("cost"); c && c->is_number()) cost = c->to_number<double>();
  // A cost that is missing, not a number, zero or negative is replaced by the list price. Note
  // that cache write comes before cache read in this call.
  if (!(cost > 0)) cost = usage_cost(model, input, all_output, write, read);

  // A present `cwd` that is no text gives no project; it does not fall back
  // to `root`.
  const auto* path = msg->if_contains("path");
  const boost::json::value* folder = member(path, "cwd");
  if (!folder) folder = member(path, "root");
  std::string_view project;
  if (folder && folder->is_string()) project = folder->get_string();

  std::string_view id;
  if (const auto* i = msg->if_contains("id"); i && i->is_string()) id = i->get_string();

  UsageRecord r;
  r.model = make_text(model);
  r.project = make_text(project);
  r.ts_ms = *ts;
  r.input = input;
  r.output = all_output;
  r.cache_read = read;
  r.cache_write = write;
  r.cost_usd = cost;
  r.dedup_key = usage_dedup_key(kOpencode, {id});
  r.agent = kOpencode;
  out.push_back(std::move(r));
}

}  // namespace corvella::usage
