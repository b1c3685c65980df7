#pragma once
// The summon hotkey's text ("Control+Alt+T", "F12"): modifiers first, then
// one main key, joined by "+", read into the form the X11 key grabber
// takes ("<Control><Alt>T").

#include <expected>
#include <string>
#include <string_view>

namespace corvella::app {

// Modifiers Control (Ctrl, CommandOrControl, CmdOrCtrl), Alt (Option),
// Shift and Super (Meta, Cmd, Command), any case, each at most once; keys
// A-Z, 0-9, F1-F24 and the named keys (Space, Enter, Tab, Escape, ...).
// The error says what did not parse.
std::expected<std::string, std::string> accelerator_to_grab(std::string_view accel);

}  // namespace corvella::app
