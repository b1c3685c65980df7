#pragma once
// A pane as one side of a file transfer, and the first items of a planned
// transfer as the approval card lists them.

#include "coord/coord_env.hpp"
#include "coord/coord_pane.hpp"

#include <expected>
#include <span>
#include <string>
#include <vector>

namespace corvella::coord {

// The pane's folder, name and computer: its saved server for an SSH pane
// (which must have one), this PC for every other kind.
std::expected<TransferSide, std::string> transfer_endpoint(const CoordPane& pane);

// The first `n` item names, a folder's followed by "/".
std::vector<std::string> first_n_as_strings(std::span<const PlannedItem> items, std::size_t n);

}  // namespace corvella::coord
