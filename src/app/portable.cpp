#include "app/portable.hpp"

#include <fstream>
#include <string>
#include <system_error>

namespace corvella::app {

namespace fs = std::filesystem;

bool is_portable_copy(const fs::path& program_dir) {
  // The same rule that picks the store file: a `servers.toml` there at all.
  std::error_code ec;
  return fs::exists(program_dir / "servers.toml", ec);
}

bool installed_by_package(const fs::path& program, const fs::path& list) {
  std::error_code ec;
  const fs::path real = fs::canonical(program, ec);
  if (ec) return false;
  std::ifstream in(list);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line.front() != '/') continue;
    const fs::path listed = fs::canonical(line, ec);
    if (!ec && listed == real && fs::is_regular_file(listed, ec)) return true;
  }
  return false;
}

bool updates_by_hand(const fs::path& program, const fs::path& list) {
  return is_portable_copy(program.parent_path()) || !installed_by_package(program, list);
}

}  // namespace corvella::app
