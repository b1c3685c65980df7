#pragma once
// What the helper tab's agent is told when it starts: whose helper it is,
// how work reaches it and how to answer, and whether it may use this PC's
// mouse and keyboard.

#include "peer/records.hpp"

#include <string>

namespace corvella::peer {

// The briefing of a link, from its names and its mouse switch alone.
std::string mouse_note(const LinkCfg& cfg);

}  // namespace corvella::peer
