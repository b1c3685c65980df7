#include "common/private_folder.hpp"

#include <stdlib.h>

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

}  // namespace corvella::common
