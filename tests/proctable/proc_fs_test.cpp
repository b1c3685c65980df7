// The /proc facility on the real /proc.

#include "proctable/proc_fs.hpp"
#include "spawned_group.hpp"
#include "support/build_paths.hpp"
#include "support/patience.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace corvella::proctable {
namespace {

namespace fs = std::filesystem;

std::uint64_t now_seconds() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

// The name may itself hold spaces and brackets, so it must run from the first "(" to the last ")";
// the fields after it, such as the state and the parent, are counted from there.
TEST(ProcFs, StatLinesWithOddNames) {
  ProcFsSource source;
  const auto e =
      source.parse_stat(42, "42 (my (odd) name) S 7 42 42 0 -1 4194560 1 0 0 0 0 0 0 0 20 0 1 0 500 0");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->name, "my (odd) name");
  EXPECT_EQ(e->parent, 7u);
  EXPECT_FALSE(source.parse_stat(1, "1 (init) S 0 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 3 0")->parent)
      << "parent 0 means none";
  EXPECT_FALSE(source.parse_stat(9, "9 (gone) Z 1 9 9 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 3 0"))
      << "a zombie runs no more";
  // Too few fields to reach the start time, so there is no entry at all rather than one with a
  // made-up start.
  EXPECT_FALSE(source.parse_stat(9, "9 (cut) S 1 9"));
  // The byte ff is not valid UTF-8 and comes back as U+FFFD, the three bytes ef bf bd.
  EXPECT_EQ(
      source.parse_stat(5, std::string("5 (bad\xff) S 1 5 5 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 3 0"))->name,
      "bad\xef\xbf\xbd");
}

TEST(ProcFs, ThisProcessAsTheListAndItsDetailsShowIt) {
  ProcFsSource source;
  const auto listed = source.list();
  ASSERT_TRUE(listed) << listed.error();
  const auto self = static_cast<std::uint32_t>(::getpid());
  const auto it =
      std::find_if(listed->begin(), listed->end(), [&](const ProcEntry& e) { return e.pid == self; });
  ASSERT_NE(it, listed->end());
  // Linux keeps at most 15 bytes of a process name, and "proctable_tests" has exactly 15; a longer
  // program name would come back cut and fail here.
  EXPECT_EQ(it->name, "proctable_tests");
  EXPECT_EQ(it->parent, static_cast<std::uint32_t>(::getppid()));
  // The start time is in seconds since the epoch, so it must lie between an hour ago and now.
  EXPECT_LE(it->start_time, now_seconds());
  EXPECT_GT(it->start_time + 3600, now_seconds());

  const ProcInfo info{.pid = self, .name = it->name, .start_time = it->start_time};
  const auto cmd = source.command_line(info);
  ASSERT_TRUE(cmd);
  EXPECT_EQ(fs::path(cmd->front()).filename(), "proctable_tests");
  EXPECT_EQ(source.working_folder(info), fs::current_path().string());
  EXPECT_EQ(source.executable(info), fs::canonical("/proc/self/exe").string());
  const auto env = source.environment(info);
  ASSERT_TRUE(env);
  EXPECT_TRUE(
      std::any_of(env->begin(), env->end(), [](const std::string& e) { return e.starts_with("PATH="); }));

  // The same pid with a start five seconds earlier stands for a process that has ended; its
  // details must not be taken from the present owner.
  ProcInfo older = info;
  older.start_time -= 5;
  EXPECT_FALSE(source.command_line(older)) << "the pid belongs to another process now";
}

TEST(ProcFs, DeletedExecutableKeepsItsPath) {
  const corvella::testing::TempDir temp{"corvella-deleted-agent"};
  const auto copy = temp.path() / "agent";
  fs::copy_file(corvella::testing::bin_dir() / "proctable_fake_agent", copy);
  testing::SpawnedGroup agent({copy.string()});
  ASSERT_GT(agent.pid(), 0);
  ProcFsSource source;
  std::optional<ProcEntry> entry;
  // Between fork and exec the child still shows the test program as its executable, so an entry
  // taken too early would describe the wrong program.
  corvella::testing::eventually([&] {
    // Wait until the child has exec'd the copy.
    std::error_code ec;
    if (fs::read_symlink("/proc/" + std::to_string(agent.pid()) + "/exe", ec) != copy) return false;
    const auto listed = source.list();
    for (const auto& e : listed.value())
      if (e.pid == static_cast<std::uint32_t>(agent.pid())) entry = e;
    return entry.has_value();
  });
  ASSERT_TRUE(entry);
  // Removed only after the wait, which compares the link with this path. Linux then adds "
  // (deleted)" to the link's target, and the source must answer without that mark.
  fs::remove(copy);
  const ProcInfo info{.pid = entry->pid, .name = entry->name, .start_time = entry->start_time};
  EXPECT_EQ(source.executable(info), copy.string());
}

TEST(SplitNulItems, FinalNulEndsTheLastItem) {
  using Items = std::vector<std::string>;
  // The length is given because a plain C string would end at the first NUL.
  EXPECT_EQ(split_nul_items(std::string("a\0b\0", 4)), (Items{"a", "b"}));
  // Only the final NUL is an ending; an empty item in the middle is an argument of its own and
  // must be kept.
  EXPECT_EQ(split_nul_items(std::string("a\0\0b", 4)), (Items{"a", "", "b"}));
  EXPECT_EQ(split_nul_items("one string with spaces"), Items{"one string with spaces"});
  EXPECT_TRUE(split_nul_items("").empty());
}

}  // namespace
}  // namespace corvella::proctable
