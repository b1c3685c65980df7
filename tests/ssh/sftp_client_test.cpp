// The SFTP client against OpenSSH's sftp-server: opening and its failure
// texts, the timed operations' texts, files read and written through the
// pipelines, the small remote reads and the log walk.

#include "ssh/sftp_fixture.hpp"
#include "ssh/channel.hpp"
#include "ssh/sftp_remote_read.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace corvella::ssh {
namespace {

using namespace testing;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST_F(SftpTest, OpensWithTheServersExtensionsAndLimits) {
  auto c = connect(server_);
  auto s = open_sftp(c);
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->has_fsync());
  EXPECT_TRUE(s->has_hardlink());
  EXPECT_TRUE(s->has_statvfs());
  EXPECT_TRUE(s->has_posix_rename());
  ASSERT_TRUE(s->limits().max_read.has_value());
  // The client's read size has to stay within what the server announced, or requests could come
  // back shorter than asked.
  EXPECT_LE(s->read_size(), *s->limits().max_read);
}

TEST_F(SftpTest, ServerWithoutTheSubsystemFailsTheRequest) {
  Sshd bare(SshdOptions{.sftp_subsystem = ""});
  // This second sshd is a different server from server_, so it is trusted separately before
  // connecting.
  trust(bare);
  auto c = connect(bare);
  auto s = rt_.run(sftp_setup_timed("sftp setup", c, kPatientSetup));
  ASSERT_FALSE(s.has_value());
  // Only the label and the failed step are pinned; the reason after them is left open.
  EXPECT_THAT(s.error(), StartsWith("sftp setup: request sftp failed: "));
  // The connection stays usable after the failed opening. The channel is
  // opened on the owner's strand, as every user of the session must: from
  // the test's thread it would race the pump for libssh and the wake-up.
  auto again = rt_.run(c->run<bool>([](SessionOwner& owner) -> boost::asio::awaitable<std::expected<bool, std::string>> {
    auto ch = co_await open_session_channel(owner.shared_from_this());
    if (!ch) co_return std::unexpected(ch.error());
    co_return true;
  }));
  EXPECT_TRUE(again.has_value()) << again.error();
}

TEST_F(SftpTest, SetupThatOutlastsItsLimitTimesOut) {
  auto c = connect(server_);
  // A limit of zero runs out before the server can answer, so the time-out does not depend on the
  // speed of the machine.
  auto s = rt_.run(sftp_setup_timed("sftp setup", c, std::chrono::milliseconds(0)));
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error(), "sftp setup: timed out");
  // A later opening on the same connection runs normally.
  EXPECT_TRUE(open_sftp(c));
}

TEST_F(SftpTest, TwoSessionsOnOneConnectionAreIndependent) {
  auto c = connect(server_);
  auto a = open_sftp(c);
  auto b = open_sftp(c);
  ASSERT_TRUE(a && b);
  // Drops the test's hold on the first session while the connection stays up; the second must
  // still get its answers.
  a.reset();
  auto home = rt_.run(sftp_home_timed("resolve home", b, "."));
  ASSERT_TRUE(home.has_value()) << home.error();
  EXPECT_EQ(*home, fmt::format("/home/{}", kTestUser));
}

// Each operation runs against a path that does not exist, and its error must begin with the label
// passed in, followed by the server's reason.
TEST_F(SftpTest, TimedOperationsLabelTheirFailures) {
  auto c = connect(server_);
  auto s = open_sftp(c);
  const std::string missing = (files_ / "missing").string();
  struct Case {
    const char* what;
    std::expected<void, std::string> result;
    std::string expected;
  };
  // The operations return different value types. Dropping the value and keeping the error lets
  // them share one table; the remove operation already returns no value.
  const auto drop_value = [](auto r) -> std::expected<void, std::string> {
    if (!r) return std::unexpected(r.error());
    return {};
  };
  // The operations run here, one after another in the order listed, while the table is being
  // built; the loop below only checks the stored results.
  const Case cases[] = {
      {"stat", drop_value(rt_.run(sftp_stat_timed("stat remote", s, missing))), "stat remote: No such file: "},
      {"open", drop_value(rt_.run(sftp_open_timed("open remote", s, missing))), "open remote: No such file: "},
      {"read_dir", drop_value(rt_.run(sftp_read_dir_timed("read_dir", s, missing))), "read_dir: No such file: "},
      {"remove", rt_.run(sftp_remove_timed("remove", s, missing)), "remove: No such file: "},
      {"create", drop_value(rt_.run(sftp_create_timed("create remote", s, missing + "/x"))),
       "create remote: No such file: "},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result.has_value()) << c.what;
    EXPECT_THAT(c.result.error(), StartsWith(c.expected)) << c.what;
  }
}

// The file starts with content, so an empty file afterwards shows that opening it for creation cut
// it to nothing.
TEST_F(SftpTest, CreateTruncatesAnExistingFile) {
  const std::string path = put("old.txt", "old content");
  auto c = connect(server_);
  auto s = open_sftp(c);
  {
    auto f = rt_.run(sftp_create_timed("create remote", s, path));
    ASSERT_TRUE(f.has_value()) << f.error();
    // Closed explicitly so that a failure to close is seen, and before the file is read back from
    // the local disk.
    EXPECT_TRUE(rt_.run((*f)->close()).has_value());
  }
  EXPECT_EQ(read_text(path), "");
}

TEST_F(SftpTest, PipelinedWritesAndReadAheadCarryTheBytes) {
  // 3158073 bytes in all, a multiple of neither the 100000-byte read buffer below nor a
  // power-of-two block, so the last piece is a partial one.
  const std::string content = make_bytes(3 * 1024 * 1024 + 12345, 7);
  const std::string path = (files_ / "big.bin").string();
  auto c = connect(server_);
  auto s = open_sftp(c);
  // The coroutine uses the lambda's captures after its first suspension. That works because run
  // blocks until the task ends, and the lambda lives until the end of this full statement.
  rt_.run([&]() -> boost::asio::awaitable<void> {
    auto f = co_await s->open_file(path, sftp::kOpenWrite | sftp::kOpenCreate | sftp::kOpenTruncate);
    // EXPECT is used inside coroutines because a failing ASSERT does a plain return, which a
    // coroutine does not allow.
    EXPECT_TRUE(f.has_value());
    std::string_view rest = content;
    while (!rest.empty()) {
      // A write may take less than it is offered; *n says how much, and the remainder is offered
      // again.
      auto n = co_await (*f)->write(std::span<const char>(rest.data(), rest.size()));
      EXPECT_TRUE(n.has_value());
      if (!n) co_return;
      rest.remove_prefix(*n);
    }
    EXPECT_TRUE((co_await (*f)->flush()).has_value());
    EXPECT_TRUE((co_await (*f)->close()).has_value());
  }());
  // Comparing inside EXPECT_TRUE keeps megabytes of content out of the failure message.
  EXPECT_TRUE(read_text(path) == content);

  auto back = rt_.run([&]() -> boost::asio::awaitable<std::string> {
    auto f = co_await s->open_file(path, sftp::kOpenRead);
    std::string out;
    std::string buf(100000, '\0');  // smaller than one read request: the rest waits in the file
    for (;;) {
      auto n = co_await (*f)->read(std::span<char>(buf));
      // Zero bytes means the end of the file. An error leaves the loop too and then shows up as a
      // size mismatch below.
      if (!n || *n == 0) break;
      out.append(buf.data(), *n);
    }
    co_return out;
  }());
  EXPECT_EQ(back.size(), content.size());
  EXPECT_TRUE(back == content);
}

// The size a file was listed with may be stale: whatever it says, the file
// is read whole and no further, and a small file it names costs a read and
// the one that finds the end, not a full read-ahead.
TEST_F(SftpTest, AFileIsReadWholeWhateverSizeItWasListedWith) {
  // size is what is really on disk; listed is what the client is told to expect.
  struct Case {
    const char* name;
    std::size_t size;
    std::uint64_t listed;
  };
  const Case cases[] = {
      {"small, as listed", 25, 25},
      {"empty, as listed", 0, 0},
      {"grown since", 700000, 300000},
      {"grown from nothing", 300000, 0},
      {"shrunk since", 300000, 700000},
      {"exactly a read", 262144, 262144},
  };
  auto c = connect(server_);
  auto s = open_sftp(c);
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string content = make_bytes(k.size, 11);
    const std::string path = put("listed.bin", content);
    std::uint64_t reads = 0;
    auto back = rt_.run([&]() -> boost::asio::awaitable<std::string> {
      auto f = co_await s->open_file(path, sftp::kOpenRead);
      EXPECT_TRUE(f.has_value());
      if (!f) co_return "";
      (*f)->expect_size(k.listed);
      // Taken after the open, so the difference covers only the reads, including the one that
      // finds the end.
      const std::uint64_t before = s->requests_sent();
      std::string out;
      std::string buf(262144, '\0');
      for (;;) {
        auto n = co_await (*f)->read(std::span<char>(buf));
        EXPECT_TRUE(n.has_value());
        if (!n || *n == 0) break;
        out.append(buf.data(), *n);
      }
      reads = s->requests_sent() - before;
      co_return out;
    }());
    EXPECT_EQ(back.size(), content.size());
    EXPECT_TRUE(back == content);
    // Applies to the 25-byte and the empty case only: 262144 is not below the bound, and the
    // others were listed with a wrong size. Those are checked for content alone.
    if (k.size == k.listed && k.size < 262144) EXPECT_LE(reads, 2u);
  }
}

TEST_F(SftpTest, ReadRemoteFileStopsAtItsBudget) {
  const std::string content = make_bytes(600000, 3);
  const std::string path = put("log.jsonl", content);
  auto c = connect(server_);
  auto s = open_sftp(c);
  // Covers a budget of nothing, budgets below the file's 600000 bytes, one that equals it and one
  // beyond it. For 1048576 the expected size is min(1048576, 600000) = 600000, and substr clamps
  // its count the same way.
  for (std::uint64_t n : {0ull, 4096ull, 262144ull, 600000ull, 1048576ull}) {
    auto got = rt_.run([&]() -> boost::asio::awaitable<std::string> {
      auto f = co_await s->open_file(path, sftp::kOpenRead);
      co_return co_await read_remote_file(**f, n);
    }());
    EXPECT_EQ(got.size(), std::min<std::uint64_t>(n, content.size())) << n;
    EXPECT_TRUE(got == content.substr(0, n)) << n;
  }
  // Expects bytes 500000 to 500999.
  auto from = rt_.run(read_remote_file_from(s, path, 500000, 1000));
  ASSERT_TRUE(from.has_value());
  EXPECT_TRUE(*from == content.substr(500000, 1000));
  // Starting past the end is a success with no bytes, unlike the missing file below, which is an
  // error.
  auto past_end = rt_.run(read_remote_file_from(s, path, 700000, 1000));
  ASSERT_TRUE(past_end.has_value());
  EXPECT_EQ(*past_end, "");
  EXPECT_FALSE(rt_.run(read_remote_file_from(s, (files_ / "none").string(), 0, 10)).has_value());
}

// With the root at depth 0, logs/1/2/3/4 is at depth 4 and its files are still collected, while
// folder 5 is not entered. The suffix match is case-sensitive and must be at the end of the name,
// so A.JSONL and b.jsonl.bak are left out, but a file named just ".jsonl" counts.
TEST_F(SftpTest, WalkCollectsLogsFourLevelsDown) {
  const std::string root = (files_ / "logs").string();
  put("logs/a.jsonl", "1");
  put("logs/A.JSONL", "1");
  put("logs/b.jsonl.bak", "1");
  put("logs/.jsonl", "12");
  put("logs/1/2/3/4/deep.jsonl", "123");
  put("logs/1/2/3/4/5/too-deep.jsonl", "1");
  auto c = connect(server_);
  auto s = open_sftp(c);
  // A trailing slash on the root must give the same paths, with no doubled slash.
  for (const std::string& r : {root, root + "/"}) {
    std::vector<RemoteWalkEntry> found;
    rt_.run(sftp_walk_remote(s, r, found));
    std::vector<std::string> paths;
    for (const auto& e : found) paths.push_back(e.path);
    // Sorted because this test does not pin the order of the walk; in byte order '.' comes before
    // '1', and '1' before 'a'.
    std::sort(paths.begin(), paths.end());
    EXPECT_THAT(paths, ::testing::ElementsAre(root + "/.jsonl", root + "/1/2/3/4/deep.jsonl", root + "/a.jsonl"));
    for (const auto& e : found) {
      if (e.path.ends_with("deep.jsonl")) {
        EXPECT_EQ(e.size, 3u);
      }
    }
  }
  // A missing root shows only as an empty result, since the walk returns no error.
  std::vector<RemoteWalkEntry> none;
  rt_.run(sftp_walk_remote(s, root + "/missing", none));
  EXPECT_TRUE(none.empty());
}

// The walk as it was before folders were listed together: one folder at a
// time, depth first, the last-listed subfolder first.
boost::asio::awaitable<std::vector<std::string>> walk_one_folder_at_a_time(SharedSftp s, std::string root) {
  std::vector<std::string> paths;
  // A stack of folders with their depth below the root. Taking from the back gives the depth-first
  // order, with the last-listed subfolder first.
  std::vector<std::pair<std::string, int>> work{{root, 0}};
  while (!work.empty()) {
    // A copy, not a reference, so folder stays valid after the pop and across the co_await.
    auto [folder, depth] = work.back();
    work.pop_back();
    auto entries = co_await s->read_dir(folder);
    // A folder that cannot be listed is skipped and the walk goes on.
    if (!entries) continue;
    for (const auto& e : *entries) {
      if (e.name == "." || e.name == "..") continue;
      const std::string child = join_remote(folder, e.name);
      // The top four bits of the mode hold the file type, and 0x4000 marks a directory: 0x41ED &
      // 0xF000 = 0x4000. An entry sent without permissions is judged by its name, like a file.
      if (e.attrs.permissions && (*e.attrs.permissions & 0xF000) == 0x4000) {
        // A folder at depth 3 still queues its children at depth 4; one at depth 4 queues none. A
        // directory too deep is dropped here even if its name ends in .jsonl.
        if (depth < 4) work.emplace_back(child, depth + 1);
      } else if (e.name.ends_with(".jsonl")) {
        paths.push_back(child);
      }
    }
  }
  co_return paths;
}

TEST_F(SftpTest, WalkOverManyFoldersKeepsTheOrderAndLimitsOfAOneFolderWalk) {
  // More folders than one batch lists, folders of several listing replies,
  // nesting below and beyond the depth limit, and a folder the account
  // cannot list among them.
  const fs::path root = files_ / "store";
  for (int p = 0; p < 150; ++p) {
    const fs::path project = root / fmt::format("p{:03}", p);
    // Below the root, pNNN is at depth 1, sub at 2, sub/2 at 3 and sub/2/3 at 4. So deep.jsonl is
    // within the limit, and too-deep.jsonl, one folder further down, is not.
    fs::create_directories(project / "sub/2/3/4");
    const int files = p == 7 ? 260 : 2;
    for (int f = 0; f < files; ++f) write_text(project / fmt::format("c{:03}.jsonl", f), "{}");
    write_text(project / "notes.txt", "");
    if (p % 10 == 3) write_text(project / "sub/2/3/deep.jsonl", "{}");
    if (p % 10 == 4) write_text(project / "sub/2/3/4/too-deep.jsonl", "{}");
  }
  // Gives the tree to the account that signs in, so that the only folder it cannot list is the one
  // whose mode is cleared next.
  sh(fmt::format("chown -R {} {}", kTestUser, files_.string()));
  ::chmod((root / "p011").c_str(), 0);
  auto c = connect(server_);
  auto s = open_sftp(c);
  const auto expected = rt_.run(walk_one_folder_at_a_time(s, root.string()));
  // Of the 150 projects, p007 holds 260 logs and p011 cannot be listed, which leaves 148 with two
  // each. The 15 are the deep.jsonl files of p003, p013 and so on up to p143. In all 296 + 260 +
  // 15 = 571.
  ASSERT_EQ(expected.size(), 148u * 2 + 260 + 15);
  std::vector<RemoteWalkEntry> found;
  rt_.run(sftp_walk_remote(s, root.string(), found));
  std::vector<std::string> paths;
  for (const auto& e : found) paths.push_back(e.path);
  // Compared unsorted: listing folders together must not change the order in which paths come out.
  EXPECT_EQ(paths, expected);
  EXPECT_EQ(std::count_if(paths.begin(), paths.end(), [](const std::string& p) { return p.ends_with("too-deep.jsonl"); }),
            0);
  EXPECT_EQ(s->open_handles(), 0u);
  // A walk out of time lists nothing and leaves the session usable.
  std::vector<RemoteWalkEntry> late;
  // The deadline has already arrived when the walk starts.
  rt_.run(sftp_walk_remote(s, root.string(), late, Clock::now()));
  EXPECT_TRUE(late.empty());
  EXPECT_EQ(s->open_handles(), 0u);
  EXPECT_TRUE(rt_.run(sftp_stat_timed("stat remote", s, "/")).has_value());
}

TEST_F(SftpTest, FoldersListedTogetherAnswerEachInItsPlace) {
  put("d/one/a", "");
  put("d/two/b", "");
  put("d/two/c", "");
  auto c = connect(server_);
  auto s = open_sftp(c);
  const std::string d = (files_ / "d").string();
  // The paths are deliberately not in name order and include a missing folder and a plain file.
  // Each answer must sit at the index of its path, and a failure must not spoil its neighbours.
  auto answers = rt_.run(s->read_dirs({d + "/two", d + "/missing", d + "/one", d + "/two/b"}));
  ASSERT_EQ(answers.size(), 4u);
  // Dereferences the answer, so it may be called only once has_value() has been checked.
  const auto names = [](const auto& listed) {
    std::vector<std::string> out;
    for (const auto& e : *listed)
      if (e.name != "." && e.name != "..") out.push_back(e.name);
    // The order of entries within a folder is up to the server, so it is not compared.
    std::sort(out.begin(), out.end());
    return out;
  };
  ASSERT_TRUE(answers[0].has_value());
  EXPECT_THAT(names(answers[0]), ::testing::ElementsAre("b", "c"));
  ASSERT_FALSE(answers[1].has_value());
  EXPECT_THAT(answers[1].error().text, HasSubstr("No such file"));
  ASSERT_TRUE(answers[2].has_value());
  EXPECT_THAT(names(answers[2]), ::testing::ElementsAre("a"));
  EXPECT_FALSE(answers[3].has_value());  // a file is no folder
  EXPECT_EQ(s->open_handles(), 0u);
}

TEST_F(SftpTest, AbandonedOperationsLeaveNoDescriptorOrThread) {
  // A full connect and open also runs before the baseline is taken, so that descriptors and
  // threads set up on first use are not counted as leaks.
  warm_up(*this);
  {
    auto c = connect(server_);
    auto s = open_sftp(c);
  }
  const std::size_t fds = open_fds(), threads = live_threads();
  {
    auto c = connect(server_);
    auto s = open_sftp(c);
    // The zero limit abandons the listing early, and leaving this block drops the session and the
    // connection that carried it.
    auto listed = rt_.run(sftp_read_dir_timed("read_dir", s, "/usr/share", std::chrono::milliseconds(0)));
    ASSERT_FALSE(listed.has_value());
    EXPECT_EQ(listed.error(), "read_dir: timed out");
    // The session goes on after the time-out.
    EXPECT_TRUE(rt_.run(sftp_stat_timed("stat remote", s, "/")).has_value());
  }
  const auto [fds_after, threads_after] = settle_to(fds, threads);
  // Fewer than the baseline is accepted, as something from the first connection may still have
  // been closing when it was counted.
  EXPECT_LE(fds_after, fds);
  EXPECT_LE(threads_after, threads);
}

}  // namespace
}  // namespace corvella::ssh
