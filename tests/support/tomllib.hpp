#pragma once
// Python's tomllib as a second, independent reader of the TOML files the
// program writes: it must read them to the same values as the program's
// own JSON form of the record (tomllib_check.py says how the two forms are
// compared).

#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace corvella::testing {

inline void expect_tomllib_agrees(const std::string& toml_text, const std::string& json_text) {
  TempConfigHome dir;
  const auto toml_path = dir.root() / "store.toml";
  const auto json_path = dir.root() / "record.json";
  std::ofstream(toml_path, std::ios::binary) << toml_text;
  std::ofstream(json_path, std::ios::binary) << json_text;
  const std::string cmd = "python3 " CORVELLA_SOURCE_DIR "/tests/support/tomllib_check.py " +
                          toml_path.string() + " " + json_path.string();
  EXPECT_EQ(std::system(cmd.c_str()), 0) << toml_text;
}

}  // namespace corvella::testing
