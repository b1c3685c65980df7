#pragma once
// Small file helpers for the bundle tests.

#include "support/build_paths.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace corvella::bundle::testing {

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void put(const std::filesystem::path& p, std::string_view bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

inline unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// Debian's own interpreter, which has the python3-argon2 and
// python3-cryptography packages (another python3 may come first on PATH).
inline constexpr const char* kPython = "/usr/bin/python3";
inline const std::string kPeerScript =
    (corvella::testing::source_dir() / "tests/bundle/bundle_peer.py").string();

}  // namespace corvella::bundle::testing
