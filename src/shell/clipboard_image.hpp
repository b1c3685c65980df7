#pragma once
// The system clipboard's image, for pastes into panes: read on the GTK
// thread and handed to the waiting worker as tight 8-bit RGBA.

#include "common/rgba_image.hpp"

#include <chrono>
#include <optional>

namespace corvella::shell {

// The clipboard's image, or nothing when it holds none, cannot be
// converted, or does not answer within `limit`. Blocks: never call it on
// the GTK thread.
std::optional<common::RgbaImage> read_clipboard_image(
    std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace corvella::shell
