#include "common/path_text.hpp"

namespace corvella::common {

std::string normalize_path_slashes(std::string_view path) {
  std::string out(path);
  for (char& c : out)
    if (c == '\\') c = '/';
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

}  // namespace corvella::common
