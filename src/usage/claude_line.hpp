#pragma once
// One Claude log line decoded into the fields the reader uses (internal to
// the Claude reader).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvella::usage {

struct ClaudeCounts {
  std::uint64_t input = 0;
  std::uint64_t output = 0;
  std::uint64_t cache_write = 0;  // cache_creation_input_tokens
  std::uint64_t cache_read = 0;
};

// What either decoding tier resolves a line to: the message's usage, model
// and id (from `message`, or from the top level when there is none).
struct ClaudeLine {
  std::optional<std::int64_t> ts_ms;
  std::optional<ClaudeCounts> usage;
  std::optional<std::string> model;
  std::string id;
  std::string request_id;
  std::string cwd;
  std::optional<double> cost_usd;
};

// The direct decoding: typed fields, no JSON tree, duplicate known keys and
// wrongly typed known values refused. One decoder serves many lines.
class ClaudeStrictDecoder {
 public:
  ClaudeStrictDecoder();
  ~ClaudeStrictDecoder();
  ClaudeStrictDecoder(const ClaudeStrictDecoder&) = delete;
  ClaudeStrictDecoder& operator=(const ClaudeStrictDecoder&) = delete;

  // False when the line is not a well-formed object of the expected types.
  bool decode(std::string_view line, ClaudeLine& out);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The fallback: any JSON object, last of duplicate keys wins, wrongly typed
// fields count as absent; bytes that are not UTF-8 are replaced and tried
// once more.
bool decode_claude_generic(std::string_view line, ClaudeLine& out);

}  // namespace corvella::usage
