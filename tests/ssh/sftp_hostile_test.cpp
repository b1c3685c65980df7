// The SFTP client and the browser's commands against a hostile server
// (hostile_sftp_server.py behind an sshd of its own): names that a C string
// cuts short or that are paths, replies whose framing lies, a handle too
// long to be one, and a status text of a megabyte. Nothing local is
// overwritten, and a broken stream ends the session at once.

#include "panes/fake_sink.hpp"
#include "ssh/scripted_sftp.hpp"
#include "ssh/sftp_commands.hpp"
#include "ssh/sftp_fixture.hpp"

#include <boost/json/parse.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace corvella::ssh {
namespace {

using namespace testing;
using panes::testing::FakeSink;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace json = boost::json;

using namespace std::string_literals;

class HostileSftpTest : public SftpTest {
 protected:
  void SetUp() override {
    SftpTest::SetUp();
    trust(hostile_.sshd());
    deps_.dial = options_;
    deps_.server_params = [this](std::string_view) -> std::expected<config::ConnectParams, std::string> {
      return params_for(hostile_.sshd());
    };
    deps_.transfer.events = &sink_;
    deps_.transfer.blocking = rt_.executor();
    deps_.settings.reply_limit = corvella::testing::kPatience;
    local_ = make_temp_dir("sftphostile");
  }
  void TearDown() override {
    rt_.stop();
    std::error_code ec;
    fs::remove_all(local_, ec);
    SftpTest::TearDown();
  }

  // A browser session on the server behaving as `behaviour`.
  std::string connect_as(const std::string& behaviour) {
    hostile_.behave({{"behaviour", behaviour}});
    auto answer = rt_.run(sftp_connect(deps_, manager_, "hostile"));
    EXPECT_TRUE(answer.has_value()) << (answer ? "" : answer.error());
    return answer ? std::string(answer->as_object().at("id").as_string()) : std::string();
  }
  SharedSftp session_as(const std::string& behaviour, SftpSettings settings) {
    hostile_.behave({{"behaviour", behaviour}});
    connection_ = connect(hostile_.sshd());
    return open_sftp(connection_, settings);
  }
  Done download(const std::string& id, const std::string& remote, const std::string& local) {
    return rt_.run(sftp_download(deps_, manager_, id, remote, local));
  }
  // The error texts of the "sftp-file-done" events after the first `skip` events.
  std::vector<std::string> file_errors(std::size_t skip = 0) const {
    std::vector<std::string> out;
    const auto events = sink_.events();
    for (std::size_t k = skip; k < events.size(); ++k)
      if (const auto& e = events[k]; e.name == "sftp-file-done") out.emplace_back(json::parse(e.payload).at("error").as_string());
    return out;
  }

  ScriptedSftp hostile_{"hostile_sftp_server.py"};
  FakeSink sink_;
  SftpDeps deps_;
  SftpManager manager_;
  SharedConnection connection_;
  fs::path local_;
};

TEST_F(HostileSftpTest, ANameWithANulNeverReachesALocalFile) {
  write_text(local_ / ".bashrc", "mine");
  const std::string id = connect_as("nul_name");
  const std::string name = ".bashrc\0.txt"s;
  auto done = download(id, "/srv/dir/" + name, (local_ / name).string());
  ASSERT_FALSE(done.has_value());
  EXPECT_THAT(done.error(), HasSubstr("NUL"));
  EXPECT_EQ(read_text(local_ / ".bashrc"), "mine");
  EXPECT_FALSE(fs::exists(local_ / ".bashrc.kxpart"));
}

// Every command refuses a path holding NUL before it reaches either side:
// the server's C code, like ours, would cut it short and act on another file.
TEST_F(HostileSftpTest, EveryCommandRefusesANulInItsPaths) {
  write_text(local_ / "x", "mine");
  const std::string id = connect_as("nul_name");
  const std::string local = (local_ / "x\0y"s).string();
  const std::string remote = "/srv/dir/x\0y"s;
  const auto log_before = hostile_.requests().size();
  struct Case {
    const char* name;
    std::string error;  // the command's error text
    std::string text;
  };
  const auto error_of = [](const auto& r) { return r ? std::string("done") : std::string(r.error()); };
  const Case cases[] = {
      {"list", error_of(rt_.run(sftp_list(deps_, manager_, id, remote))), "path holds a NUL byte"},
      {"mkdir", error_of(rt_.run(sftp_mkdir(deps_, manager_, id, remote))), "path holds a NUL byte"},
      {"rename from", error_of(rt_.run(sftp_rename(deps_, manager_, id, remote, "/srv/dir/y"))),
       "from holds a NUL byte"},
      {"rename to", error_of(rt_.run(sftp_rename(deps_, manager_, id, "/srv/dir/y", remote))), "to holds a NUL byte"},
      {"remove", error_of(rt_.run(sftp_remove(deps_, manager_, id, remote, false))), "path holds a NUL byte"},
      {"upload local", error_of(rt_.run(sftp_upload(deps_, manager_, id, local, "/srv/dir/y"))),
       "local path holds a NUL byte"},
      {"upload remote", error_of(rt_.run(sftp_upload(deps_, manager_, id, (local_ / "x").string(), remote))),
       "remote path holds a NUL byte"},
      {"download remote", error_of(download(id, remote, (local_ / "y").string())), "remote path holds a NUL byte"},
      {"download local", error_of(download(id, "/srv/dir/y", local)), "local path holds a NUL byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error, c.text);
  }
  EXPECT_EQ(hostile_.requests().size(), log_before);
  EXPECT_EQ(read_text(local_ / "x"), "mine");
  EXPECT_FALSE(fs::exists(local_ / "y"));
}

// A folder's listed names are joined onto the local folder only when each
// is one ordinary name; the others are reported, each with its reason, and
// never followed.
TEST_F(HostileSftpTest, AFolderDownloadJoinsOnlyOrdinaryNames) {
  struct Case {
    const char* behaviour;
    std::vector<std::string> files;  // what the local folder holds after
    std::string reason;
  };
  const Case cases[] = {
      {"nul_pair", {"x"}, "NUL"},
      {"slash_name", {"ok"}, "\"/\""},
      {"dot_names", {"ok"}, "\".\" or \"..\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.behaviour);
    const fs::path target = local_ / c.behaviour;
    const std::size_t seen = sink_.events().size();
    const std::string id = connect_as(c.behaviour);
    auto done = download(id, "/srv/dir", target.string());
    ASSERT_FALSE(done.has_value());
    EXPECT_THAT(done.error(), HasSubstr(c.reason));
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(target)) found.push_back(e.path().filename().string());
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, c.files);
    for (const auto& f : c.files) EXPECT_EQ(read_text(target / f), "bytes of " + f);
    EXPECT_THAT(file_errors(seen), ::testing::Contains(HasSubstr(c.reason)));
    // Nothing was written beside the chosen folder either.
    EXPECT_FALSE(fs::exists(local_ / "ok"));
    EXPECT_FALSE(fs::exists(local_ / "evil"));
  }
}

// The folder's `a.kxpart` arrives first and is the file the person asked
// for: `a`, whose usual part has that name, gathers its data elsewhere.
TEST_F(HostileSftpTest, AFileNamedLikeTheNextFilesPartStaysWhole) {
  const std::string id = connect_as("part_first");
  const fs::path target = local_ / "copy";
  auto done = download(id, "/srv/dir", target.string());
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_EQ(read_text(target / "a.kxpart"), "bytes of a.kxpart");
  EXPECT_EQ(read_text(target / "a"), "bytes of a");
  EXPECT_EQ(std::distance(fs::directory_iterator(target), fs::directory_iterator()), 2);
}

// A listing leaves out only the folder's own "." and "..", which are
// folders; any other name is listed as the server gave it, so the page can
// show it as one it never follows.
TEST_F(HostileSftpTest, AListingLeavesOutOnlyTheFoldersOwnDotEntries) {
  struct Case {
    const char* behaviour;
    std::vector<std::string> names;  // as listed, in the listing's order
  };
  const Case cases[] = {
      {"dot_names", {".", "..", "ok"}},
      {"slash_name", {"ok", "sub/evil"}},
      {"nul_pair", {"x", "x\0y"s}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.behaviour);
    const std::string id = connect_as(c.behaviour);
    auto listed = rt_.run(sftp_list(deps_, manager_, id, "/srv/dir"));
    ASSERT_TRUE(listed.has_value()) << listed.error();
    std::vector<std::string> names;
    for (const auto& e : listed->as_array()) {
      const auto& o = e.as_object();
      names.emplace_back(o.at("name").as_string());
      EXPECT_FALSE(o.at("isDir").as_bool()) << names.back();
    }
    EXPECT_EQ(names, c.names);
  }
}

// The first STAT's length promises 1000 bytes that never come: that request
// waits its limit, and then the session is over, so the next request fails
// at once with the same text instead of waiting out its own.
TEST_F(HostileSftpTest, AReplyThatStopsShortOfItsLengthEndsTheSession) {
  SftpSettings quick = patient();
  quick.reply_limit = std::chrono::seconds(5);
  auto s = session_as("lying_length", quick);
  ASSERT_TRUE(s);
  auto outcome = rt_.run([&]() -> boost::asio::awaitable<std::pair<std::string, std::string>> {
    auto first = co_await s->stat("/srv/dir");
    auto next = co_await s->stat("/srv/dir", Clock::now() + corvella::testing::kPatience);
    co_return std::pair(first ? "stat" : first.error().text, next ? "stat" : next.error().text);
  }());
  EXPECT_THAT(outcome.first, StartsWith("Bad message: "));
  EXPECT_EQ(outcome.second, outcome.first);
}

// A server that stops in the middle of a reply has stalled; its framing
// did not lie: the read ends as a time-out when the reply limit comes
// before the stall limit, and the download says so.
TEST_F(HostileSftpTest, AReplyStoppedHalfWayIsATimeOut) {
  deps_.settings.reply_limit = std::chrono::seconds(2);
  deps_.transfer.limits.stall = corvella::testing::kPatience;
  const std::string id = connect_as("stall_mid_read");
  const fs::path local = local_ / "f";
  auto done = download(id, "/srv/dir/f", local.string());
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error(), "read failed: Timeout");
  EXPECT_FALSE(fs::exists(local));
  EXPECT_TRUE(fs::is_empty(local_));
}

TEST_F(HostileSftpTest, AHandleLongerThan256BytesEndsTheSession) {
  auto s = session_as("huge_handle", patient());
  ASSERT_TRUE(s);
  auto outcome = rt_.run([&]() -> boost::asio::awaitable<std::pair<std::string, std::string>> {
    auto f = co_await s->open_file("/srv/dir/f", sftp::kOpenWrite | sftp::kOpenCreate);
    auto next = co_await s->stat("/srv/dir");
    co_return std::pair(f ? "opened" : f.error().text, next ? "stat" : next.error().text);
  }());
  EXPECT_EQ(outcome.first, "Bad message: handle longer than 256 bytes");
  EXPECT_EQ(outcome.second, outcome.first);
}

TEST_F(HostileSftpTest, AServersStatusTextIsCutToOneKibibyte) {
  const std::string id = connect_as("huge_status");
  auto done = download(id, "/srv/dir/f", (local_ / "f").string());
  ASSERT_FALSE(done.has_value());
  const auto xs = [](const std::string& s) { return std::count(s.begin(), s.end(), 'x'); };
  EXPECT_THAT(done.error(), HasSubstr("Failure: xxxx"));
  EXPECT_LE(xs(done.error()), 1024);
  const auto errors = file_errors();
  ASSERT_FALSE(errors.empty());
  for (const auto& e : errors) EXPECT_LE(xs(e), 1024);
}

}  // namespace
}  // namespace corvella::ssh
