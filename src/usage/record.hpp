#pragma once
// The usage record every log reader produces, the agent kinds, and what a
// reader keeps between two reads of the same appended-to file.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvella::usage {

// Immutable text shared between records: consecutive records of one
// conversation point at one model text and one folder text.
using SharedText = std::shared_ptr<const std::string>;

SharedText make_text(std::string_view s);

// Agent kinds as stored in records; answers carry their names.
inline constexpr std::uint8_t kClaude = 0;
inline constexpr std::uint8_t kCodex = 1;
inline constexpr std::uint8_t kGemini = 2;
inline constexpr std::uint8_t kOpencode = 3;

// "claude", "codex", "gemini", "opencode"; "" for any other number.
std::string_view agent_name(std::uint8_t kind);

struct UsageRecord {
  SharedText model;    // as the log names it, or the reader's default
  SharedText project;  // working folder; "" when the log names none
  std::int64_t ts_ms = 0;
  std::uint64_t input = 0;  // fresh input tokens
  std::uint64_t output = 0;
  std::uint64_t cache_read = 0;
  std::uint64_t cache_write = 0;
  double cost_usd = 0.0;
  std::uint64_t dedup_key = 0;  // 0 = none; equal non-zero keys count once per scan
  std::uint8_t agent = kClaude;
};

// Four token counters as Codex writes them.
struct TokenCounts {
  std::uint64_t input = 0;
  std::uint64_t cached_input = 0;
  std::uint64_t output = 0;
  std::uint64_t cache_write = 0;
  bool operator==(const TokenCounts&) const = default;
};

// Per-file memory of the readers; a null text means absent.
struct LogReaderState {
  std::optional<TokenCounts> last_totals;  // Codex running totals last taken
  SharedText model;                        // Codex model in force
  SharedText cwd;                          // Codex working folder in force
  SharedText model_slot;                   // model text last handed out
  SharedText folder_slot;                  // folder text last handed out

  void reset() { *this = LogReaderState{}; }
};

// a + b, held at the largest count instead of wrapping.
inline std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) {
  std::uint64_t s = 0;
  return __builtin_add_overflow(a, b, &s) ? UINT64_MAX : s;
}

// The slot's text when it equals `text`; otherwise a new shared text that
// also becomes the slot's.
SharedText intern(SharedText& slot, std::string_view text);

}  // namespace corvella::usage
