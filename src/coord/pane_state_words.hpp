#pragma once
// How a pane's state reads in a sentence ("waiting on a question ...").

#include <string>
#include <string_view>

namespace corvella::coord {

std::string describe_pane_state(std::string_view state);

}  // namespace corvella::coord
