#pragma once
// Runs one of the Python references beside these tests on a JSON input and
// answers its JSON output, so the program's files and codes are checked
// against an independent writer and reader.

#include "support/build_paths.hpp"
#include "support/temp_dir.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace corvella::peer::testing {

struct OracleRun {
  bool ran = false;
  std::string output;
};

// `python3 tests/peer/<script> <args...> IN OUT`, IN holding `input`.
inline OracleRun run_oracle(const std::string& script, const std::string& args, const std::string& input) {
  corvella::testing::TempDir dir("corvella-oracle");
  const auto in = dir.path() / "in.json";
  const auto out = dir.path() / "out.json";
  std::ofstream(in, std::ios::binary) << input;
  const std::string cmd = "python3 " + (corvella::testing::source_dir() / "tests/peer" / script).string() +
                          " " + args + " " + in.string() + " " + out.string();
  if (std::system(cmd.c_str()) != 0) return {};
  std::ifstream f(out, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return {true, s.str()};
}

}  // namespace corvella::peer::testing
