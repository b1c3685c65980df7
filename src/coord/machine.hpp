#pragma once
// Which machine a pane runs on, as a sentence seen from the caller, and the
// code-sync mode of a set of such sentences.

#include "coord/coord_env.hpp"
#include "coord/coord_pane.hpp"

#include <span>
#include <string>
#include <unordered_map>

namespace corvella::coord {

using ServerNames = std::unordered_map<std::string, std::string>;

// Saved server id → name from the store file; empty when it cannot be read.
ServerNames server_names(CoordEnv& env);

std::string describe_machine(const CoordPane* caller, const CoordPane& pane, const ServerNames& names);

// "" for none, "same" when every one is "this machine", "other" when none
// is, "mixed" otherwise.
std::string code_sync_mode(std::span<const std::string> places);

}  // namespace corvella::coord
