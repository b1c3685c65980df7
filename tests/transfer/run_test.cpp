// Transfers between every pair of sides against real sshd's: names, the
// server's own copy and its fall-back, and what a failure leaves behind.

#include "common/file_error.hpp"
#include "ssh/exec.hpp"
#include "ssh/live_connections.hpp"
#include "transfer/block_copy.hpp"
#include "transfer_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>

#include <signal.h>
#include <sys/resource.h>

namespace corvella::transfer {
namespace {

using namespace testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

const std::string kBig = make_bytes(600 * 1024 + 7, 3);  // three blocks, the last one short

TEST_F(TransferTest, EverySidePairCopiesFilesAndFolders) {
  struct Case {
    const char* name;
    bool from_server;
    const char* from_id;
    bool to_server;
    const char* to_id;
  };
  const Case cases[] = {
      {"pc to pc", false, "", false, ""},   {"pc to a", false, "", true, "a"}, {"a to pc", true, "a", false, ""},
      {"a to b", true, "a", true, "b"},     {"a to a", true, "a", true, "a"},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tag = std::to_string(index++);
    const fs::path src = (c.from_server ? srv_ : pc_) / ("src-" + tag);
    const fs::path dst = (c.to_server ? srv_ : pc_) / ("dst-" + tag);
    if (c.from_server) {
      put_srv("src-" + tag + "/a.txt", "alpha\n");
      put_srv("src-" + tag + "/sub/x.bin", kBig);
      put_srv("src-" + tag + "/sub/deeper/y.txt", "");
      fs::create_directories(src / "e");
      sh(fmt::format("chown -R {} {}", kTestUser, srv_.string()));
    } else {
      put_pc("src-" + tag + "/a.txt", "alpha\n");
      put_pc("src-" + tag + "/sub/x.bin", kBig);
      put_pc("src-" + tag + "/sub/deeper/y.txt", "");
      fs::create_directories(src / "e");
    }
    const auto from = c.from_server ? server(c.from_id, src.string()) : pc(src.string());
    const auto to = c.to_server ? server(c.to_id) : pc();
    std::vector<std::uint64_t> reports;
    auto done = send(from, to, {"a.txt", "sub", "./e"}, dst.string(),
                     [&](std::uint64_t d, std::uint64_t) { reports.push_back(d); });
    ASSERT_TRUE(done.has_value()) << done.error();
    EXPECT_EQ(done->dest, dst.string());
    EXPECT_EQ(done->count, 3u);
    EXPECT_EQ(done->bytes, 6 + kBig.size());
    EXPECT_EQ(done->same_host, std::string(c.from_id) == c.to_id);
    // A folder's own listing comes whole before what its sub-folders hold.
    EXPECT_EQ(done->files, (std::vector<TransferredFile>{{(dst / "a.txt").string(), 6},
                                                          {(dst / "sub/x.bin").string(), kBig.size()},
                                                          {(dst / "sub/deeper/y.txt").string(), 0}}));
    EXPECT_EQ(tree(dst), (std::vector<std::string>{"a.txt", "e/", "sub/", "sub/deeper/", "sub/deeper/y.txt",
                                                   "sub/x.bin"}));
    EXPECT_EQ(read_text(dst / "a.txt"), "alpha\n");
    EXPECT_EQ(read_text(dst / "sub/x.bin"), kBig);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), done->bytes);  // the final report
    if (std::string(c.name) == "a to a") {
      // The server copied each item itself: progress jumps by whole items.
      EXPECT_THAT(reports, ElementsAre(6u, 6 + kBig.size(), 6 + kBig.size(), 6 + kBig.size()));
    } else {
      EXPECT_GT(reports.size(), 4u);  // block by block
    }
  }
}

TEST_F(TransferTest, SameServerWithoutCpGoesFileByFile) {
  Sshd no_cp(SshdOptions{.extra = {"SetEnv PATH=/nonexistent"}});
  trust(no_cp);
  servers_["c"] = &no_cp;
  put_srv("src/a.txt", "alpha\n");
  put_srv("src/tree/x.bin", kBig);
  std::vector<std::uint64_t> reports;
  auto done = send(server("c", (srv_ / "src").string()), server("c"), {"a.txt", "tree"}, (srv_ / "dst").string(),
                   [&](std::uint64_t d, std::uint64_t) { reports.push_back(d); });
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_TRUE(done->same_host);
  EXPECT_EQ(tree(srv_ / "dst"), (std::vector<std::string>{"a.txt", "tree/", "tree/x.bin"}));
  EXPECT_EQ(read_text(srv_ / "dst/tree/x.bin"), kBig);
  EXPECT_GT(reports.size(), 3u);  // the data came through this PC, block by block
}

TEST_F(TransferTest, ItemsGetFreeNames) {
  for (const bool to_server : {false, true}) {
    SCOPED_TRACE(to_server ? "to a server" : "to this PC");
    const fs::path dst = (to_server ? srv_ : pc_) / (to_server ? "in-srv" : "in-pc");
    put(dst / "report.txt", "old 1");
    put(dst / "report (2).txt", "old 2");
    put(dst / "photos/keep.jpg", "old photo");
    if (to_server) sh(fmt::format("chown -R {} {}", kTestUser, srv_.string()));
    put_pc("one/a.txt", "first a");
    put_pc("two/a.txt", "second a");
    put_pc("three/report.txt", "new report");
    put_pc("four/photos/p1.jpg", "p1");
    put_pc("four/photos/album/p2.jpg", "p2");
    auto done = send(pc(pc_.string()), to_server ? server("a") : pc(),
                     {"one/a.txt", "two/a.txt", "three/report.txt", "four/photos"}, dst.string());
    ASSERT_TRUE(done.has_value()) << done.error();
    EXPECT_EQ(read_text(dst / "a.txt"), "first a");
    EXPECT_EQ(read_text(dst / "a (2).txt"), "second a");
    EXPECT_EQ(read_text(dst / "report.txt"), "old 1");
    EXPECT_EQ(read_text(dst / "report (2).txt"), "old 2");
    EXPECT_EQ(read_text(dst / "report (3).txt"), "new report");
    EXPECT_EQ(tree(dst / "photos"), (std::vector<std::string>{"keep.jpg"}));
    EXPECT_EQ(tree(dst / "photos (2)"), (std::vector<std::string>{"album/", "album/p2.jpg", "p1.jpg"}));
    EXPECT_EQ(done->files.back(), (TransferredFile{(dst / "photos (2)/album/p2.jpg").string(), 2}));
  }
}

// A copy killed mid-file leaves its part behind; the name counts as taken,
// so later copies of that name go to the next free one. Names of 250
// bytes go too: only the part's name is shortened.
TEST_F(TransferTest, AStalePartTakesItsNameAndLongNamesStillGo) {
  const std::string long_name(250, 'l');
  for (const bool to_server : {false, true}) {
    SCOPED_TRACE(to_server ? "to a server" : "to this PC");
    const fs::path dst = (to_server ? srv_ : pc_) / (to_server ? "debris-srv" : "debris-pc");
    put(dst / "report.txt.kxpart", "half a report");
    if (to_server) sh(fmt::format("chown -R {} {}", kTestUser, srv_.string()));
    put_pc("debris/report.txt", "whole report");
    put_pc("debris/" + long_name, "long");
    for (int round = 0; round < 2; ++round) {
      auto done = send(pc((pc_ / "debris").string()), to_server ? server("a") : pc(), {"report.txt"}, dst.string());
      ASSERT_TRUE(done.has_value()) << done.error();
    }
    EXPECT_EQ(read_text(dst / "report (2).txt"), "whole report");
    EXPECT_EQ(read_text(dst / "report (3).txt"), "whole report");
    EXPECT_EQ(read_text(dst / "report.txt.kxpart"), "half a report");
    EXPECT_FALSE(fs::exists(dst / "report.txt"));

    auto done = send(pc((pc_ / "debris").string()), to_server ? server("a") : pc(), {long_name}, dst.string());
    ASSERT_TRUE(done.has_value()) << done.error();
    EXPECT_EQ(read_text(dst / long_name), "long");
    fs::remove_all(pc_ / "debris");
  }
}

// A destination where every name reads as taken (a name the file system
// cuts short, a folder full of numbered copies) cannot hold a run for ever:
// past the limit of names tried the item fails and nothing is written.
TEST_F(TransferTest, AnItemFailsOnceItsLimitOfNamesIsTried) {
  const fs::path dst = pc_ / "crowded";
  put(dst / "report.txt", "old 1");
  put(dst / "report (2).txt", "old 2");
  put(dst / "report (3).txt", "old 3");
  put_pc("new/report.txt", "new report");
  ctx_.limits.max_names_tried = 3;
  auto refused = send(pc((pc_ / "new").string()), pc(), {"report.txt"}, dst.string());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), dst.string() + ": no free name for report.txt among the first 3 tried");
  EXPECT_EQ(tree(dst), (std::vector<std::string>{"report (2).txt", "report (3).txt", "report.txt"}));
  ctx_.limits.max_names_tried = 4;
  auto done = send(pc((pc_ / "new").string()), pc(), {"report.txt"}, dst.string());
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_EQ(read_text(dst / "report (4).txt"), "new report");
}

TEST_F(TransferTest, EmptyDestinationMeansTheSendersInboxAndServerCopyQuotes) {
  // The inbox is in the test account's own ~/.corvella, which other tests use.
  const AccountHomeLock lock;
  ASSERT_TRUE(lock.held());
  put_srv("it's here/a.txt", "quoted");
  auto done = send(server("a", srv_.string(), "Build Bot"), server("a", "/nowhere"), {"it's here"}, "  ");
  ASSERT_TRUE(done.has_value()) << done.error();
  const std::string home = sh_out(fmt::format("getent passwd {} | cut -d: -f6", kTestUser));
  const fs::path inbox = fs::path(home.substr(0, home.find('\n'))) / ".corvella/inbox/Build_Bot";
  EXPECT_EQ(done->dest, inbox.string());
  EXPECT_EQ(read_text(inbox / "it's here/a.txt"), "quoted");
  fs::remove_all(inbox.parent_path());
  EXPECT_EQ(remote_copy_command("/srv/it's here/a", "/home/u/in/a"),
            "cp -R -- '/srv/it'\\''s here/a' '/home/u/in/a'");
}

TEST_F(TransferTest, ExistingDestinationStaysByteForByte) {
  for (const bool to_server : {false, true}) {
    SCOPED_TRACE(to_server ? "server" : "this PC");
    const fs::path dst = (to_server ? srv_ : pc_) / "taken.bin";
    put(dst, "precious");
    const fs::path src = put_pc("new.bin", kBig);
    auto sides = rt_.run(resolve_endpoint_home(ctx_, to_server ? std::optional<std::string>("a") : std::nullopt));
    ASSERT_TRUE(sides.has_value()) << sides.error();
    const ResolvedEndpoint here{std::nullopt, pc_home_.string(), nullptr, nullptr};
    RunProgress progress;
    auto copied = rt_.run(copy_transfer_file(ctx_, here, src.string(), *sides, dst.string(), progress));
    ASSERT_FALSE(copied.has_value());
    EXPECT_THAT(copied.error(), ::testing::StartsWith(dst.string() + ": "));
    EXPECT_EQ(read_text(dst), "precious");
    EXPECT_FALSE(fs::exists(dst.string() + ".kxpart"));
    EXPECT_EQ(progress.done, 0u);
  }
}

TEST_F(TransferTest, AThirdItemFailingKeepsTheFirstTwoAndSendsNoFinalReport) {
  ctx_.limits.progress_interval = std::chrono::hours(1);
  put_pc("s/1.txt", "one");
  put_pc("s/2.txt", "two");
  const fs::path third = put_pc("s/3.txt", "three");
  auto plan = prepare(pc((pc_ / "s").string()), server("a"), {"1.txt", "2.txt", "3.txt"}, (srv_ / "in").string());
  ASSERT_TRUE(plan.has_value()) << plan.error();
  fs::remove(third);
  int reports = 0;
  auto done = run(std::move(*plan), [&](std::uint64_t, std::uint64_t) { ++reports; });
  ASSERT_FALSE(done.has_value());
  EXPECT_THAT(done.error(), ::testing::StartsWith(third.string() + ": "));
  EXPECT_EQ(tree(srv_ / "in"), (std::vector<std::string>{"1.txt", "2.txt"}));
  EXPECT_EQ(reports, 0);
}

TEST_F(TransferTest, AStalledDestinationEndsTheCopyAndLeavesNothingUnderItsName) {
  ctx_.limits.stall = std::chrono::milliseconds(1500);
  ctx_.limits.sftp_op = std::chrono::milliseconds(1500);
  const std::string big = make_bytes(16 << 20, 9);
  const fs::path src = put_pc("stall/big.bin", big);
  auto plan = prepare(pc((pc_ / "stall").string()), server("b"), {"big.bin"}, (srv_ / "stalled").string());
  ASSERT_TRUE(plan.has_value()) << plan.error();
  const auto servers = b_.processes_named("sftp-server");
  ASSERT_EQ(servers.size(), 1u);
  bool stopped = false;
  // Stopped from the run's own progress report, once data is moving.
  auto done = run(std::move(*plan), [&](std::uint64_t d, std::uint64_t) {
    if (!stopped && d > 0) stopped = servers[0].signal(SIGSTOP);
  });
  servers[0].signal(SIGCONT);
  ASSERT_TRUE(stopped);
  ASSERT_FALSE(done.has_value());
  const fs::path dst = srv_ / "stalled/big.bin";
  EXPECT_EQ(done.error(), src.string() + " \u2192 " + dst.string() + ": write stalled \u2014 connection lost?");
  EXPECT_FALSE(fs::exists(dst));
}

// A thousand small files make thousands of quick request rounds on one SFTP
// channel. A reply taken in by the channel's own poll of its error stream
// must be read at once, not when the next packet (a keepalive) rings.
TEST_F(TransferTest, AThousandSmallFilesNeverWaitForAReplyAlreadyIn) {
  ctx_.limits.stall = std::chrono::seconds(15);
  ctx_.limits.sftp.reply_limit = std::chrono::seconds(15);
  ctx_.reach.dial.liveness.keepalive_interval = std::chrono::hours(1);
  constexpr int kFiles = 1000;
  for (int i = 0; i < kFiles; ++i) put_pc(fmt::format("many/f{:04}.bin", i), make_bytes(4096, i));
  auto done = send(pc(pc_.string()), server("a"), {"many"}, (srv_ / "into").string());
  ASSERT_TRUE(done.has_value()) << done.error();
  for (int i = 0; i < kFiles; ++i)
    ASSERT_EQ(read_text(srv_ / fmt::format("into/many/f{:04}.bin", i)), make_bytes(4096, i)) << i;
}

TEST_F(TransferTest, APanesLiveConnectionIsUsedAndStaysOpen) {
  auto live = dial(params_for(a_));
  ASSERT_TRUE(live.has_value()) << live.error();
  register_live_connection("a", *live);
  put_pc("live/f.txt", "via the pane");
  auto done = send(pc((pc_ / "live").string()), server("a"), {"f.txt"}, (srv_ / "live-in").string());
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_EQ(read_text(srv_ / "live-in/f.txt"), "via the pane");
  EXPECT_EQ(lookups_, 0);  // no saved-server look-up, no fresh dial
  EXPECT_TRUE((*live)->alive());
  auto answer = rt_.run(ssh::exec_command(*live, "echo still here"));
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->out, "still here\n");
}

TEST_F(TransferTest, ACancelledRunLeavesCompleteItemsAndClosesItsSides) {
  put_srv("cancel/small.txt", "complete");
  put_srv("cancel/big.bin", make_bytes(32 << 20, 5));
  warm_up(*this);
  const std::size_t fds = open_fds();
  const std::size_t threads = live_threads();
  auto plan = prepare(server("a", (srv_ / "cancel").string()), pc(), {"small.txt", "big.bin"},
                      (pc_ / "cancelled").string());
  ASSERT_TRUE(plan.has_value()) << plan.error();
  // Inside the big file, once the small one (in flight beside it) has
  // arrived: the run's task is cancelled from its own report.
  const fs::path small = pc_ / "cancelled" / "small.txt";
  const auto [cancelled, failed] = run_cancelled_when(
      std::move(*plan), [&](std::uint64_t d, std::uint64_t) { return d > 8 + (1 << 20) && fs::exists(small); });
  EXPECT_TRUE(cancelled);
  EXPECT_TRUE(failed);
  EXPECT_EQ(tree(pc_ / "cancelled"), (std::vector<std::string>{"small.txt"}));
  EXPECT_TRUE(corvella::testing::eventually([&] { return a_.processes_named("sftp-server").empty(); }));
  EXPECT_TRUE(corvella::testing::eventually([&] { return a_.connection_processes() == 0; }));
  const auto [fds_after, threads_after] = settle_to(fds, threads);
  EXPECT_LE(fds_after, fds);
  EXPECT_LE(threads_after, threads);
}


// Many small files and a few larger ones in one folder, and where each
// one's bytes come from, to check a copy file by file.
struct ManyFiles {
  std::map<std::string, std::string> files;  // name -> content
  std::uint64_t bytes = 0;
};
ManyFiles many_files(int count, std::size_t large_every, std::size_t large_size) {
  ManyFiles out;
  for (int i = 0; i < count; ++i) {
    const std::size_t size = large_every && i % large_every == 0 ? large_size : 1000 + (i * 7919) % 20000;
    out.files[fmt::format("f{:03}.bin", i)] = make_bytes(size, i);
    out.bytes += size;
  }
  return out;
}

// Every file below `dir` with its content, names relative.
std::map<std::string, std::string> contents(const fs::path& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file()) out[fs::relative(it->path(), dir).string()] = read_text(it->path());
  return out;
}

bool any_part_below(const fs::path& dir) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->path().string().ends_with(".kxpart")) return true;
  return false;
}

// A write of this process past `bytes` fails (EFBIG) while it lives; the
// sshd's processes are not this process, so only this PC's side meets it.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    old_signal_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, old_signal_);
  }

 private:
  rlimit old_{};
  sighandler_t old_signal_;
};

// One file fails while many others are in flight: the others arrive whole,
// the failed file's name keeps what it held (or stays free), no part is
// left anywhere, and the run answers that file's error. The failing file
// comes last in the folder's order, so every other file was started.
TEST_F(TransferTest, OneFailureAmongManyInFlightLeavesTheOthersWhole) {
  struct Case {
    const char* name;
    bool to_server;
    bool write_fails;  // else the target appears once the run is under way
  };
  const Case cases[] = {
      {"a write on this PC fails mid-file", false, true},
      {"the target appears on this PC", false, false},
      {"the target appears on the server", true, false},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tag = std::to_string(index++);
    const ManyFiles many = many_files(80, 0, 0);
    for (const auto& [name, content] : many.files) put((c.to_server ? pc_ : srv_) / ("m" + tag) / name, content);
    const std::string last = c.write_fails ? make_bytes(3 << 20, 77) : std::string("new zz");
    put((c.to_server ? pc_ : srv_) / ("m" + tag) / "zz.bin", last);
    sh(fmt::format("chown -R {} {}", kTestUser, srv_.string()));
    const fs::path from_dir = (c.to_server ? pc_ : srv_) / ("m" + tag);
    const fs::path dst = (c.to_server ? srv_ : pc_) / ("in" + tag);
    const fs::path target = dst / ("m" + tag) / "zz.bin";

    auto plan = prepare(c.to_server ? pc(from_dir.parent_path().string()) : server("a", from_dir.parent_path().string()),
                        c.to_server ? server("a") : pc(), {"m" + tag}, dst.string());
    ASSERT_TRUE(plan.has_value()) << plan.error();
    bool placed = false;
    ProgressCallback on_progress = [&](std::uint64_t, std::uint64_t) {
      if (c.write_fails || placed) return;
      placed = true;
      put(target, "old content");
      if (c.to_server) sh(fmt::format("chown -R {} {}", kTestUser, dst.string()));
    };
    std::expected<TransferResult, std::string> done;
    {
      std::optional<FileSizeLimit> limit;
      if (c.write_fails) limit.emplace(1 << 20);
      done = run(std::move(*plan), on_progress);
    }
    ASSERT_FALSE(done.has_value());
    const std::string src = (from_dir / "zz.bin").string();
    if (c.write_fails) {
      EXPECT_EQ(done.error(), src + " \u2192 " + target.string() + ": write failed: " + common::os_error(EFBIG));
      EXPECT_FALSE(fs::exists(target));
    } else {
      EXPECT_TRUE(placed);
      EXPECT_THAT(done.error(), ::testing::StartsWith(target.string() + ": "));
      EXPECT_EQ(read_text(target), "old content");
    }
    auto arrived = contents(dst / ("m" + tag));
    arrived.erase("zz.bin");
    EXPECT_EQ(arrived, many.files);
    EXPECT_FALSE(any_part_below(dst));
  }
}

// A run cancelled while many files are in flight, either way: what arrived
// is whole, no part is left, both sides close.
TEST_F(TransferTest, ACancelWithManyFilesInFlightLeavesOnlyWholeFiles) {
  for (const bool to_server : {false, true}) {
    SCOPED_TRACE(to_server ? "this PC to a server" : "a server to this PC");
    const std::string tag = to_server ? "up" : "down";
    const ManyFiles many = many_files(150, 10, 600 * 1024);
    for (const auto& [name, content] : many.files) put((to_server ? pc_ : srv_) / tag / name, content);
    sh(fmt::format("chown -R {} {}", kTestUser, srv_.string()));
    const fs::path src_root = to_server ? pc_ : srv_;
    const fs::path dst = (to_server ? srv_ : pc_) / ("cancelled-" + tag);
    auto plan = prepare(to_server ? pc(src_root.string()) : server("a", src_root.string()),
                        to_server ? server("a") : pc(), {tag}, dst.string());
    ASSERT_TRUE(plan.has_value()) << plan.error();
    const auto [cancelled, failed] =
        run_cancelled_when(std::move(*plan), [](std::uint64_t d, std::uint64_t total) { return d > total / 4; });
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(failed);
    const auto arrived = contents(dst / tag);
    EXPECT_LT(arrived.size(), many.files.size());
    for (const auto& [name, content] : arrived) EXPECT_EQ(content, many.files.at(name)) << name;
    EXPECT_FALSE(any_part_below(dst));
    EXPECT_TRUE(corvella::testing::eventually([&] { return a_.processes_named("sftp-server").empty(); }));
  }
}

// Files finish in any order when they travel side by side; the progress
// still counts every block once: the same increments as one file at a
// time, adding up to the plan's bytes, and never past them.
TEST_F(TransferTest, ProgressCountsEveryByteOnceWhateverOrderFilesFinishIn) {
  const ManyFiles many = many_files(60, 7, 700 * 1024 + 13);
  for (const auto& [name, content] : many.files) {
    put(pc_ / "p" / name, content);
    put(srv_ / "p" / name, content);
  }
  put(pc_ / "p" / "empty.txt", "");
  put(srv_ / "p" / "empty.txt", "");
  sh(fmt::format("chown -R {} {}", kTestUser, srv_.string()));
  for (const bool to_server : {false, true}) {
    std::vector<std::vector<std::uint64_t>> steps_by_window;
    for (const std::size_t jobs : {std::size_t{1}, std::size_t{32}}) {
      SCOPED_TRACE(fmt::format("{}, {} in flight", to_server ? "to a server" : "from a server", jobs));
      ctx_.limits.in_flight.jobs = jobs;
      const fs::path dst = (to_server ? srv_ : pc_) / fmt::format("progress-{}-{}", to_server, jobs);
      std::vector<std::uint64_t> reports;
      std::vector<std::uint64_t> totals;
      auto done = send(to_server ? pc(pc_.string()) : server("a", srv_.string()), to_server ? server("a") : pc(),
                       {"p"}, dst.string(), [&](std::uint64_t d, std::uint64_t t) {
                         reports.push_back(d);
                         totals.push_back(t);
                       });
      ASSERT_TRUE(done.has_value()) << done.error();
      EXPECT_EQ(done->bytes, many.bytes);
      ASSERT_GE(reports.size(), 2u);
      EXPECT_THAT(totals, ::testing::Each(many.bytes));
      EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
      // Every block reports (the interval is 0): the last block's report
      // is the whole, and the final report says the same.
      EXPECT_EQ(reports[reports.size() - 2], many.bytes);
      EXPECT_EQ(reports.back(), many.bytes);
      std::vector<std::uint64_t> steps;
      for (std::size_t i = 0; i + 1 < reports.size(); ++i) steps.push_back(reports[i] - (i ? reports[i - 1] : 0));
      std::sort(steps.begin(), steps.end());
      steps_by_window.push_back(std::move(steps));
    }
    EXPECT_EQ(steps_by_window[0], steps_by_window[1]);
  }
}

}  // namespace
}  // namespace corvella::transfer
