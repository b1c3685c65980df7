/*
 * Gives the context tests the embedded fixture table and the folder it came from, so they can
 * compare served bytes with the files on disk.
 */
#pragma once
// The fixture site (tests/context/fixture_site) as the build embedded it.

#include "context/asset_table.hpp"
#include "support/build_paths.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace corvella::context::testing {

const AssetTable& fixture_asset_table();

inline std::filesystem::path fixture_site() {
  return corvella::testing::source_dir() / "tests/context/fixture_site";
}

// A file that can't be opened reads as an empty string.
inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace corvella::context::testing
