#include "app/portable.hpp"

#include <system_error>

namespace corvella::app {

bool is_portable_copy(const std::filesystem::path& program_dir) {
  // The same rule that picks the store file: a `servers.toml` there at all.
  std::error_code ec;
  return std::filesystem::exists(program_dir / "servers.toml", ec);
}

}  // namespace corvella::app
