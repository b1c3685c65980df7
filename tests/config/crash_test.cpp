#include "config/store.hpp"
#include "helpers/crash_config.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <thread>

extern char** environ;

namespace corvella::config {
namespace {

// Which save the file holds; the file must be exactly that save's text.
long check_complete_save(const testing::TempConfigHome& home) {
  if (!std::filesystem::exists(home.store())) return -1;
  const auto text = testing::read_text(home.store());
  auto c = read_store_file();
  EXPECT_TRUE(c) << "the store is not a complete file: " << (c ? "" : c.error());
  if (!c) return -2;
  const long index = std::stol(c->settings.theme.substr(5));
  EXPECT_EQ(text, write_config_toml(testing::crash_test_config(index)).value()) << "save " << index << " is torn";
  return index;
}

TEST(StoreCrash, KilledWriterLeavesTheOldOrTheNewCompleteFile) {
  testing::TempConfigHome home;
  const std::string writer = CORVELLA_BIN_DIR "/store_crash_writer";
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> delay_us(0, 4000);
  long next = 0;
  int rounds = 0;
  int killed = 0;
  while (next < 200 && rounds < 2000) {
    ++rounds;
    const std::string first = std::to_string(next);
    // More saves than the writer can finish before the kill lands.
    const char* argv[] = {writer.c_str(), first.c_str(), "100000", nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, writer.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) ASSERT_EQ(WEXITSTATUS(status), 0) << "the writer failed on its own";
    if (WIFSIGNALED(status)) ++killed;
    const long held = check_complete_save(home);
    ASSERT_GE(held, next - 1) << "the file went back to an older save";
    if (held >= next) next = held + 1;
  }
  EXPECT_GE(next, 200) << "fewer than 200 saves completed in " << rounds << " rounds";
  EXPECT_GT(killed, 0) << "no writer was killed while saving";
}

}  // namespace
}  // namespace corvella::config
