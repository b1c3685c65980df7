/*
 * Resolves the kernel's link to the running executable and turns a failure into a readable
 * message.
 */
#include "platform/program_path.hpp"

#include <system_error>

namespace corvella::platform {

std::expected<std::filesystem::path, std::string> program_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("cannot find the program file: " + ec.message());
  return p;
}

}  // namespace corvella::platform
