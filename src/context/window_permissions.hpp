#pragma once
// Which of the window shell's own operations ("plugin:<group>|<op>") a page
// may call, by the label of its window. The program's backend commands are
// not listed here: the shell accepts them from any page of the program's own
// origin in its own windows, a check the shell makes itself.

#include <span>
#include <string>
#include <string_view>

namespace corvella::context {

// True when a page in the window labelled `window_label` may call
// `plugin_cmd`. Every window the program opens ("main", "assistant",
// "review" and "sftp-<server id>") gets the same set; any other label gets
// nothing.
bool allowed(std::string_view window_label, std::string_view plugin_cmd);

// Every command a page of the program's windows may call, in byte order.
std::span<const std::string_view> allowed_commands();

// The error a refused call answers: "Command <plugin_cmd> not allowed by ACL".
std::string refusal(std::string_view plugin_cmd);

}  // namespace corvella::context
