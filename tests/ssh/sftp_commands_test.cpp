// The SFTP browser's commands against sshd with OpenSSH's sftp-server,
// with a recording event sink: sessions, listings and their texts, uploads
// that never leave a partial target, cancelling, stalls, disconnecting in
// the middle, folder transfers, and a pane's shell on a connection that a
// large download borrows.

#include "common/base64.hpp"
#include "panes/fake_sink.hpp"
#include "panes/panes.hpp"
#include "ssh/live_connections.hpp"
#include "ssh/sftp_commands.hpp"
#include "ssh/sftp_edit.hpp"
#include "ssh/sftp_fixture.hpp"
#include "ssh/ssh_pane.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <functional>
#include <future>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>

namespace corvella::ssh {
namespace {

using namespace testing;
using panes::testing::FakeSink;
using panes::testing::SentEvent;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace json = boost::json;

json::object payload(const SentEvent& e) { return json::parse(e.payload).as_object(); }

std::vector<json::object> events_named(const std::vector<SentEvent>& events, std::string_view name) {
  std::vector<json::object> out;
  for (const auto& e : events)
    if (e.name == name) out.push_back(payload(e));
  return out;
}

class SftpCommandsTest : public SftpTest {
 protected:
  void SetUp() override {
    SftpTest::SetUp();
    deps_.dial = options_;
    deps_.server_params = [this](std::string_view id) -> std::expected<config::ConnectParams, std::string> {
      if (id == "srv") return params_for(server_);
      return std::unexpected(std::string("server not found"));
    };
    deps_.transfer.events = &sink_;
    deps_.transfer.blocking = rt_.executor();
    // A busy disk may hold a file sync longer than the usual reply limit.
    deps_.settings.reply_limit = corvella::testing::kPatience;
    local_ = make_temp_dir("sftplocal");
  }
  void TearDown() override {
    sink_.on_event = nullptr;
    for (const auto& own : server_.processes_named("sftp-server")) own.signal(SIGCONT);
    rt_.stop();
    std::error_code ec;
    fs::remove_all(local_, ec);
    SftpTest::TearDown();
  }

  std::string connect_session() {
    auto answer = rt_.run(sftp_connect(deps_, manager_, "srv"));
    EXPECT_TRUE(answer.has_value()) << (answer ? "" : answer.error());
    return answer ? std::string(answer->as_object().at("id").as_string()) : std::string();
  }
  Done upload(const std::string& id, const std::string& local, const std::string& remote) {
    return rt_.run(sftp_upload(deps_, manager_, id, local, remote));
  }
  Done download(const std::string& id, const std::string& remote, const std::string& local) {
    return rt_.run(sftp_download(deps_, manager_, id, remote, local));
  }
  // Raises the session's cancel flag at the first progress event of `name`
  // that has moved data (progress events come with every block here).
  void cancel_once_moving(const std::string& id, const std::string& name) {
    deps_.transfer.limits.progress_interval = std::chrono::milliseconds(0);
    sink_.on_event = [this, id, name](const SentEvent& e) {
      if (e.name != "sftp-progress") return;
      auto p = payload(e);
      if (p.at("name").as_string() == name && p.at("done").to_number<std::uint64_t>() > 0) manager_.set_cancel(id, true);
    };
  }

  // Stops the server's sftp process at the first progress event that has
  // moved data, so the transfer stalls in the middle (TearDown lets it go).
  void stop_server_once_moving() {
    deps_.transfer.limits.progress_interval = std::chrono::milliseconds(0);
    sink_.on_event = [this](const SentEvent& e) {
      if (e.name == "sftp-progress" && payload(e).at("done").to_number<std::uint64_t>() > 0)
        for (const auto& own : server_.processes_named("sftp-server")) own.signal(SIGSTOP);
    };
  }

  SftpDeps deps_;
  SftpManager manager_;
  FakeSink sink_;
  fs::path local_;
};

TEST_F(SftpCommandsTest, ConnectAnswersIdAndHomeAndUnknownServersFail) {
  auto answer = rt_.run(sftp_connect(deps_, manager_, "srv"));
  ASSERT_TRUE(answer.has_value()) << answer.error();
  const auto& o = answer->as_object();
  EXPECT_EQ(o.begin()->key(), "id");
  EXPECT_EQ(o.at("id").as_string().size(), 36u);
  EXPECT_EQ(o.at("home").as_string(), fmt::format("/home/{}", kTestUser));
  auto second = rt_.run(sftp_connect(deps_, manager_, "srv"));
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(second->as_object().at("id"), o.at("id"));
  EXPECT_EQ(manager_.size(), 2u);

  auto unknown = rt_.run(sftp_connect(deps_, manager_, "nope"));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), "server not found");
  EXPECT_EQ(manager_.size(), 2u);
}

TEST_F(SftpCommandsTest, ConnectToAServerWithoutSftpLeavesNothing) {
  Sshd bare(SshdOptions{.sftp_subsystem = ""});
  trust(bare);
  deps_.server_params = [&](std::string_view) -> std::expected<config::ConnectParams, std::string> {
    return params_for(bare);
  };
  auto answer = rt_.run(sftp_connect(deps_, manager_, "srv"));
  ASSERT_FALSE(answer.has_value());
  EXPECT_THAT(answer.error(), StartsWith("sftp setup: request sftp failed: "));
  EXPECT_EQ(manager_.size(), 0u);
  corvella::testing::eventually([&] { return bare.connection_processes() == 0; });
  EXPECT_EQ(bare.connection_processes(), 0u);
}

TEST_F(SftpCommandsTest, ListSortsFoldersFirstAndBuildsPaths) {
  fs::create_directories(files_ / "list" / "b");
  fs::create_directories(files_ / "list" / "A");
  put("list/c", "ccc");
  put("list/B", "b");
  const std::string id = connect_session();
  const std::string dir = (files_ / "list").string();
  for (const std::string& path : {dir, dir + "/"}) {
    auto listed = rt_.run(sftp_list(deps_, manager_, id, path));
    ASSERT_TRUE(listed.has_value()) << listed.error();
    std::vector<std::string> names, paths;
    for (const auto& e : listed->as_array()) {
      names.emplace_back(e.at("name").as_string());
      paths.emplace_back(e.at("path").as_string());
    }
    EXPECT_THAT(names, ElementsAre("A", "b", "B", "c"));
    EXPECT_EQ(paths[3], dir + "/c");
    const auto& c = listed->as_array()[3].as_object();
    EXPECT_EQ(c.at("size").to_number<std::uint64_t>(), 3u);
    EXPECT_FALSE(c.at("isDir").as_bool());
    EXPECT_GT(c.at("mtime").to_number<std::uint64_t>(), 0u);
  }
  auto root = rt_.run(sftp_list(deps_, manager_, id, "/"));
  ASSERT_TRUE(root.has_value());
  bool saw_etc = false;
  for (const auto& e : root->as_array()) saw_etc |= e.at("path").as_string() == "/etc";
  EXPECT_TRUE(saw_etc);
}

TEST_F(SftpCommandsTest, BrowserCommandsLabelTheirFailures) {
  put("full/x", "x");
  const std::string id = connect_session();
  const std::string base = files_.string();
  EXPECT_TRUE(rt_.run(sftp_mkdir(deps_, manager_, id, base + "/new")).has_value());
  EXPECT_TRUE(fs::is_directory(files_ / "new"));
  struct Case {
    const char* what;
    Done result;
    std::string starts;
  };
  const Case cases[] = {
      {"mkdir existing", rt_.run(sftp_mkdir(deps_, manager_, id, base + "/new")), "mkdir: Failure: "},
      {"mkdir no parent", rt_.run(sftp_mkdir(deps_, manager_, id, base + "/a/b")), "mkdir: No such file: "},
      {"rmdir not empty", rt_.run(sftp_remove(deps_, manager_, id, base + "/full", true)), "rmdir: Failure: "},
      {"remove missing", rt_.run(sftp_remove(deps_, manager_, id, base + "/none", false)), "remove: No such file: "},
      {"rename missing", rt_.run(sftp_rename(deps_, manager_, id, base + "/none", base + "/x")),
       "rename: No such file: "},
      {"list missing", [&]() -> Done {
         auto r = rt_.run(sftp_list(deps_, manager_, id, base + "/none"));
         if (!r) return std::unexpected(r.error());
         return {};
       }(), "read_dir: No such file: "},
      {"unknown id", rt_.run(sftp_mkdir(deps_, manager_, "nope", base + "/y")), "no such sftp session"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result.has_value()) << c.what;
    EXPECT_THAT(c.result.error(), StartsWith(c.starts)) << c.what;
  }
  EXPECT_TRUE(fs::exists(files_ / "full" / "x"));
  EXPECT_TRUE(rt_.run(sftp_rename(deps_, manager_, id, base + "/new", base + "/renamed")).has_value());
  EXPECT_TRUE(rt_.run(sftp_remove(deps_, manager_, id, base + "/renamed", true)).has_value());

  manager_.remove(id);
  manager_.remove(id);
  auto gone = rt_.run(sftp_list(deps_, manager_, id, base));
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error(), "no such sftp session");
}

TEST_F(SftpCommandsTest, UploadReplacesTheTargetWholeAndKeepsItsPermissions) {
  const std::string old_content = make_bytes(64 << 20, 1);
  const std::string new_content = make_bytes(64 << 20, 2);
  const std::string target = put("target.bin", old_content);
  ::chmod(target.c_str(), 0600);
  const fs::path source = local_ / "source.bin";
  write_text(source, new_content);
  const std::string id = connect_session();

  // While the upload runs, the target reads as the old file or the new one.
  std::atomic<bool> running{true};
  std::atomic<int> partial{0};
  std::atomic<int> looks{0};
  std::thread watcher([&] {
    while (running) {
      const std::string now = read_text(target);
      if (now != old_content && now != new_content) ++partial;
      ++looks;
    }
  });
  // A loaded machine may start the watcher only after a short upload ended.
  EXPECT_TRUE(corvella::testing::eventually([&] { return looks.load() > 0; }));
  auto result = upload(id, source.string(), target);
  running = false;
  watcher.join();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_GT(looks.load(), 0);
  EXPECT_EQ(partial.load(), 0);
  EXPECT_TRUE(read_text(target) == new_content);
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(fs::exists(target + ".kxpart"));

  const auto progress = events_named(sink_.events(), "sftp-progress");
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress.front().at("done").to_number<std::uint64_t>(), 0u);
  EXPECT_EQ(progress.back().at("done").to_number<std::uint64_t>(), new_content.size());
  EXPECT_EQ(progress.back().at("total").to_number<std::uint64_t>(), new_content.size());
  const auto done = events_named(sink_.events(), "sftp-file-done");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(json::serialize(done[0]),
            fmt::format(R"({{"id":"{}","name":"target.bin","dir":"up","size":{},"ok":true,"error":""}})", id,
                        new_content.size()));
}

TEST_F(SftpCommandsTest, CancelledUploadLeavesTheTargetAlone) {
  const std::string target = put("keep.bin", "old");
  write_text(local_ / "big.bin", make_bytes(64 << 20, 5));
  const std::string id = connect_session();
  cancel_once_moving(id, "keep.bin");
  auto result = upload(id, (local_ / "big.bin").string(), target);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "cancelled");
  EXPECT_EQ(read_text(target), "old");
  EXPECT_FALSE(fs::exists(target + ".kxpart"));
  const auto done = events_named(sink_.events(), "sftp-file-done");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].at("error").as_string(), "cancelled");

  // The next transfer lowers the flag again and runs.
  sink_.on_event = nullptr;
  write_text(local_ / "small.txt", "new");
  auto again = upload(id, (local_ / "small.txt").string(), target);
  EXPECT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(read_text(target), "new");
}

TEST_F(SftpCommandsTest, DownloadGoesPastALinkPlantedAtItsPartAndKeepsTheReplacedMode) {
  const std::string remote = put("fresh.txt", "fresh bytes");
  const fs::path victim = local_ / "victim.txt";
  write_text(victim, "precious");
  const fs::path chosen = local_ / "chosen.txt";
  write_text(chosen, "old");
  ::chmod(chosen.c_str(), 0600);
  fs::create_symlink(victim, chosen.string() + ".kxpart");
  const std::string id = connect_session();

  auto result = download(id, remote, chosen.string());
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(read_text(victim), "precious");
  EXPECT_EQ(read_text(chosen), "fresh bytes");
  EXPECT_FALSE(fs::is_symlink(chosen));
  EXPECT_EQ(fs::status(chosen).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// A file of the person's own that bears a part's name is theirs, not a
// leftover: the download gathers its data under another name.
TEST_F(SftpCommandsTest, DownloadLeavesAFileAtItsPartNameAlone) {
  put("notes", "remote notes");
  put("folder/notes", "remote folder notes");
  fs::create_directories(local_ / "single");
  fs::create_directories(local_ / "copy");
  const std::string id = connect_session();
  struct Case {
    const char* name;
    std::string remote;
    fs::path chosen;  // where the download is asked to go
    fs::path landed;  // where the file arrives
    std::string content;
  };
  const Case cases[] = {
      {"single file", (files_ / "notes").string(), local_ / "single/notes", local_ / "single/notes", "remote notes"},
      {"folder", (files_ / "folder").string(), local_ / "copy", local_ / "copy/notes", "remote folder notes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path own = c.landed.string() + ".kxpart";
    write_text(own, "my own notes");
    auto result = download(id, c.remote, c.chosen.string());
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(read_text(own), "my own notes");
    EXPECT_EQ(read_text(c.landed), c.content);
    // Nothing of the download is left beside the two.
    EXPECT_EQ(std::distance(fs::directory_iterator(c.landed.parent_path()), fs::directory_iterator()), 2);
  }
}

TEST_F(SftpCommandsTest, UploadNeverReusesAStalePartOfAnotherAccount) {
  const std::string target = put("private.txt", "old secret");
  ::chmod(target.c_str(), 0600);
  // Left by another account (this test's own, which is not the server's).
  const std::string stale = target + ".kxpart";
  write_text(stale, "planted");
  ::chmod(stale.c_str(), 0666);
  write_text(local_ / "new.txt", "new secret");
  const std::string id = connect_session();

  auto result = upload(id, (local_ / "new.txt").string(), target);
  struct stat folder {};
  ASSERT_EQ(::stat(files_.c_str(), &folder), 0);  // the server's account owns it
  struct stat st {};
  ASSERT_EQ(::lstat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, folder.st_uid);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(read_text(target), result ? "new secret" : "old secret");
}

// The same on the server: a file there that bears the part's name is left
// as it is, and the upload still lands.
TEST_F(SftpCommandsTest, UploadLeavesAFileAtItsPartNameAlone) {
  const std::string target = put("up/notes", "old notes");
  const std::string own = put("up/notes.kxpart", "MY NOTES ABOUT KXPART");
  write_text(local_ / "notes", "new notes");
  const std::string id = connect_session();

  auto result = upload(id, (local_ / "notes").string(), target);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(read_text(target), "new notes");
  EXPECT_EQ(read_text(own), "MY NOTES ABOUT KXPART");
  // Nothing of the upload is left beside the two.
  EXPECT_EQ(std::distance(fs::directory_iterator(files_ / "up"), fs::directory_iterator()), 2);
}

TEST_F(SftpCommandsTest, A250ByteNameGoesBothWays) {
  const std::string name(250, 'n');
  const std::string remote = put(name, "long down");
  write_text(local_ / ("up-" + name.substr(3)), "long up");
  const std::string id = connect_session();

  auto down = download(id, remote, (local_ / name).string());
  ASSERT_TRUE(down.has_value()) << down.error();
  EXPECT_EQ(read_text(local_ / name), "long down");
  auto up = upload(id, (local_ / ("up-" + name.substr(3))).string(), (files_ / ("up-" + name.substr(3))).string());
  ASSERT_TRUE(up.has_value()) << up.error();
  EXPECT_EQ(read_text(files_ / ("up-" + name.substr(3))), "long up");
  // Nothing but the two files is left on either side.
  EXPECT_EQ(std::distance(fs::directory_iterator(local_), fs::directory_iterator()), 2);
  EXPECT_EQ(std::distance(fs::directory_iterator(files_), fs::directory_iterator()), 2);
}

TEST_F(SftpCommandsTest, StoppedServerMakesADownloadStall) {
  const std::string remote = put("slow.bin", make_bytes(64 << 20, 9));
  deps_.transfer.limits.stall = std::chrono::milliseconds(1500);
  deps_.settings.reply_limit = std::chrono::minutes(5);
  const std::string id = connect_session();
  stop_server_once_moving();
  const std::string local = (local_ / "slow.bin").string();
  auto result = download(id, remote, local);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "read stalled \u2014 connection lost?");
  EXPECT_FALSE(fs::exists(local));
  EXPECT_FALSE(fs::exists(local + ".kxpart"));
}

// Every file below `root`, as paths relative to it, links not followed.
std::vector<std::string> files_below(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (!e.is_directory() || e.is_symlink()) out.push_back(fs::relative(e.path(), root).string());
  std::sort(out.begin(), out.end());
  return out;
}

// A server stopped in the middle of a reply has stalled; nothing it sent
// was malformed. The reply limit ends the read before the stall limit does.
TEST_F(SftpCommandsTest, AServerStoppedInTheMiddleOfAReplyReadsAsATimeOut) {
  const std::string remote = put("slow.bin", make_bytes(64 << 20, 9));
  deps_.transfer.limits.stall = corvella::testing::kPatience;
  deps_.settings.reply_limit = std::chrono::seconds(2);
  const std::string id = connect_session();
  stop_server_once_moving();
  const std::string local = (local_ / "slow.bin").string();
  auto result = download(id, remote, local);
  sink_.on_event = nullptr;
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "read failed: Timeout");
  EXPECT_FALSE(fs::exists(local));
  EXPECT_FALSE(fs::exists(local + ".kxpart"));
}

// One entry of each kind that is neither a file, a folder nor a link, made
// in `folder`, by name with what it is. A device is made only where this
// system lets it be made; /dev/null's numbers, so that reading it harms nothing.
std::map<std::string, std::string> make_special_entries(const fs::path& folder) {
  std::map<std::string, std::string> out;
  fs::create_directories(folder);
  if (::mkfifo((folder / "pipe").c_str(), 0644) == 0) out["pipe"] = "a FIFO";
  const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string where = (folder / "sock").string();
  if (sock >= 0 && where.size() < sizeof(addr.sun_path)) {
    std::memcpy(addr.sun_path, where.c_str(), where.size() + 1);
    if (::bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0) out["sock"] = "a socket";
  }
  if (sock >= 0) ::close(sock);
  if (::mknod((folder / "chr").c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0) out["chr"] = "a character device";
  return out;
}

// The listing says what each entry is; only a regular file is ever opened,
// by a folder download, a download of the entry alone or an edit, so a
// FIFO (whose open blocks the server's whole session) costs nothing and
// the session goes on listing.
TEST_F(SftpCommandsTest, EveryEntryThatIsNotAFileIsNamedAndNeverOpened) {
  put("mixed/a.txt", "first");
  put("mixed/z.txt", "last");
  const fs::path folder = files_ / "mixed";
  const auto specials = make_special_entries(folder);
  ASSERT_TRUE(specials.contains("pipe") && specials.contains("sock"));
  sh(fmt::format("chown -R {} {}", kTestUser, files_.string()));
  const auto unstick = [&] { let_fifo_readers_go(folder / "pipe"); };
  const auto skipped = [&](const std::string& name) {
    return fmt::format("{}: {}, not a regular file or folder \u2014 skipped", (folder / name).string(),
                       specials.at(name));
  };
  const std::string id = connect_session();

  auto listed = rt_.run(sftp_list(deps_, manager_, id, folder.string()));
  ASSERT_TRUE(listed.has_value()) << listed.error();
  std::map<std::string, json::object> rows;
  for (const auto& e : listed->as_array()) rows[std::string(e.at("name").as_string())] = e.as_object();
  for (const auto& [name, kind] : specials) {
    SCOPED_TRACE(name);
    EXPECT_EQ(rows[name].at("kind").as_string(), "special");
    EXPECT_EQ(rows[name].at("special").as_string(), kind);
  }
  EXPECT_EQ(rows["a.txt"].at("kind").as_string(), "file");
  EXPECT_FALSE(rows["a.txt"].contains("special"));

  const fs::path copy = local_ / "copy";
  auto whole = rt_.run_or_unstick(sftp_download(deps_, manager_, id, folder.string(), copy.string()), unstick);
  ASSERT_TRUE(whole.has_value()) << "the folder download hung on an entry";
  ASSERT_FALSE(whole->has_value());
  EXPECT_THAT(whole->error(), StartsWith(fmt::format("2 copied, {} skipped, 0 failed \u2014 skipped: ", specials.size())));
  EXPECT_THAT(files_below(copy), ElementsAre("a.txt", "z.txt"));
  EXPECT_EQ(read_text(copy / "a.txt"), "first");
  EXPECT_EQ(read_text(copy / "z.txt"), "last");
  std::map<std::string, std::string> named;
  for (const auto& d : events_named(sink_.events(), "sftp-file-done"))
    if (!d.at("ok").as_bool()) named[std::string(d.at("name").as_string())] = d.at("error").as_string();
  for (const auto& [name, kind] : specials) EXPECT_EQ(named[name], skipped(name)) << name;

  EditOptions edit;
  edit.root = local_ / "edit";
  edit.open = [](const fs::path& p) -> std::expected<void, std::string> {
    return std::unexpected("no editor for " + p.string());
  };
  for (const auto& [name, kind] : specials) {
    SCOPED_TRACE(name);
    const std::string remote = (folder / name).string();
    auto alone = rt_.run_or_unstick(sftp_download(deps_, manager_, id, remote, (local_ / name).string()), unstick);
    ASSERT_TRUE(alone.has_value()) << "the download hung on the entry";
    ASSERT_FALSE(alone->has_value());
    EXPECT_EQ(alone->error(), skipped(name));
    EXPECT_FALSE(fs::exists(fs::symlink_status(local_ / name)));
    auto edited = rt_.run_or_unstick(sftp_edit_open(deps_, edit, manager_, id, remote), unstick);
    ASSERT_TRUE(edited.has_value()) << "the edit hung on the entry";
    ASSERT_FALSE(edited->has_value());
    EXPECT_EQ(edited->error(), skipped(name));
  }
  auto again = rt_.run_or_unstick(sftp_list(deps_, manager_, id, folder.string()), unstick);
  ASSERT_TRUE(again.has_value()) << "the session hung";
  EXPECT_TRUE(again->has_value()) << again->error();
}

// A download writes nothing through a link on this PC, wherever below the
// chosen folder it stands: a link in a folder's place is named and left,
// one in a file's place is replaced by the file, and nothing lands in what
// a link points to.
TEST_F(SftpCommandsTest, ADownloadNeverWritesThroughALinkBelowTheChosenFolder) {
  put("proj/top.txt", "top");
  put("proj/data/x.csv", "x");
  put("proj/data/deep/y.csv", "y");
  struct Case {
    std::string link;     // below chosen/, to elsewhere/
    std::string remote;   // below the served folder
    std::string local;    // below chosen/
    std::string error;    // empty: the download succeeds
    std::vector<std::string> beside;  // below chosen/: what still arrives
  };
  const Case cases[] = {
      {"proj", "proj", "proj", "proj: a link, not followed", {}},
      {"proj/data", "proj", "proj", "1 copied, 1 skipped, 0 failed \u2014 skipped: ", {"proj/top.txt"}},
      {"proj/data/deep", "proj", "proj", "2 copied, 1 skipped, 0 failed \u2014 skipped: ",
       {"proj/top.txt", "proj/data/x.csv"}},
      {"proj/top.txt", "proj", "proj", "", {"proj/data/x.csv", "proj/data/deep/y.csv"}},
      {"proj/data/deep/y.csv", "proj", "proj", "", {"proj/top.txt", "proj/data/x.csv"}},
      {"single.txt", "proj/top.txt", "single.txt", "", {}},
  };
  const std::string id = connect_session();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    const fs::path root = make_temp_dir("sftplinks");
    const fs::path chosen = root / "chosen", elsewhere = root / "elsewhere";
    fs::create_directories((chosen / c.link).parent_path());
    fs::create_directories(elsewhere);
    fs::create_directory_symlink(elsewhere, chosen / c.link);
    auto result = download(id, (files_ / c.remote).string(), (chosen / c.local).string());
    if (c.error.empty()) {
      EXPECT_TRUE(result.has_value()) << result.error();
      EXPECT_FALSE(fs::is_symlink(chosen / c.link));
      EXPECT_TRUE(fs::is_regular_file(chosen / c.link));
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_THAT(result.error(), HasSubstr(c.error));
      EXPECT_THAT(result.error(), HasSubstr(fs::path(c.link).filename().string() + ": a link, not followed"));
      EXPECT_TRUE(fs::is_symlink(chosen / c.link));
    }
    for (const auto& b : c.beside) EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(chosen / b))) << b;
    EXPECT_TRUE(fs::is_empty(elsewhere));
    for (const auto& e : fs::recursive_directory_iterator(chosen))
      EXPECT_FALSE(e.path().string().ends_with(".kxpart")) << e.path();
    std::error_code ec;
    fs::remove_all(root, ec);
  }
}

// A folder swapped for a link while the run goes on (by anyone who can
// write its parent) is met where it stands: what is still to come for it
// is skipped naming the link, nothing lands in what it points to, and no
// part is left anywhere. The chosen folder itself is held from the start,
// so swapping it changes nothing: the run ends in the folder it began in.
TEST_F(SftpCommandsTest, AFolderSwappedForALinkMidRunTakesNothingThroughIt) {
  put("proj/sub/1.bin", make_bytes(8 << 20, 1));
  put("proj/sub/2.bin", make_bytes(8 << 20, 2));
  struct Case {
    std::string swapped;  // below the root: "chosen" or below it
    std::string error;    // empty: the run succeeds
  };
  const Case cases[] = {
      {"chosen", ""},
      {"chosen/proj", "1 copied, 1 skipped, 0 failed \u2014 skipped: create local failed: {}: a link, not followed"},
      {"chosen/proj/sub",
       "1 copied, 1 skipped, 0 failed \u2014 skipped: create local failed: {}: a link, not followed"},
  };
  const std::string id = connect_session();
  deps_.transfer.limits.progress_interval = std::chrono::milliseconds(0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.swapped);
    const fs::path root = make_temp_dir("sftpswap");
    const fs::path chosen = root / "chosen", elsewhere = root / "elsewhere", moved = root / "moved";
    fs::create_directories(chosen);
    fs::create_directories(elsewhere);
    bool swapped = false;
    sink_.on_event = [&](const SentEvent& e) {
      if (swapped || e.name != "sftp-progress" || payload(e).at("done").to_number<std::uint64_t>() == 0) return;
      swapped = true;
      fs::rename(root / c.swapped, moved);
      fs::create_directory_symlink(elsewhere, root / c.swapped);
    };
    auto result = download(id, (files_ / "proj").string(), (chosen / "proj").string());
    sink_.on_event = nullptr;
    ASSERT_TRUE(swapped);
    if (c.error.empty()) {
      EXPECT_TRUE(result.has_value()) << result.error();
      EXPECT_THAT(files_below(moved), ElementsAre("proj/sub/1.bin", "proj/sub/2.bin"));
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), fmt::format(fmt::runtime(c.error), (root / c.swapped).string()));
      // The file under way when the folder moved finished in that folder.
      EXPECT_THAT(files_below(moved), ::testing::SizeIs(1));
    }
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_TRUE(fs::is_symlink(root / c.swapped));
    for (const auto& e : fs::recursive_directory_iterator(root))
      EXPECT_FALSE(e.path().string().ends_with(".kxpart")) << e.path();
    std::error_code ec;
    fs::remove_all(root, ec);
  }
}

// An upload enters every folder on the server as a folder, never through a
// link, wherever below the uploaded folder the link stands: the folder the
// link holds is passed over and named once, the files beside it arrive,
// and nothing lands in what it points to. A link in a file's own place is
// replaced by the file.
TEST_F(SftpCommandsTest, AnUploadNeverWritesThroughALinkOnTheServer) {
  for (const char* f : {"proj/top.txt", "proj/data/x.csv", "proj/data/deep/y.csv"}) {
    fs::create_directories((local_ / f).parent_path());
    write_text(local_ / f, f);
  }
  struct Case {
    std::string link;  // below up/, to elsewhere/
    std::string error;  // "{}" the link's path; empty: the upload succeeds
    std::vector<std::string> arrived;  // below up/
  };
  const Case cases[] = {
      {"proj", "{}: a link on the server, not followed", {}},
      {"proj/data", "1 copied, 1 skipped, 0 failed \u2014 skipped: {}: a link on the server, not followed",
       {"proj/top.txt"}},
      {"proj/data/deep", "2 copied, 1 skipped, 0 failed \u2014 skipped: {}: a link on the server, not followed",
       {"proj/data/x.csv", "proj/top.txt"}},
      {"proj/top.txt", "", {"proj/data/deep/y.csv", "proj/data/x.csv", "proj/top.txt"}},
      {"proj/data/deep/y.csv", "", {"proj/data/deep/y.csv", "proj/data/x.csv", "proj/top.txt"}},
  };
  const std::string id = connect_session();
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    const fs::path up = files_ / fmt::format("up{}", n), elsewhere = files_ / fmt::format("elsewhere{}", n);
    ++n;
    fs::create_directories((up / c.link).parent_path());
    fs::create_directories(elsewhere);
    fs::create_directory_symlink(elsewhere, up / c.link);
    sh(fmt::format("chown -R {} {}", kTestUser, files_.string()));
    auto result = upload(id, (local_ / "proj").string(), (up / "proj").string());
    if (c.error.empty()) {
      EXPECT_TRUE(result.has_value()) << result.error();
      EXPECT_FALSE(fs::is_symlink(up / c.link));
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), fmt::format(fmt::runtime(c.error), (up / c.link).string()));
      EXPECT_TRUE(fs::is_symlink(up / c.link));
    }
    EXPECT_TRUE(fs::is_empty(elsewhere));
    std::vector<std::string> arrived;
    for (const auto& e : fs::recursive_directory_iterator(up))
      if (fs::is_regular_file(fs::symlink_status(e.path())))
        arrived.push_back(fs::relative(e.path(), up).string());
    std::sort(arrived.begin(), arrived.end());
    EXPECT_EQ(arrived, c.arrived);
    for (const auto& a : c.arrived) EXPECT_EQ(read_text(up / a), a) << a;
  }
}

// Entries turned into FIFOs after the listing, on either side, are checked
// again when opened: skipped and named, the run goes on with the rest and
// never waits on a FIFO, the counts are exact, and the session still works.
TEST_F(SftpCommandsTest, FilesTurnedIntoFifosAfterTheListingAreSkipped) {
  const std::vector<std::string> names = {"a.bin", "b.bin", "c.bin"};
  struct Case {
    const char* dir;  // "down" or "up"
  };
  const std::string id = connect_session();
  deps_.transfer.limits.progress_interval = std::chrono::milliseconds(0);
  for (const Case c : {Case{"down"}, Case{"up"}}) {
    SCOPED_TRACE(c.dir);
    const bool down = std::string_view(c.dir) == "down";
    const fs::path source = down ? files_ / "fifos" : local_ / "fifos";
    const fs::path target = down ? local_ / "copy" : files_ / "sent";
    for (std::size_t k = 0; k < names.size(); ++k)
      if (down) put("fifos/" + names[k], make_bytes(8 << 20, static_cast<int>(k)));
      else {
        fs::create_directories(source);
        write_text(source / names[k], make_bytes(8 << 20, static_cast<int>(k)));
      }
    std::string first;
    sink_.on_event = [&](const SentEvent& e) {
      if (!first.empty() || e.name != "sftp-progress" || payload(e).at("done").to_number<std::uint64_t>() == 0) return;
      first = payload(e).at("name").as_string();
      for (const auto& other : names)
        if (other != first) {
          fs::remove(source / other);
          ASSERT_EQ(::mkfifo((source / other).c_str(), 0644), 0);
        }
    };
    const auto unstick = [&] {
      for (const auto& other : names) let_fifo_readers_go(source / other);
    };
    auto run = down ? sftp_download(deps_, manager_, id, source.string(), target.string())
                    : sftp_upload(deps_, manager_, id, source.string(), target.string());
    auto result = rt_.run_or_unstick(std::move(run), unstick);
    sink_.on_event = nullptr;
    ASSERT_TRUE(result.has_value()) << "the run hung on a FIFO";
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(result->has_value());
    EXPECT_THAT(result->error(), StartsWith("1 copied, 2 skipped, 0 failed \u2014 skipped: "));
    for (const auto& other : names)
      if (other != first) {
        EXPECT_THAT(result->error(), HasSubstr((source / other).string() + ": ")) << other;
      }
    EXPECT_THAT(files_below(target), ElementsAre(first));
    auto again = rt_.run_or_unstick(sftp_list(deps_, manager_, id, files_.string()), unstick);
    ASSERT_TRUE(again.has_value()) << "the session hung";
    EXPECT_TRUE(again->has_value()) << again->error();
  }
}

TEST_F(SftpCommandsTest, DisconnectDuringAnUploadLetsItFinish) {
  write_text(local_ / "big.bin", make_bytes(64 << 20, 11));
  const std::string target = (files_ / "big.bin").string();
  const std::string id = connect_session();
  deps_.transfer.limits.progress_interval = std::chrono::milliseconds(0);
  sink_.on_event = [this, id](const SentEvent& e) {
    if (e.name == "sftp-progress" && payload(e).at("done").to_number<std::uint64_t>() > 0) manager_.remove(id);
  };
  auto result = upload(id, (local_ / "big.bin").string(), target);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(fs::file_size(target), 64u << 20);
  EXPECT_EQ(manager_.size(), 0u);
  // The last holder has let go: the server's side of the connection ends.
  corvella::testing::eventually([&] { return server_.connection_processes() == 0; });
  EXPECT_EQ(server_.connection_processes(), 0u);
}

TEST_F(SftpCommandsTest, FolderUploadGoesOnAfterAFailureAndCountsIt) {
  for (const char* f : {"tree/a1", "tree/a2", "tree/B/b1", "tree/C/c1"}) {
    fs::create_directories((local_ / f).parent_path());
    write_text(local_ / f, f);
  }
  fs::create_directories(local_ / "tree" / "empty");
  const std::string remote = (files_ / "up").string();
  // A folder where a2 should land: its finishing rename is refused.
  fs::create_directories(files_ / "up" / "a2");
  sh(fmt::format("chown -R {} {}", kTestUser, files_.string()));
  const std::string id = connect_session();
  auto result = upload(id, (local_ / "tree").string(), remote + "//");
  ASSERT_FALSE(result.has_value());
  EXPECT_THAT(result.error(), StartsWith("3 copied, 0 skipped, 1 failed \u2014 failed: finalize (rename): "));
  EXPECT_EQ(read_text(files_ / "up/a1"), "tree/a1");
  EXPECT_EQ(read_text(files_ / "up/B/b1"), "tree/B/b1");
  EXPECT_EQ(read_text(files_ / "up/C/c1"), "tree/C/c1");
  EXPECT_FALSE(fs::exists(files_ / "up/empty"));

  const auto done = events_named(sink_.events(), "sftp-file-done");
  ASSERT_EQ(done.size(), 4u);
  std::vector<std::string> order;
  for (const auto& d : done) order.emplace_back(d.at("name").as_string());
  // The root's files first, then each subfolder's.
  EXPECT_THAT(std::vector<std::string>(order.begin(), order.begin() + 2), ::testing::UnorderedElementsAre("a1", "a2"));
  for (const auto& d : done) EXPECT_EQ(d.at("ok").as_bool(), d.at("name").as_string() != "a2");
  const auto progress = events_named(sink_.events(), "sftp-progress");
  for (const auto& p : progress) EXPECT_EQ(p.at("count").to_number<std::uint64_t>(), 4u);
}

// A FIFO is never opened: its open would wait for a writer that may never
// come, and no Cancel reaches a thread stuck there. Chosen or inside a
// chosen folder, it is named in the answer and the rest goes on.
TEST_F(SftpCommandsTest, AnUploadSkipsAndNamesAFifo) {
  fs::create_directories(local_ / "tree");
  write_text(local_ / "tree/plain.txt", "plain");
  const fs::path inner = local_ / "tree/pipe";
  const fs::path alone = local_ / "alone";
  ASSERT_EQ(::mkfifo(inner.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(alone.c_str(), 0600), 0);
  const std::string id = connect_session();
  struct Case {
    fs::path chosen;
    std::string remote;
    std::string error;
    const char* named;  // in its "sftp-file-done"
  };
  const std::string skipped = ": a FIFO, not a regular file or folder \u2014 skipped";
  const Case cases[] = {
      {alone, (files_ / "alone").string(), alone.string() + skipped, "alone"},
      {local_ / "tree", (files_ / "tree").string(),
       "1 copied, 1 skipped, 0 failed \u2014 skipped: " + inner.string() + skipped, "pipe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chosen.string());
    const std::size_t seen = sink_.events().size();
    auto result = rt_.run_or_unstick(sftp_upload(deps_, manager_, id, c.chosen.string(), c.remote), [&] {
      let_fifo_readers_go(inner);
      let_fifo_readers_go(alone);
    });
    ASSERT_TRUE(result.has_value()) << "the upload hung on the FIFO";
    ASSERT_FALSE(result->has_value());
    EXPECT_EQ(result->error(), c.error);
    std::vector<json::object> done;
    const auto events = sink_.events();
    for (std::size_t k = seen; k < events.size(); ++k)
      if (events[k].name == "sftp-file-done") done.push_back(payload(events[k]));
    const auto pipe = std::find_if(done.begin(), done.end(),
                                   [&](const json::object& d) { return d.at("name").as_string() == c.named; });
    ASSERT_NE(pipe, done.end());
    EXPECT_EQ(pipe->at("error").as_string(), c.error.substr(c.error.find(local_.string())));
  }
  EXPECT_FALSE(fs::exists(files_ / "alone"));
  EXPECT_FALSE(fs::exists(files_ / "tree/pipe"));
  EXPECT_EQ(read_text(files_ / "tree/plain.txt"), "plain");
}

TEST_F(SftpCommandsTest, FolderDownloadMakesEveryFolderAndCountsFailures) {
  put("down/one.txt", "1");
  put("down/two.txt", "2");
  put("down/sub/three.txt", "3");
  fs::create_directories(files_ / "down" / "empty");
  ::chmod((files_ / "down/two.txt").c_str(), 0);
  sh(fmt::format("chown -R {} {}", kTestUser, files_.string()));
  const std::string id = connect_session();
  const fs::path target = local_ / "copy";
  auto result = download(id, (files_ / "down").string() + "/", target.string());
  ASSERT_FALSE(result.has_value());
  EXPECT_THAT(result.error(), StartsWith("2 copied, 0 skipped, 1 failed \u2014 failed: open remote: Permission denied"));
  EXPECT_EQ(read_text(target / "one.txt"), "1");
  EXPECT_EQ(read_text(target / "sub/three.txt"), "3");
  EXPECT_TRUE(fs::is_directory(target / "empty"));
  EXPECT_FALSE(fs::exists(target / "two.txt"));
  EXPECT_FALSE(fs::exists(target / "two.txt.kxpart"));
  EXPECT_EQ(events_named(sink_.events(), "sftp-file-done").size(), 3u);
}

TEST_F(SftpCommandsTest, LinksAreListedWithTheirTargetsAndNeverFollowedOutOfAFolder) {
  put("parent-only.txt", "the parent's");
  put("tree/inner/keep.txt", "k");
  fs::create_directory_symlink("..", files_ / "tree" / "inner" / "up");
  fs::create_symlink("keep.txt", files_ / "tree" / "inner" / "file-link");
  const std::string id = connect_session();

  auto listed = rt_.run(sftp_list(deps_, manager_, id, (files_ / "tree" / "inner").string()));
  ASSERT_TRUE(listed.has_value()) << listed.error();
  std::map<std::string, json::object> by_name;
  for (const auto& e : listed->as_array()) by_name[std::string(e.at("name").as_string())] = e.as_object();
  ASSERT_EQ(by_name.size(), 3u);
  EXPECT_EQ(by_name["up"].at("kind").as_string(), "link");
  EXPECT_EQ(by_name["up"].at("target").as_string(), "..");
  EXPECT_FALSE(by_name["up"].at("isDir").as_bool());
  EXPECT_EQ(by_name["file-link"].at("kind").as_string(), "link");
  EXPECT_EQ(by_name["file-link"].at("target").as_string(), "keep.txt");
  EXPECT_EQ(by_name["keep.txt"].at("kind").as_string(), "file");
  EXPECT_FALSE(by_name["keep.txt"].contains("target"));

  // A folder download copies what the folder holds, a link to one of its
  // files as that file (however the link spells its way there), and names
  // the links it left: to a folder and to a file outside.
  fs::create_symlink("../../parent-only.txt", files_ / "tree" / "out-link");
  fs::create_symlink((files_ / "tree/inner/keep.txt").string(), files_ / "tree" / "absolute-link");
  fs::create_symlink("../tree/inner/keep.txt", files_ / "tree" / "round-link");
  const fs::path copy = local_ / "copy";
  auto folder = download(id, (files_ / "tree").string(), copy.string());
  ASSERT_FALSE(folder.has_value());
  EXPECT_THAT(folder.error(), StartsWith("4 copied, 2 skipped, 0 failed \u2014 skipped: "));
  EXPECT_THAT(folder.error(), HasSubstr((files_ / "tree/out-link").string() + ": a link, not followed"));
  EXPECT_THAT(folder.error(), HasSubstr((files_ / "tree/inner/up").string() + ": a link, not followed"));
  EXPECT_THAT(files_below(copy), ElementsAre("absolute-link", "inner/file-link", "inner/keep.txt", "round-link"));
  for (const char* fetched : {"absolute-link", "inner/file-link", "round-link"}) {
    EXPECT_FALSE(fs::is_symlink(copy / fetched)) << fetched;
    EXPECT_EQ(read_text(copy / fetched), "k") << fetched;
  }

  // The link itself, chosen alone: a link to a folder is refused, one to a
  // file brings that file.
  auto up = download(id, (files_ / "tree" / "inner" / "up").string(), (local_ / "up").string());
  ASSERT_FALSE(up.has_value());
  EXPECT_EQ(up.error(), (files_ / "tree" / "inner" / "up").string() +
                            " is a link to the folder \"..\": links to folders are not followed");
  EXPECT_FALSE(fs::exists(fs::symlink_status(local_ / "up")));
  auto single = download(id, (files_ / "tree" / "inner" / "file-link").string(), (local_ / "single").string());
  ASSERT_TRUE(single.has_value()) << single.error();
  EXPECT_EQ(read_text(local_ / "single"), "k");
  EXPECT_THAT(files_below(local_), ElementsAre("copy/absolute-link", "copy/inner/file-link", "copy/inner/keep.txt",
                                               "copy/round-link", "single"));

  // The same holds the other way for a link on this PC.
  fs::create_directory_symlink("..", local_ / "local-up");
  auto sent = upload(id, (local_ / "local-up").string(), (files_ / "sent").string());
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error(),
            (local_ / "local-up").string() + " is a link to the folder \"..\": links to folders are not followed");
  EXPECT_FALSE(fs::exists(fs::symlink_status(files_ / "sent")));
}

TEST_F(SftpCommandsTest, CancelDuringAFolderStartsNoFurtherFile) {
  for (const char* f : {"c/1.bin", "c/2.bin", "c/3.bin"}) put(f, make_bytes(8 << 20, 3));
  const std::string id = connect_session();
  // The second file fetched is the one cut short.
  std::string second;
  deps_.transfer.limits.progress_interval = std::chrono::milliseconds(0);
  // This is about the cancel: on a loaded machine no other limit may end a file.
  deps_.transfer.limits.op = corvella::testing::kPatience;
  deps_.transfer.limits.stall = corvella::testing::kPatience;
  sink_.on_event = [&](const SentEvent& e) {
    if (e.name == "sftp-file-done" && second.empty()) second = "pending";
    if (e.name == "sftp-progress" && second == "pending" && payload(e).at("done").to_number<std::uint64_t>() > 0) {
      second = payload(e).at("name").as_string();
      manager_.set_cancel(id, true);
    }
  };
  auto result = download(id, (files_ / "c").string(), (local_ / "c").string());
  ASSERT_FALSE(result.has_value());
  const auto done = events_named(sink_.events(), "sftp-file-done");
  EXPECT_EQ(result.error(), "1 copied, 0 skipped, 1 failed \u2014 failed: cancelled")
      << "first file: " << (done.empty() ? std::string("none") : json::serialize(done[0]));
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[1].at("name").as_string(), second);
  EXPECT_EQ(done[1].at("error").as_string(), "cancelled");
  sink_.on_event = nullptr;
}

TEST_F(SftpCommandsTest, TransferFailuresReadAsTheirTexts) {
  const std::string remote_file = put("here.txt", "here");
  write_text(local_ / "here.txt", "here");
  fs::create_directories(local_ / "a-folder" / "inside");
  write_text(local_ / "a-file", "x");
  const std::string id = connect_session();
  const std::string missing = (files_ / "missing").string();
  struct Case {
    const char* what;
    std::function<Done()> run;
    std::string starts;
    std::size_t file_done_events;
  };
  const std::vector<Case> cases = {
      {"unknown session", [&] { return upload("nope", (local_ / "here.txt").string(), remote_file); },
       "no such sftp session", 0},
      {"missing local file", [&] { return upload(id, (local_ / "none").string(), remote_file); },
       "read local failed: No such file or directory", 0},
      {"remote folder missing", [&] { return upload(id, (local_ / "here.txt").string(), missing + "/x.txt"); },
       "create remote: No such file: ", 1},
      {"remote file missing", [&] { return download(id, missing, (local_ / "x").string()); },
       "stat remote: No such file: ", 0},
      {"local folder missing", [&] { return download(id, remote_file, (local_ / "none/x").string()); },
       "create local failed: No such file or directory", 1},
      {"local target is a folder", [&] { return download(id, remote_file, (local_ / "a-folder").string()); },
       "finalize failed: ", 1},
      {"local folder cannot be made", [&] { return download(id, files_.string(), (local_ / "a-file/sub").string()); },
       "mkdir " + (local_ / "a-file/sub").string() + ": Not a directory", 0},
  };
  for (const auto& c : cases) {
    const std::size_t before = events_named(sink_.events(), "sftp-file-done").size();
    auto result = c.run();
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_THAT(result.error(), StartsWith(c.starts)) << c.what;
    const auto done = events_named(sink_.events(), "sftp-file-done");
    EXPECT_EQ(done.size() - before, c.file_done_events) << c.what;
    if (c.file_done_events) {
      EXPECT_EQ(done.back().at("error").as_string(), result.error()) << c.what;
    }
  }
  EXPECT_FALSE(fs::exists(local_ / "a-folder.kxpart"));
  EXPECT_TRUE(fs::is_directory(local_ / "a-folder" / "inside"));
  EXPECT_FALSE(fs::exists(files_ / "missing"));
}

TEST_F(SftpCommandsTest, PaneShellKeepsEchoingDuringADownloadOnItsConnection) {
  put("huge.bin", make_bytes(256 << 20, 4));
  auto services = panes::make_pane_services(sink_, dir_, rt_.executor(), rt_.executor());
  SshPaneDeps pane_deps;
  pane_deps.runtime = services->runtime;
  pane_deps.dial = options_;
  auto p = params_for(server_);
  p.server_id = "borrowed";
  auto pane = rt_.run(open_ssh_pane(pane_deps, p));
  ASSERT_TRUE(pane.has_value()) << pane.error();
  auto connection = find_live_connection("borrowed");
  ASSERT_TRUE(connection);
  auto sftp = open_sftp(connection);
  ASSERT_TRUE(sftp);

  // The download goes round and round until the shell has answered every
  // line, so however slow the machine, the answers can only come back while
  // it runs: a shell starved by the download answers nothing at all.
  std::atomic<bool> stop{false};
  std::atomic<int> whole_passes{0};
  auto downloaded = boost::asio::co_spawn(
      rt_.executor(),
      [&]() -> boost::asio::awaitable<bool> {
        std::string buf(kTransferBlockSize, '\0');
        while (!stop) {
          auto f = co_await sftp->open_file((files_ / "huge.bin").string(), sftp::kOpenRead);
          if (!f) co_return false;
          std::uint64_t total = 0;
          for (;;) {
            auto n = co_await (*f)->read(std::span<char>(buf));
            if (!n) co_return false;
            if (*n == 0) break;
            total += *n;
            if (stop) co_return true;
          }
          if (total != 256u << 20) co_return false;  // a pass that lost bytes
          ++whole_passes;
        }
        co_return true;
      },
      boost::asio::use_future);

  const auto output = [&] {
    std::string out;
    for (const auto& e : sink_.events())
      if (e.name == "ssh-data") out += *base64::decode(std::string(payload(e).at("b64").as_string()));
    return out;
  };
  for (int i = 0; i < 5; ++i) {
    const std::string mark = fmt::format("tick-{}-{}", i, i * 7);
    EXPECT_TRUE(services->runtime.manager->send_input(*pane, fmt::format("echo tick-{}-$(({}*7))\n", i, i)));
    EXPECT_TRUE(corvella::testing::eventually([&] { return output().find(mark) != std::string::npos; }))
        << "no echo of line " << i << " while the download ran (" << whole_passes << " whole passes)";
  }
  EXPECT_TRUE(corvella::testing::eventually([&] { return whole_passes > 0; }));
  stop = true;
  EXPECT_TRUE(downloaded.get()) << "the download failed or lost bytes";
  services->runtime.manager->disconnect(*pane);
}

}  // namespace
}  // namespace corvella::ssh
