#pragma once
// The text `corvella help` prints: every command, its options, and what an
// agent should know about each.

#include <string_view>

namespace corvella::cli {

extern const std::string_view kUsageText;

}  // namespace corvella::cli
