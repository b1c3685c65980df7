#pragma once
// A private temporary folder: made 0700 by mkdtemp under a name nobody can
// guess or plant a link at, and removed with everything in it when it goes
// out of scope.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace corvella::common {

class PrivateFolder {
 public:
  // "<base>/<prefix>XXXXXX"; an empty `base` is the temporary folder.
  explicit PrivateFolder(std::string_view prefix, const std::filesystem::path& base = {});
  ~PrivateFolder();
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;

  // Empty when it could not be made; `error()` then holds the errno.
  const std::filesystem::path& path() const { return path_; }
  int error() const { return error_; }

 private:
  std::filesystem::path path_;
  int error_ = 0;
};

// Makes `dir` and its missing parents, each new one 0700, so nobody else
// may list or swap what goes inside; answers the system's error text.
std::expected<void, std::string> make_private_dirs(const std::filesystem::path& dir);

}  // namespace corvella::common
