/*
 * Probes the disk, relative to the program's folder, for the resource folder, the tools folder and
 * the daemon's file; nothing is cached, so each call sees the disk as it is then.
 */
#include "platform/daemon_exe.hpp"

#include "platform/program_path.hpp"

#include <system_error>

namespace corvella::platform {

std::filesystem::path resource_dir(const std::filesystem::path& program_dir) {
  auto installed = program_dir / ".." / "share" / "corvella";
  std::error_code ec;
  // With an error_code a failed check reads as false instead of throwing, so the program's own
  // folder is the answer then too.
  if (std::filesystem::is_directory(installed, ec)) return installed;
  return program_dir;
}

std::optional<std::filesystem::path> tools_dir(const std::filesystem::path& program_dir) {
  auto bin = resource_dir(program_dir) / "bin";
  std::error_code ec;
  // Normalising works on the text alone: /opt/x/bin/../share/corvella/bin becomes
  // /opt/x/share/corvella/bin.
  if (std::filesystem::is_directory(bin, ec)) return bin.lexically_normal();
  return std::nullopt;
}

std::optional<std::filesystem::path> find_daemon_exe(const std::filesystem::path& program_dir) {
  const std::filesystem::path candidates[] = {
      program_dir / kDaemonProgram,
      resource_dir(program_dir) / "bin" / kDaemonProgram,
  };
  for (const auto& c : candidates) {
    std::error_code ec;
    if (std::filesystem::exists(c, ec)) return c;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> find_daemon_exe() {
  auto program = program_path();
  if (!program) return std::nullopt;
  return find_daemon_exe(program->parent_path());
}

}  // namespace corvella::platform
