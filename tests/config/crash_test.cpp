/*
 * Kills a separate process while it saves the store over and over, and checks after each kill that
 * the file is one complete save, no older than the last one reported done. The writer reports
 * progress as bytes on a pipe; the test reads some of them, sleeps for a random share of a
 * measured save time and sends SIGKILL. The save then found on disk decides where the next writer
 * starts.
 */
#include "support/own_process.hpp"
#include "config/store.hpp"
#include "helpers/crash_config.hpp"
#include "support/build_paths.hpp"
#include "support/temp_home.hpp"

#include <fcntl.h>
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
  // No file is a normal result while `next` is 0, as the first writer can die before its first
  // save ends; -1 still passes `held >= next - 1`, while the -2 below never does.
  if (!std::filesystem::exists(home.store())) return -1;
  const auto text = testing::read_text(home.store());
  auto c = read_store_file();
  EXPECT_TRUE(c) << "the store is not a complete file: " << (c ? "" : c.error());
  if (!c) return -2;
  // Skips the five characters of "save-", so "save-17" gives 17.
  const long index = std::stol(c->settings.theme.substr(5));
  EXPECT_EQ(text, write_config_toml(testing::crash_test_config(index)).value()) << "save " << index << " is torn";
  return index;
}

// Starts a writer from save `first` with its progress bytes on a pipe.
struct Writer {
  pid_t pid = 0;
  int progress = -1;
};

Writer spawn_writer(const std::string& path, long first) {
  const std::string from = std::to_string(first);
  // More saves than the writer can finish before the kill lands.
  const char* argv[] = {path.c_str(), from.c_str(), "100000", nullptr};
  int fds[2];
  // Close-on-exec leaves the child only the copy made on its standard output. With the parent's
  // write end closed too, a dead writer shows as end of file instead of a read that blocks
  // forever.
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  Writer w;
  const int spawned =
      ::posix_spawn(&w.pid, path.c_str(), &actions, nullptr, const_cast<char**>(argv), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (spawned != 0) {
    ::close(fds[0]);
    return {};
  }
  w.progress = fds[0];
  return w;
}

// False once the writer is gone and its bytes are used up.
bool next_mark(int fd) {
  char mark = 0;
  return ::read(fd, &mark, 1) == 1;
}

TEST(StoreCrash, KilledWriterLeavesTheOldOrTheNewCompleteFile) {
  using Clock = std::chrono::steady_clock;
  testing::TempConfigHome home;
  const std::string writer = (corvella::testing::bin_dir() / "store_crash_writer").string();
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> saves_before_kill(0, 3);
  std::uniform_real_distribution<double> phase(0.0, 1.5);
  // A save's length as last seen; the kill lands at a random point of the
  // next one (or shortly after it), whatever the build's speed.
  auto save_time = std::chrono::microseconds(2000);
  long next = 0;
  int rounds = 0;
  int killed = 0;
  while (next < 200 && rounds < 2000) {
    ++rounds;
    auto w = spawn_writer(writer, next);
    ASSERT_GE(w.progress, 0) << "the writer could not be started";
    // This byte comes before the first save, so start-up time stays out of the measured save time.
    ASSERT_TRUE(next_mark(w.progress)) << "the writer ended before saving";
    const int wait_for = saves_before_kill(rng);
    int done = 0;
    auto mark = Clock::now();
    while (done < wait_for && next_mark(w.progress)) {
      const auto now = Clock::now();
      save_time = std::chrono::duration_cast<std::chrono::microseconds>(now - mark);
      mark = now;
      ++done;
    }
    std::this_thread::sleep_for(
        std::chrono::duration_cast<std::chrono::microseconds>(save_time * phase(rng)));
    corvella::testing::OwnProcess::know(w.pid).signal(SIGKILL);
    ::close(w.progress);
    // Reaping the writer first makes sure that nothing is still writing when the file is checked.
    int status = 0;
    ::waitpid(w.pid, &status, 0);
    if (WIFEXITED(status)) {
      ASSERT_EQ(WEXITSTATUS(status), 0) << "the writer failed on its own";
    }
    if (WIFSIGNALED(status)) ++killed;
    const long held = check_complete_save(home);
    ASSERT_GE(held, next - 1) << "the file went back to an older save";
    // With `next` 10 and `done` 2, saves 10 and 11 were reported, so `held` must be at least 11.
    // It may be 12, finished before its byte was read.
    ASSERT_GE(held, next + done - 1) << "a finished save was lost";
    if (held >= next) next = held + 1;
  }
  EXPECT_GE(next, 200) << "fewer than 200 saves completed in " << rounds << " rounds";
  EXPECT_GT(killed, 0) << "no writer was killed while saving";
}

}  // namespace
}  // namespace corvella::config
