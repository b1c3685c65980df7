#pragma once
// Python's tomllib as a second, independent reader of the TOML files the
// program writes: it must read them to the same values as the program's
// own JSON form of the record (tomllib_check.py says how the two forms are
// compared).

#include "support/build_paths.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace corvella::testing {

inline void expect_tomllib_agrees(const std::string& toml_text, const std::string& json_text) {
  TempConfigHome dir;
  const auto toml_path = dir.root() / "store.toml";
  const auto json_path = dir.root() / "record.json";
  std::ofstream(toml_path, std::ios::binary) << toml_text;
  std::ofstream(json_path, std::ios::binary) << json_text;
  const std::string cmd = "python3 " +
                          (corvella::testing::source_dir() / "tests/support/tomllib_check.py").string() +
                          " " + toml_path.string() + " " + json_path.string();
  EXPECT_EQ(std::system(cmd.c_str()), 0) << toml_text;
}

// Every float of a TOML file as tomllib reads it, by key path
// ("settings.budgetUsd", "projects[0].budgetUsd") to Python's repr of it
// ("0.0", "inf", "nan"); {"unreadable", error} when tomllib refuses the file.
inline std::map<std::string, std::string> tomllib_floats(const std::filesystem::path& file) {
  const std::string cmd = "python3 " +
                          (corvella::testing::source_dir() / "tests/support/tomllib_floats.py").string() +
                          " " + file.string();
  std::map<std::string, std::string> out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return {{"unreadable", "popen failed"}};
  std::string all;
  char buf[4096];
  while (std::fgets(buf, sizeof buf, p)) all += buf;
  ::pclose(p);
  std::size_t start = 0;
  while (start < all.size()) {
    const std::size_t end = all.find('\n', start);
    const std::string line = all.substr(start, end - start);
    const std::size_t space = line.find(' ');
    if (space != std::string::npos) out[line.substr(0, space)] = line.substr(space + 1);
    start = end == std::string::npos ? all.size() : end + 1;
  }
  return out;
}

}  // namespace corvella::testing
