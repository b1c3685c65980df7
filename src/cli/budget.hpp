#pragma once
// How long one command waits for its answer. The program ends its own
// waits two seconds before this, so a time-out answer still arrives.

#include "cli/args.hpp"

#include <cstdint>
#include <string_view>

namespace corvella::cli {

std::uint64_t command_budget(std::string_view command, const Words& args);

}  // namespace corvella::cli
