#pragma once
// Terminal output as plain text for session logs and tail readers: escape
// sequences and control characters dropped, cursor moves to the right kept
// as spaces so that columns still line up.

#include <string>
#include <string_view>

namespace corvella::panes {

// Stateless per call: a sequence split across two chunks is two pieces.
std::string strip_ansi(std::string_view bytes);

}  // namespace corvella::panes
