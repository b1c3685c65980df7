/*
 * Turns the complete lines of a chunk of log bytes into usage records and returns how many bytes
 * it consumed. Codex chunks go on to read_codex_usage; for Claude, a byte search for the usage key
 * picks the lines worth decoding, the strict decoder runs first and the generic one takes what it
 * refuses. An unfinished last line is not counted, so the caller can offer it again once it is
 * whole. The LogReaderState passed in holds the slots for interned names.
 */
#include "common/unicode.hpp"
#include "usage/claude_line.hpp"
#include "usage/dedup_key.hpp"
#include "usage/find_bytes.hpp"
#include "usage/prices.hpp"
#include "usage/readers.hpp"

#include <cstring>

namespace corvella::usage {

namespace {

constexpr std::string_view kUsageKey = "\"usage\"";

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

void append_record(const ClaudeLine& line, LogReaderState& state, std::vector<UsageRecord>& out) {
  if (!line.ts_ms || !line.usage) return;
  const ClaudeCounts& c = *line.usage;
  // With a plain +, huge counts could wrap to 0, as 2^63 twice does, and the line would be lost as
  // empty.
  if (add_sat(add_sat(c.input, c.output), add_sat(c.cache_write, c.cache_read)) == 0) return;

  const std::string_view model = line.model ? std::string_view(*line.model) : std::string_view("claude");
  UsageRecord r;
  r.model = intern(state.model_slot, model);
  r.project = intern(state.folder_slot, line.cwd);
  r.ts_ms = *line.ts_ms;
  r.input = c.input;
  r.output = c.output;
  r.cache_read = c.cache_read;
  r.cache_write = c.cache_write;
  // A logged cost wins only when it is above zero; an absent, zero or negative one is replaced by
  // a price worked out from the counts.
  r.cost_usd = line.cost_usd && *line.cost_usd > 0
                   ? *line.cost_usd
                   : usage_cost(model, c.input, c.output, c.cache_write, c.cache_read);
  r.dedup_key = usage_dedup_key(kClaude, {line.id, line.request_id});
  r.agent = kClaude;
  out.push_back(std::move(r));
}

}  // namespace

std::uint64_t read_claude_usage(bool codex, std::string_view bytes, LogReaderState& state,
                                std::vector<UsageRecord>& out) {
  const std::size_t last_lf = bytes.rfind('\n');
  if (last_lf == std::string_view::npos) return 0;
  const std::size_t end = last_lf + 1;
  const std::string_view body = bytes.substr(0, end);

  if (codex) {
    if (common::is_valid_utf8(body)) {
      read_codex_usage(body, state, out);
    } else {
      read_codex_usage(common::decode_utf8_lossy(body), state, out);
    }
    // The count refers to the original bytes, since the mended text may differ in length.
    return end;
  }

  ClaudeStrictDecoder strict;
  ClaudeLine line;
  const char* const base = body.data();
  const char* const stop = base + end;
  const char* search = base;
  while (const char* hit = find_bytes(search, stop, kUsageKey)) {
    // The line around the hit: after the last line feed before it (the
    // search always starts just after one), up to the next line feed.
    const void* prev = memrchr(search, '\n', static_cast<std::size_t>(hit - search));
    const char* line_start = prev ? static_cast<const char*>(prev) + 1 : search;
    // Never null: body ends with a line feed and the key holds none, so one follows every hit.
    const char* line_end = static_cast<const char*>(memchr(hit, '\n', static_cast<std::size_t>(stop - hit)));
    // Moving past the whole line means that a line naming the key twice is decoded once.
    search = line_end + 1;

    const std::string_view text =
        trim_ascii(std::string_view(line_start, static_cast<std::size_t>(line_end - line_start)));
    if (text.empty()) continue;
    if (strict.decode(text, line) || decode_claude_generic(text, line)) append_record(line, state, out);
  }
  return end;
}

}  // namespace corvella::usage
