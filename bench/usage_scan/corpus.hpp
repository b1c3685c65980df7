#pragma once
// A synthetic tree of Claude conversation logs shaped like real ones: user
// prompts, large tool results, assistant text and tool calls split over
// several lines that share one message id, summaries, all stamped within
// the last 20 hours.

#include <cstdint>
#include <filesystem>

namespace corvella::usage::bench {

struct CorpusTotals {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::uint64_t lines = 0;
  // Distinct assistant messages and their tokens (each message counted
  // once, however many lines repeat it).
  std::uint64_t messages = 0;
  std::uint64_t input = 0, output = 0, cache_write = 0, cache_read = 0;
};

// Writes `<root>/projects/<project>/<session>.jsonl` files until about
// `target_bytes` are written; timestamps lie between now - 20 h and now.
CorpusTotals write_claude_corpus(const std::filesystem::path& root, std::uint64_t target_bytes,
                                 std::int64_t now_ms);

}  // namespace corvella::usage::bench
