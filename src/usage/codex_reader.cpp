/*
 * Reads Codex session log lines in order and appends a usage record for each token_count event
 * that carries new usage. Context lines set the folder and model in force, and later token counts
 * are charged to them. These and the last running totals live in LogReaderState, so the chunks of
 * one log must come in order with the same state, or usage would be counted wrongly or given to
 * the wrong model.
 */
#include "common/json.hpp"
#include "common/unicode.hpp"
#include "usage/json_count.hpp"
#include "usage/prices.hpp"
#include "usage/readers.hpp"
#include "usage/timestamp.hpp"

#include <boost/json/value.hpp>

#include <algorithm>

namespace corvella::usage {

namespace {

constexpr std::string_view kDefaultModel = "gpt-5";

// Only a filter on raw text to avoid parsing other lines; read_line checks the real type
// afterwards.
bool names_a_used_type(std::string_view line) {
  return line.find("\"token_count\"") != std::string_view::npos ||
         line.find("\"turn_context\"") != std::string_view::npos ||
         line.find("\"session_meta\"") != std::string_view::npos;
}

// session_meta and turn_context set the folder and model in force.
void take_context(const boost::json::object& payload, LogReaderState& state) {
  if (const auto* cwd = payload.if_contains("cwd"); cwd && cwd->is_string())
    state.cwd = intern(state.folder_slot, cwd->get_string());
  // An empty model name leaves the earlier model in force, whereas an empty cwd does replace the
  // folder.
  if (const auto* model = payload.if_contains("model");
      model && model->is_string() && !model->get_string().empty())
    state.model = intern(state.model_slot, model->get_string());
}

// Prefers the usage of the last turn as logged and otherwise derives it from the running totals.
// An event without info or a readable timestamp is dropped before it touches the state.
void take_token_count(const boost::json::object& line, const boost::json::object& payload,
                      LogReaderState& state, std::vector<UsageRecord>& out) {
  const auto* info_value = payload.if_contains("info");
  if (!info_value || info_value->is_null()) return;
  const auto* stamp = line.if_contains("timestamp");
  const auto ts = stamp ? parse_usage_ts(*stamp) : std::nullopt;
  if (!ts) return;
  const auto* info = info_value->if_object();

  std::optional<TokenCounts> totals;
  if (const auto* t = info ? info->if_contains("total_token_usage") : nullptr) {
    totals = codex_token_counts(*t);
    // The same totals again: a repeated event.
    if (state.last_totals && *state.last_totals == *totals) return;
  }
  TokenCounts turn;
  const auto* last = info ? info->if_contains("last_token_usage") : nullptr;
  if (last && !last->is_null()) {
    turn = codex_token_counts(*last);
    // The totals are saved even though the turn did not need them: the repeat test above and a
    // later difference both start from here.
    if (totals) state.last_totals = totals;
  } else {
    if (!totals) return;
    // If the input total goes from 1,000 to 1,400, the turn is 400. With no earlier totals, the
    // whole total counts as the turn.
    turn = state.last_totals ? token_delta(*totals, *state.last_totals) : *totals;
    state.last_totals = totals;
  }

  // The logged input includes the cached parts, which are split off here so that no token is
  // priced twice. Input 1,000 with 600 cached and 100 written gives cache_read 600, fresh 400,
  // cache_write 100 and a plain input of 300. The min calls keep the unsigned subtractions from
  // wrapping.
  const std::uint64_t cache_read = std::min(turn.cached_input, turn.input);
  const std::uint64_t fresh = turn.input - cache_read;
  const std::uint64_t cache_write = std::min(turn.cache_write, fresh);
  // Input and output are enough to test, since both cache counts are capped by the input.
  if (add_sat(turn.input, turn.output) == 0) return;

  UsageRecord r;
  r.model = intern(state.model_slot, state.model ? std::string_view(*state.model) : kDefaultModel);
  r.project = intern(state.folder_slot, state.cwd ? std::string_view(*state.cwd) : std::string_view());
  r.ts_ms = *ts;
  r.input = fresh - cache_write;
  r.output = turn.output;
  r.cache_read = cache_read;
  r.cache_write = cache_write;
  r.cost_usd = usage_cost(*r.model, r.input, r.output, r.cache_write, r.cache_read);
  // No ids go into a key here; repeats are caught by comparing totals instead.
  r.dedup_key = 0;
  r.agent = kCodex;
  out.push_back(std::move(r));
}

void read_line(std::string_view text, LogReaderState& state, std::vector<UsageRecord>& out) {
  if (text.empty() || !names_a_used_type(text)) return;
  auto parsed = json::parse(text);
  if (!parsed) return;
  const auto* line = parsed->if_object();
  if (!line) return;
  const auto* payload_value = line->if_contains("payload");
  const auto* type = line->if_contains("type");
  if (!payload_value || !type || !type->is_string()) return;
  const auto* payload = payload_value->if_object();
  const std::string_view kind = type->get_string();
  if (kind == "session_meta" || kind == "turn_context") {
    if (payload) take_context(*payload, state);
  } else if (kind == "event_msg") {
    if (!payload || payload->empty()) return;
    const auto* ptype = payload->if_contains("type");
    if (ptype && ptype->is_string() && ptype->get_string() == "token_count")
      take_token_count(*line, *payload, state, out);
  }
}

}  // namespace

// A value that is not an object gives all zeros. The order of the initialisers must match the
// fields of TokenCounts.
TokenCounts codex_token_counts(const boost::json::value& usage) {
  const auto* o = usage.if_object();
  if (!o) return {};
  return {count_member(*o, "input_tokens"), count_member(*o, "cached_input_tokens"),
          count_member(*o, "output_tokens"), count_member(*o, "cache_write_input_tokens")};
}

TokenCounts token_delta(const TokenCounts& now, const TokenCounts& old) {
  // A counter that went back, say from 80 to 50, gives 0 instead of wrapping to a huge number.
  auto d = [](std::uint64_t a, std::uint64_t b) { return a >= b ? a - b : 0; };
  return {d(now.input, old.input), d(now.cached_input, old.cached_input), d(now.output, old.output),
          d(now.cache_write, old.cache_write)};
}

void read_codex_usage(std::string_view text, LogReaderState& state, std::vector<UsageRecord>& out) {
  const std::size_t last_lf = text.rfind('\n');
  if (last_lf == std::string_view::npos) return;
  // Ending the text on a line feed guarantees that each find in the loop succeeds; an unfinished
  // last line is left out.
  text = text.substr(0, last_lf + 1);
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t lf = text.find('\n', pos);
    std::string_view line = text.substr(pos, lf - pos);
    pos = lf + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    read_line(common::trim_white_space(line), state, out);
  }
}

}  // namespace corvella::usage
