// Reading the fake agent's log while it is still being written: the tests'
// reader of appended files (support/complete_lines.hpp) never hands back a
// line the writer has only begun, and hands it back once it is finished.

#include "support/complete_lines.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace corvella::assistant {
namespace {

using corvella::testing::complete_lines;

TEST(FakeLog, ALineIsReadOnlyOnceItsWriterHasFinishedIt) {
  // The bytes a writer appends, one write at a time as a reader may meet
  // them, and every line read after each.
  struct Step {
    std::string appended;
    std::vector<std::string> read;
  };
  const std::string argv = "{\"argv\":[\"-p\"]}", input = "{\"input\":\"aGk=\"}";
  const Step steps[] = {
      {"", {}},  // no file yet
      {"{\"argv\":", {}},
      {"[\"-p\"]}", {}},
      {"\n{\"inp", {argv}},
      {"ut\":\"aGk=\"}\n", {argv, input}},
      {"\n", {argv, input, ""}},  // an empty line is a line too
  };
  const corvella::testing::TempDir dir;
  const auto log = dir.path() / "log.jsonl";
  for (const auto& step : steps) {
    SCOPED_TRACE(step.appended);
    if (!step.appended.empty()) std::ofstream(log, std::ios::binary | std::ios::app) << step.appended;
    EXPECT_EQ(complete_lines(log), step.read);
  }
}

}  // namespace
}  // namespace corvella::assistant
