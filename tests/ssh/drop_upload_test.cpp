// Files dropped on a server's pane, against sshd with OpenSSH's
// sftp-server: the paste folder under the account's home, folders that
// keep their structure, numbered top names, multi-block files, the limits
// checked before dialling, and a file that cannot be created.

#include "ssh/drop_upload.hpp"
#include "panes/fake_sink.hpp"
#include "ssh/paste_fixture.hpp"
#include "ssh/sftp_local.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <map>

namespace corvella::ssh {
namespace {

using namespace testing;
using ::testing::StartsWith;
namespace json = boost::json;

// Each test lays out files under local_, runs upload_dropped to its end on the runtime, then
// checks the JSON reply against what really landed under pastes_. Several also read the
// drop-progress events gathered by sink_. One fixed stamp goes into every request, which makes the
// server-side names predictable: a dropped photo.png arrives as 20260101-120000.123-photo.png.
// Tests that need an obstacle on the server build it directly in the account's folders before
// uploading, and hand those folders to the test account.
class DropUploadTest : public PasteFolderTest {
 protected:
  DropRequest request(std::vector<std::string> paths, std::uint64_t max_mb = 100) {
    DropRequest r{"srv", std::move(paths)};
    r.max_mb = max_mb;
    r.stamp = "20260101-120000.123";
    return r;
  }
  // A local file, its folders made on the way.
  void put_local(const fs::path& rel, const std::string& content) {
    fs::create_directories((local_ / rel).parent_path());
    write_text(local_ / rel, content);
  }
  // Keeps the sink's order and drops events of other names, so back() is the last progress report
  // sent.
  std::vector<json::object> progress() const {
    std::vector<json::object> out;
    for (const auto& e : sink_.events())
      if (e.name == "drop-progress") out.push_back(json::parse(e.payload).as_object());
    return out;
  }
};

TEST_F(DropUploadTest, ItemsLandSideBySideUnderNumberedTopNamesAndFoldersKeepTheirShape) {
  put_local("a/photo.png", "first");
  put_local("b/photo.png", "second");
  // Three whole blocks and 17 bytes more: the content check covers both the joins between blocks
  // and a short last one.
  const std::string big = make_bytes(3 * kTransferBlockSize + 17, 5);
  put_local("tree/deep/big.bin", big);
  put_local("tree/top.txt", "top");
  fs::create_directories(local_ / "tree" / "empty");

  auto answer = rt_.run(
      upload_dropped(deps_, request({(local_ / "a" / "photo.png").string(),
                                     (local_ / "b" / "photo.png").string(), (local_ / "tree").string()})));
  ASSERT_TRUE(answer.has_value()) << answer.error();
  const auto& reply = answer->as_object();
  const std::string folder = pastes_.string();
  // Paths come back in request order. The number marks a repeated name, not a position: the second
  // photo.png gets "-2", while the tree, third in the list, gets none.
  EXPECT_EQ(reply.at("paths"), json::parse(fmt::format(R"(["{0}/20260101-120000.123-photo.png",
      "{0}/20260101-120000.123-2-photo.png","{0}/20260101-120000.123-tree"])",
                                                       folder)));
  // Two photos, big.bin and top.txt make four. Folders are not counted, though the empty one is
  // still created.
  EXPECT_EQ(reply.at("uploaded").to_number<int>(), 4);
  EXPECT_EQ(reply.at("failed").to_number<int>(), 0);
  EXPECT_EQ(reply.at("lastErr").as_string(), "");
  EXPECT_EQ(read_text(pastes_ / "20260101-120000.123-photo.png"), "first");
  EXPECT_EQ(read_text(pastes_ / "20260101-120000.123-2-photo.png"), "second");
  EXPECT_EQ(read_text(pastes_ / "20260101-120000.123-tree" / "deep" / "big.bin"), big);
  EXPECT_EQ(read_text(pastes_ / "20260101-120000.123-tree" / "top.txt"), "top");
  EXPECT_TRUE(fs::is_directory(pastes_ / "20260101-120000.123-tree" / "empty"));
  const auto events = progress();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), json::parse(R"({"done":4,"total":4})").as_object());
}

TEST_F(DropUploadTest, LimitsFailBeforeAnyConnection) {
  const std::string mib(1024 * 1024, 'x');
  // At a limit of 1 MB, exactly 1048576 bytes pass and one byte more is refused. That extra byte
  // is reported as 2 in "too_large:2:1", because the size is rounded up before the limit follows
  // it.
  write_text(local_ / "exact.bin", mib);
  write_text(local_ / "over.bin", mib + "y");
  fs::create_directories(local_ / "many");
  // Empty files add nothing to the size, so only the count, one above 5000, can refuse this
  // folder.
  for (int i = 0; i < 5001; ++i) write_text(local_ / "many" / std::to_string(i), "");

  struct Case {
    std::string path;
    std::string error;
  };
  for (const Case& c : {Case{(local_ / "over.bin").string(), "too_large:2:1"},
                        Case{(local_ / "many").string(), "too_many:5001:5000"}}) {
    auto answer = rt_.run(upload_dropped(deps_, request({c.path}, 1)));
    ASSERT_FALSE(answer.has_value()) << c.path;
    EXPECT_EQ(answer.error(), c.error);
  }
  // These checks have to stand before the upload below, which does connect and creates the paste
  // folder.
  EXPECT_EQ(dials_.load(), 0);
  EXPECT_FALSE(fs::exists(pastes_));

  auto exact = rt_.run(upload_dropped(deps_, request({(local_ / "exact.bin").string()}, 1)));
  ASSERT_TRUE(exact.has_value()) << exact.error();
  EXPECT_EQ(exact->as_object().at("uploaded").to_number<int>(), 1);
}

TEST_F(DropUploadTest, AFileThatCannotBeCreatedIsCountedAndTheOthersFollow) {
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) write_text(local_ / name, name);
  // A folder where the second file's name goes: the server refuses to open it for writing.
  sh(fmt::format("install -d -o {0} {1}/20260101-120000.123-b.txt", kTestUser, pastes_.string()));
  // install -d gives the named owner to the last folder only and leaves parents it had to make
  // with the caller's. Without this the account could not create a.txt and c.txt beside the
  // obstacle.
  sh(fmt::format("chown -R {} {}", kTestUser, (account_home() / ".corvella").string()));

  auto answer = rt_.run(upload_dropped(
      deps_,
      request({(local_ / "a.txt").string(), (local_ / "b.txt").string(), (local_ / "c.txt").string()})));
  ASSERT_TRUE(answer.has_value()) << answer.error();
  const auto& reply = answer->as_object();
  EXPECT_EQ(reply.at("uploaded").to_number<int>(), 2);
  EXPECT_EQ(reply.at("failed").to_number<int>(), 1);
  EXPECT_THAT(std::string(reply.at("lastErr").as_string()), StartsWith("create 20260101-120000.123-b.txt: "));
  EXPECT_EQ(read_text(pastes_ / "20260101-120000.123-c.txt"), "c.txt");
  // Progress counts files dealt with, not files that arrived: two uploaded and one failed make 3
  // of 3.
  EXPECT_EQ(progress().back(), json::parse(R"({"done":3,"total":3})").as_object());
}


// A dropped folder's folders are entered on the server as folders, never
// through a link at any depth: the files below a link are counted failed
// naming it, nothing lands where it points, and the files beside arrive.
TEST_F(DropUploadTest, AFolderOnTheServerThatIsALinkTakesNothingThroughIt) {
  put_local("tree/top.txt", "top");
  put_local("tree/data/x.csv", "x");
  put_local("tree/data/deep/y.csv", "y");
  struct Case {
    std::string link;  // below the dropped folder on the server
    int uploaded;
  };
  const fs::path top = pastes_ / "20260101-120000.123-tree";
  // The tree has one file at each of three depths. A link at data cuts off x.csv and deep/y.csv,
  // so 1 arrives and 2 fail; a link at data/deep cuts off y.csv alone, so 2 arrive and 1 fails.
  for (const Case& c : {Case{"data", 1}, Case{"data/deep", 2}}) {
    SCOPED_TRACE(c.link);
    std::error_code ec;
    // Clears the previous round. Removing a tree deletes a link itself and not its target, which
    // is why elsewhere is cleared separately.
    fs::remove_all(top, ec);
    const fs::path elsewhere = account_home() / "elsewhere";
    fs::remove_all(elsewhere, ec);
    fs::create_directories(elsewhere);
    fs::create_directories((top / c.link).parent_path());
    fs::create_directory_symlink(elsewhere, top / c.link);
    // The link's target must be writable by the account too. Otherwise it would stay empty because
    // of its permissions, and the is_empty check would prove nothing about links.
    sh(fmt::format("chown -R {} {} {}", kTestUser, (account_home() / ".corvella").string(), elsewhere.string()));
    auto answer = rt_.run(upload_dropped(deps_, request({(local_ / "tree").string()})));
    ASSERT_TRUE(answer.has_value()) << answer.error();
    const auto& reply = answer->as_object();
    EXPECT_EQ(reply.at("uploaded").to_number<int>(), c.uploaded);
    EXPECT_EQ(reply.at("failed").to_number<int>(), 3 - c.uploaded);
    // The text names the link rather than a file, so with two failures below data it is the same
    // whichever comes last.
    EXPECT_EQ(reply.at("lastErr").as_string(), (top / c.link).string() + ": a link on the server, not followed");
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_TRUE(fs::is_symlink(top / c.link));
    EXPECT_EQ(read_text(top / "top.txt"), "top");
    fs::remove_all(elsewhere, ec);
  }
}

// A dropped FIFO would keep the drop "preparing" until something wrote
// into it: it is skipped and named, and the files beside it go.
TEST_F(DropUploadTest, AFifoIsSkippedAndNamed) {
  put_local("tree/plain.txt", "plain");
  const fs::path inner = local_ / "tree/pipe";
  const fs::path alone = local_ / "pipe";
  ASSERT_EQ(::mkfifo(inner.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(alone.c_str(), 0600), 0);

  // The outer result is empty if the upload had to be freed from a FIFO by the callback; the inner
  // one is the upload's own answer. Both need checking before the reply is read.
  auto answer = rt_.run_or_unstick(upload_dropped(deps_, request({(local_ / "tree").string(), alone.string()})), [&] {
    let_fifo_readers_go(inner);
    let_fifo_readers_go(alone);
  });
  ASSERT_TRUE(answer.has_value()) << "the drop hung on a FIFO";
  ASSERT_TRUE(answer->has_value()) << answer->error();
  const auto& reply = (*answer)->as_object();
  EXPECT_EQ(reply.at("uploaded").to_number<int>(), 1);
  // Skipped items are counted apart from failures, yet they still set lastErr, here to the FIFO
  // dropped last.
  EXPECT_EQ(reply.at("failed").to_number<int>(), 0);
  EXPECT_EQ(reply.at("skipped").to_number<int>(), 2);
  EXPECT_EQ(reply.at("lastErr").as_string(), alone.string() + ": a FIFO, not a regular file or folder \u2014 skipped");
  EXPECT_EQ(read_text(pastes_ / "20260101-120000.123-tree" / "plain.txt"), "plain");
  EXPECT_FALSE(fs::exists(pastes_ / "20260101-120000.123-tree" / "pipe"));
}

// Files in flight side by side: two that cannot be created among many.
// The others arrive whole, what stood at the two names stays, and lastErr
// names the failed file last in the listing, whichever finished last.
TEST_F(DropUploadTest, FailuresAmongManyFilesInFlightAreCountedAndTheOthersArrive) {
  std::map<std::string, std::string> sent;
  for (int i = 0; i < 120; ++i) {
    const std::string name = fmt::format("f{:03}", i);
    // Every tenth file spans several blocks, each with a different length: f010 has three blocks
    // and 10 bytes. The blocked f030 and f090 are both among these larger ones.
    sent[name] = make_bytes(i % 10 ? 16384 : 3 * kTransferBlockSize + i, i);
    put_local("many/" + name, sent[name]);
  }
  const std::string top = "20260101-120000.123-many";
  for (const char* blocked : {"f030", "f090"})
    sh(fmt::format("install -d -o {0} {1}/{2}/{3} && echo kept > {1}/{2}/{3}/old.txt", kTestUser, pastes_.string(),
                   top, blocked));
  sh(fmt::format("chown -R {} {}", kTestUser, (account_home() / ".corvella").string()));
  // Folder listings have no promised order, so the expected name is taken from a listing made with
  // the same paths and stamp as the upload. The loop keeps whichever blocked file comes later.
  auto listing = list_dropped_items({(local_ / "many").string()}, "20260101-120000.123");
  ASSERT_TRUE(listing.has_value()) << listing.error();
  std::string last_blocked;
  for (const auto& f : listing->files)
    if (f.relative == top + "/f030" || f.relative == top + "/f090") last_blocked = f.relative;

  auto answer = rt_.run(upload_dropped(deps_, request({(local_ / "many").string()})));
  ASSERT_TRUE(answer.has_value()) << answer.error();
  const auto& reply = answer->as_object();
  EXPECT_EQ(reply.at("uploaded").to_number<int>(), 118);
  EXPECT_EQ(reply.at("failed").to_number<int>(), 2);
  EXPECT_THAT(std::string(reply.at("lastErr").as_string()), StartsWith("create " + last_blocked + ": "));
  for (const auto& [name, content] : sent) {
    // The blocked names must still be folders holding their old file; echo added the line feed.
    if (name == "f030" || name == "f090") {
      EXPECT_EQ(read_text(pastes_ / top / name / "old.txt"), "kept\n");
      continue;
    }
    EXPECT_EQ(read_text(pastes_ / top / name), content) << name;
  }
  const auto events = progress();
  ASSERT_FALSE(events.empty());
  // Each report must exceed the one before, starting above 0. Gaps are allowed, but a repeat or a
  // step back fails, even when files finish out of order. The last report, 120, is 118 uploaded
  // plus 2 failed.
  std::int64_t before = 0;
  for (const auto& e : events) {
    EXPECT_GT(e.at("done").to_number<std::int64_t>(), before);
    EXPECT_EQ(e.at("total").to_number<int>(), 120);
    before = e.at("done").to_number<std::int64_t>();
  }
  EXPECT_EQ(events.back(), json::parse(R"({"done":120,"total":120})").as_object());
}

}  // namespace
}  // namespace corvella::ssh
