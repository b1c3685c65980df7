#pragma once
// READY_WINDOWS: the labels of the windows whose page has called ui_ready.
// A label joins once and stays for the life of the process, so a window
// opened again under the same label finds itself ready at once.

#include <string_view>

namespace corvella::app {

// Adds the label (once).
void ui_ready(std::string_view label);

bool is_window_ready(std::string_view label);

}  // namespace corvella::app
