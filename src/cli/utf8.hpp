#pragma once
// Whether bytes are valid UTF-8 (no overlong forms, no surrogates).

#include <string_view>

namespace corvella::cli {

bool is_utf8(std::string_view s);

}  // namespace corvella::cli
