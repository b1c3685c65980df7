#pragma once
// A temporary folder, a throw-away signing key and small files for the
// update tests.

#include "support/minisign_tool.hpp"
#include "support/temp_dir.hpp"

#include <sodium.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace corvella::update::test {

namespace fs = std::filesystem;

using TempDir = corvella::testing::TempDir;

inline fs::path write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// The SHA-256 of a file's bytes, in hex.
inline std::string sha256_of(const fs::path& path) {
  const std::string bytes = testing::read_text(path);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char hex[2 * sizeof digest + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return std::string(hex) + "\n";  // as sha256sum's first field, ended by a line break
}

// The same text with one base64 symbol of line `line` (0-based) changed.
inline std::string flip_in_line(const std::string& text, int line) {
  std::string out = text;
  std::size_t at = 0;
  for (int i = 0; i < line; ++i) at = out.find('\n', at) + 1;
  at += 5;
  out[at] = out[at] == 'A' ? 'B' : 'A';
  return out;
}

}  // namespace corvella::update::test
