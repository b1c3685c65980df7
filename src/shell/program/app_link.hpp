#pragma once
// What the program takes from the application-shell logic (src/app): the
// launch request, the windows whose pages reported in, and its commands.

#include "commands/registry.hpp"

#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvella::shell::app_link {

// Keeps the launch request of the program's own command line for the page.
void keep_initial_launch(const std::vector<std::string>& argv);

// The `open-cwd` payload of a later start's command line; none when it
// makes no launch request.
std::optional<boost::json::value> open_cwd_payload(const std::vector<std::string>& argv);

// Whether the page of window `label` has called ui_ready.
bool window_ready(std::string_view label);

void register_commands(commands::Registry& registry);

}  // namespace corvella::shell::app_link
