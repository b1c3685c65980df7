#pragma once
// The house rules appended to every chat's own system prompt.

#include <string>
#include <string_view>

namespace corvella::assistant {

// The prompt with every "{LOCALE}" replaced by `locale`.
std::string system_prompt(std::string_view locale);

}  // namespace corvella::assistant
