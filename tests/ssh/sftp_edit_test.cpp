// Editing a remote file in place, against sshd with OpenSSH's sftp-server:
// the copy sits in a private folder of its own, a save goes back to the
// server keeping the file's permission bits, the watcher ends with the
// session and removes its folder, and a failed open leaves nothing behind.

#include "ssh/sftp_edit.hpp"
#include "panes/fake_sink.hpp"
#include "ssh/sftp_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/json/parse.hpp>

#include <sys/stat.h>

#include <mutex>

namespace corvella::ssh {
namespace {

using namespace testing;
using corvella::testing::eventually;
using panes::testing::FakeSink;
using ::testing::HasSubstr;
namespace json = boost::json;

// The edit code reaches its surroundings through the deps and options filled here, so each test
// steers it by flags and reads the results from the sink, the disk and the recorded paths.
class SftpEditTest : public SftpTest {
 protected:
  void SetUp() override {
    SftpTest::SetUp();
    deps_.dial = options_;
    // The name is ignored: "srv" in connect(), like any other, leads to this test's own sshd.
    deps_.server_params = [this](std::string_view) -> std::expected<config::ConnectParams, std::string> {
      return params_for(server_);
    };
    deps_.transfer.events = &sink_;
    deps_.transfer.blocking = rt_.executor();
    deps_.settings.reply_limit = corvella::testing::kPatience;
    temp_ = make_temp_dir("edittemp");
    options_edit_.root = temp_ / "corvella-edit";
    options_edit_.poll = std::chrono::milliseconds(50);
    options_edit_.settle = std::chrono::milliseconds(10);
    // Stands in for starting a program. The path is recorded before a refusal is considered, so an
    // empty opened_ means this was never called.
    options_edit_.open = [this](const fs::path& p) -> std::expected<void, std::string> {
      std::lock_guard lock(mu_);
      opened_.push_back(p);
      if (refuse_open_) return std::unexpected(std::string("no program for this file"));
      // The save finishes before the callback returns, so it precedes whatever the edit code does
      // after a successful start.
      if (save_at_once_) save(p, "saved at once\n");
      return {};
    };
  }
  void TearDown() override {
    // Order matters: the session goes first, the runtime keeps running while the watcher clears
    // its folder, and only then is it stopped. Stopped earlier, it could no longer carry out that
    // cleanup.
    manager_.remove(id_);
    // The watcher ends at its next check once the session is gone.
    eventually([this] { return !fs::exists(options_edit_.root) || fs::is_empty(options_edit_.root); });
    // The callbacks capture this fixture, so the runtime must stop before its members are
    // destroyed.
    rt_.stop();
    std::error_code ec;
    fs::remove_all(temp_, ec);
    SftpTest::TearDown();
  }

  // ASSERT_TRUE needs a function returning void, so the session id is handed on through id_.
  void connect() {
    auto answer = rt_.run(sftp_connect(deps_, manager_, "srv"));
    ASSERT_TRUE(answer.has_value()) << answer.error();
    id_ = std::string(answer->as_object().at("id").as_string());
  }
  Answer open(const std::string& remote) {
    return rt_.run(sftp_edit_open(deps_, options_edit_, manager_, id_, remote));
  }
  std::vector<json::object> events_named(std::string_view name) const {
    std::vector<json::object> out;
    for (const auto& e : sink_.events())
      if (e.name == name) out.push_back(json::parse(e.payload).as_object());
    return out;
  }

  // What an editor's save leaves: new content and a later modification time.
  static void save(const fs::path& local, const std::string& text) {
    write_text(local, text);
    // A write soon after the copy was made could carry the same timestamp; five seconds on top
    // makes the change visible by time alone.
    fs::last_write_time(local, fs::last_write_time(local) + std::chrono::seconds(5));
  }

  SftpDeps deps_;
  SftpManager manager_;
  FakeSink sink_;
  EditOptions options_edit_;
  fs::path temp_;
  std::string id_;
  // Guards opened_, which the callback fills. Set the two flags below before calling open().
  std::mutex mu_;
  std::vector<fs::path> opened_;
  bool refuse_open_ = false;
  bool save_at_once_ = false;
};

TEST_F(SftpEditTest, ASavedCopyGoesBackKeepingThePermissionBitsAndTheFolderGoesWithTheSession) {
  const std::string remote = put("notes.txt", "one\n");
  ::chmod(remote.c_str(), 0640);
  connect();
  auto answer = open(remote);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  const fs::path local(std::string(answer->as_string()));
  EXPECT_EQ(local.filename(), "notes.txt");
  EXPECT_EQ(read_text(local), "one\n");
  {
    std::lock_guard lock(mu_);
    EXPECT_EQ(opened_, std::vector<fs::path>{local});
  }
  struct stat st {};
  // lstat examines the entry itself, so a symlink to a private folder would not pass for one.
  ASSERT_EQ(::lstat(options_edit_.root.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::lstat(local.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  save(local, "one\ntwo\n");
  // The remote file is read only after this event, which is expected once the new content is in
  // place.
  ASSERT_TRUE(eventually([&] { return !events_named("sftp-edit-uploaded").empty(); }));
  EXPECT_EQ(events_named("sftp-edit-uploaded").front(),
            json::parse(fmt::format(R"({{"name":"{}","error":""}})", remote)).as_object());
  EXPECT_EQ(read_text(remote), "one\ntwo\n");
  ASSERT_EQ(::stat(remote.c_str(), &st), 0);
  // A newly created file would typically get 0644 under umask 022, so 0640 shows the bits were
  // carried over.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_FALSE(fs::exists(remote + ".kxpart"));
  EXPECT_TRUE(events_named("sftp-edit-error").empty());

  manager_.remove(id_);
  EXPECT_TRUE(eventually([&] { return !fs::exists(local.parent_path()); }));
}

// A program that saves before the watcher's first look (a script, a quick
// editor) still has its save uploaded.
TEST_F(SftpEditTest, ASaveMadeAsTheEditorStartsIsUploaded) {
  const std::string remote = put("quick.txt", "before\n");
  save_at_once_ = true;
  connect();
  auto answer = open(remote);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  ASSERT_TRUE(eventually([&] { return !events_named("sftp-edit-uploaded").empty(); }));
  EXPECT_EQ(read_text(remote), "saved at once\n");
}

TEST_F(SftpEditTest, AFailedOpenLeavesNoCopyBehind) {
  const std::string remote = put("a.txt", "a");
  connect();
  struct Case {
    std::string path;
    bool refuse;
    std::string error;
  };
  // The first case fails late, when the callback already has a local path; the second fails at the
  // server, with the callback willing, so its error can't come from there.
  for (const Case& c : {Case{remote, true, "no program for this file"},
                        Case{(files_ / "missing.txt").string(), false, "open remote: "}}) {
    refuse_open_ = c.refuse;
    auto answer = open(c.path);
    ASSERT_FALSE(answer.has_value()) << c.path;
    EXPECT_THAT(answer.error(), HasSubstr(c.error));
    // is_empty throws on a missing path, so the root itself must outlast the failure.
    EXPECT_TRUE(fs::is_empty(options_edit_.root)) << c.path;
  }
}

TEST_F(SftpEditTest, AnEditRootThatIsNotPrivateIsRefused) {
  // The umask trims the mode at creation, 0777 to 0755 under 022, hence the separate chmod.
  fs::create_directories(options_edit_.root);
  ::chmod(options_edit_.root.c_str(), 0777);
  const std::string remote = put("a.txt", "a");
  connect();
  auto answer = open(remote);
  ASSERT_FALSE(answer.has_value());
  EXPECT_TRUE(fs::is_empty(options_edit_.root));
  std::lock_guard lock(mu_);
  // The refusal must come before any program is started, not just end in an error.
  EXPECT_TRUE(opened_.empty());
}

}  // namespace
}  // namespace corvella::ssh
