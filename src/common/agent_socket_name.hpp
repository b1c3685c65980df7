#pragma once
// The name of the desktop program's coordination socket in the user's
// runtime folder, shared by the program, its panes and the console tool.

#include <string_view>

namespace corvella::common {

inline constexpr std::string_view kAgentSocketName = "corvella-agent";

}  // namespace corvella::common
