#pragma once
// What the helper tab's agent is told when it starts: whose helper it is,
// how work reaches it and how to answer, and whether it may use this PC's
// mouse and keyboard.

#include "peer/records.hpp"

#include <string>
#include <string_view>

namespace corvella::peer {

// The briefing of a link, from its names and its mouse switch alone, in
// the interface language ("en", "ja", "zh", else Korean).
std::string mouse_note(const LinkCfg& cfg, std::string_view lang);
// The same in the language the window last gave as its interface's.
std::string mouse_note(const LinkCfg& cfg);

}  // namespace corvella::peer
