#pragma once
// The synthetic home of the conversation benchmarks: 5,000 conversation
// files of Claude Code, Codex and Gemini CLI (0.2 to 1.2 MB each, their
// tails sparse, so only the heads hold bytes), dated over 90 days.

#include <filesystem>

namespace corvella::bench {

// Builds the stores under `home` once (a ".ready" file marks them done).
void build_home(const std::filesystem::path& home);

}  // namespace corvella::bench
