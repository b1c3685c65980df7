#pragma once
// Whether the web views composite their pages on a GPU. Without a GPU
// render node, WebKit's compositing draws with GL on the processor and
// copies every frame across to the window's process, which adds 20 to
// 40 ms between a page's frame and the screen (most of the delay of a
// keystroke's echo under such a display); painting without compositing
// shows the same frame within a few milliseconds.

#include <filesystem>

namespace corvella::shell {

// Whether `dri` (the kernel's DRM device folder) holds a render node.
bool has_render_node(const std::filesystem::path& dri = "/dev/dri");

}  // namespace corvella::shell
