#pragma once
// Folder names compared as text, the way agents record them: some write
// "\" separators, some keep a trailing "/".

#include <string>
#include <string_view>

namespace corvella::common {

// "\" becomes "/" and trailing "/" are dropped. Case is kept: folders on
// this system differ by case.
std::string normalize_path_slashes(std::string_view path);

}  // namespace corvella::common
