/*
 * Describes a pane as a transfer endpoint and previews the planned items. `serverId` stays unset
 * except for an ssh pane, and one without a saved server is refused rather than taken for this PC.
 */
#include "coord/transfer_side.hpp"

#include <algorithm>

namespace corvella::coord {

std::expected<TransferSide, std::string> transfer_endpoint(const CoordPane& pane) {
  TransferSide side{.cwd = pane.cwd, .name = pane.name, .serverId = std::nullopt};
  if (pane.kind == "ssh") {
    if (pane.serverId.empty())
      return std::unexpected(
          std::string("that ssh pane was not opened from a saved server, so its computer cannot be reached "
                      "for a transfer"));
    side.serverId = pane.serverId;
  }
  return side;
}

std::vector<std::string> first_n_as_strings(std::span<const PlannedItem> items, std::size_t n) {
  std::vector<std::string> out;
  // `first` requires a count within the span, hence the `min`.
  for (const auto& item : items.first(std::min(n, items.size())))
    out.push_back(item.name + (item.folder ? "/" : ""));
  return out;
}

}  // namespace corvella::coord
