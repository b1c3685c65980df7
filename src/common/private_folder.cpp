#include "common/private_folder.hpp"

#include "common/file_error.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace corvella::common {

namespace fs = std::filesystem;

PrivateFolder::PrivateFolder(std::string_view prefix, const fs::path& base) {
  std::error_code ec;
  const fs::path root = base.empty() ? fs::temp_directory_path(ec) : base;
  std::string tmpl = (root / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(tmpl.data()))
    path_ = tmpl;
  else
    error_ = errno;
}

PrivateFolder::~PrivateFolder() {
  std::error_code ec;
  if (!path_.empty()) fs::remove_all(path_, ec);  // a leftover temporary folder harms nothing
}

std::expected<void, std::string> make_private_dirs(const fs::path& dir) {
  fs::path at;
  for (const auto& part : dir) {
    at /= part;
    if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(os_error(errno));
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return std::unexpected(os_error(errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(os_error(ENOTDIR));
  return {};
}

}  // namespace corvella::common
