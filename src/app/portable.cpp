#include "app/portable.hpp"

#include "common/file_read.hpp"
#include "platform/captured_run.hpp"

#include <sstream>
#include <string>
#include <system_error>

namespace corvella::app {

namespace fs = std::filesystem;

bool is_portable_copy(const fs::path& program_dir) {
  // The same rule that picks the store file: a `servers.toml` there at all.
  std::error_code ec;
  return fs::exists(program_dir / "servers.toml", ec);
}

namespace {

// The package's files, one path a line; empty when it is not installed. The
// package database is dpkg's own business, so it is asked through
// dpkg-query rather than read.
std::string package_files(const fs::path& list) {
  if (!list.empty()) return common::read_whole_file(list, 16 * 1024 * 1024).value_or("");
  platform::CaptureRequest req;
  req.program = "/usr/bin/dpkg-query";
  req.args = {"--listfiles", "corvella"};
  auto ran = platform::run_captured(req);
  if (!ran || ran->end != platform::CapturedRun::End::exited || ran->code != 0) return "";
  return std::move(ran->out);
}

}  // namespace

bool installed_by_package(const fs::path& program, const fs::path& list) {
  std::error_code ec;
  const fs::path real = fs::canonical(program, ec);
  if (ec) return false;
  std::istringstream in(package_files(list));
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
