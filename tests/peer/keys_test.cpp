// Link keys against OpenSSH's own tools and sshd, in a private keyring and
// without any Secret Service, and key and record files under SIGKILL.

#include "support/own_process.hpp"
#include "peer/keys.hpp"

#include "common/atomic_file.hpp"
#include "common/base64.hpp"
#include "config/secrets.hpp"
#include "config/store.hpp"
#include "peer/records.hpp"
#include "platform/secret_store.hpp"
#include "ssh/host_key.hpp"
#include "ssh/peers.hpp"
#include "support/keyring_fixture.hpp"
#include "support/no_keyring_child.hpp"
#include "support/patience.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace corvella::peer {
namespace {

namespace fs = std::filesystem;
using ssh::testing::read_text;
using ssh::testing::sh_out;
using ssh::testing::write_text;

constexpr const char* kChildVar = "CORVELLA_PEER_KEYS_CHILD";

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

std::string public_blob(const std::string& line) {
  return base64::decode(line.substr(line.find(' ') + 1)).value_or("");
}

std::string fingerprint_of(ssh_key key) {
  return ssh::host_key_identity(key).value().fingerprint;
}

// The print ssh-keygen reads from a private-key file.
std::string print_of_file(const fs::path& key) {
  return trimmed(sh_out("ssh-keygen -l -E sha256 -f " + key.string() + " | cut -d' ' -f2"));
}

TEST(LinkKeys, OpenSshReadsOurKeysAndSignsInWithThem) {
  const fs::path dir = ssh::testing::make_temp_dir("peer-keys");
  auto made = generate_ed25519_key();
  ASSERT_TRUE(made) << made.error();
  EXPECT_TRUE(made->public_line.starts_with("ssh-ed25519 "));
  EXPECT_EQ(made->public_line.find(' ', 12), std::string::npos) << "no comment field";
  EXPECT_EQ(made->private_text.find('\r'), std::string::npos);
  EXPECT_NE(generate_ed25519_key()->public_line, made->public_line);

  const fs::path key = dir / "id";
  write_text(key, made->private_text);
  ::chmod(key.c_str(), 0600);
  EXPECT_EQ(trimmed(sh_out("ssh-keygen -y -f " + key.string())), made->public_line);
  const std::string listed = sh_out("ssh-keygen -l -E sha256 -f " + key.string());
  EXPECT_NE(listed.find(" " + ssh::sha256_fingerprint(public_blob(made->public_line)) + " "),
            std::string::npos)
      << listed;

  ssh::testing::Sshd sshd;
  write_text(dir / "id.pub", made->public_line + "\n");
  sshd.authorize(dir / "id.pub");
  const std::string said = sh_out(fmt::format(
      "ssh -F /dev/null -i {} -p {} -o BatchMode=yes -o IdentitiesOnly=yes -o StrictHostKeyChecking=no "
      "-o UserKnownHostsFile=/dev/null -o LogLevel=ERROR {}@127.0.0.1 echo signed-in </dev/null 2>&1",
      key.string(), sshd.port(), ssh::testing::kTestUser));
  EXPECT_EQ(trimmed(said), "signed-in");
  fs::remove_all(dir);
}

class KeyringKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv(kChildVar)) GTEST_SKIP() << "runs in the parent only";
    ASSERT_EQ(corvella::testing::shared_private_keyring(), "") << "the private keyring did not start";
    fs::remove_all(config::data_dir() / "peer-keys");
  }
};

TEST_F(KeyringKeys, TheKeyringHoldsTheKeyAndNoFileIsWritten) {
  ASSERT_TRUE(save_link_key("aaaaaaaaaaaa", "secret text\n"));
  EXPECT_EQ(config::keyring_get("peer-aaaaaaaaaaaa").value(), std::optional<std::string>("secret text\n"));
  EXPECT_EQ(load_link_key("aaaaaaaaaaaa"), std::optional<std::string>("secret text\n"));
  EXPECT_FALSE(fs::exists(config::data_dir() / "peer-keys"));
  delete_link_key("aaaaaaaaaaaa");
  EXPECT_EQ(config::keyring_get("peer-aaaaaaaaaaaa").value(), std::nullopt);
  EXPECT_EQ(load_link_key("aaaaaaaaaaaa"), std::nullopt);
}

TEST_F(KeyringKeys, TheEntryWinsOverAFileAndDeleteClearsBoth) {
  fs::create_directories(peer_key_path("bbbbbbbbbbbb").parent_path());
  write_text(peer_key_path("bbbbbbbbbbbb"), "from the file");
  EXPECT_EQ(load_link_key("bbbbbbbbbbbb"), std::optional<std::string>("from the file"));
  ASSERT_TRUE(config::keyring_set("peer-bbbbbbbbbbbb", "from the keyring"));
  EXPECT_EQ(load_link_key("bbbbbbbbbbbb"), std::optional<std::string>("from the keyring"));
  delete_link_key("bbbbbbbbbbbb");
  EXPECT_FALSE(fs::exists(peer_key_path("bbbbbbbbbbbb")));
  EXPECT_EQ(load_link_key("bbbbbbbbbbbb"), std::nullopt);
  delete_link_key("never-was");  // nothing there: nothing happens
}

// Run in a child whose session bus does not exist: no Secret Service.
TEST(KeysWithoutKeyring, AnOwnerOnlyFileInAnOwnerOnlyFolder) {
  if (!std::getenv(kChildVar)) {
    EXPECT_TRUE(corvella::testing::run_without_keyring(kChildVar, "KeysWithoutKeyring.*"))
        << "the child's checks failed";
    return;
  }
  auto made = generate_ed25519_key();
  ASSERT_TRUE(made);
  ASSERT_TRUE(save_link_key("cccccccccccc", made->private_text));
  const fs::path file = peer_key_path("cccccccccccc");
  EXPECT_EQ(read_text(file), made->private_text);
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(file.parent_path()), 0700u);
  EXPECT_EQ(load_link_key("cccccccccccc"), std::optional<std::string>(made->private_text));
  delete_link_key("cccccccccccc");
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(load_link_key("cccccccccccc"), std::nullopt);
}

// A session bus that takes the connection and never says a word: every
// accepted connection is held open, silent, until the bus is closed.
class SilentBus {
 public:
  explicit SilentBus(const fs::path& path) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ok_ = listener_ >= 0 && ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
          ::listen(listener_, 8) == 0;
    if (ok_)
      accepting_ = std::thread([this] {
        for (int fd; (fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
          std::lock_guard lock(mu_);
          held_.push_back(fd);
        }
      });
  }
  ~SilentBus() { close(); }
  bool ok() const { return ok_; }
  // Hangs up on every caller, which then hears the end of the stream.
  void close() {
    if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
    if (accepting_.joinable()) accepting_.join();
    if (listener_ >= 0) ::close(listener_);
    listener_ = -1;
    std::lock_guard lock(mu_);
    for (int fd : held_) ::close(fd);
    held_.clear();
  }

 private:
  int listener_ = -1;
  bool ok_ = false;
  std::thread accepting_;
  std::mutex mu_;
  std::vector<int> held_;
};

// Run in a child: a keyring that never answers costs one bounded wait, and
// the key goes to its file so that a join goes on.
TEST(KeysWithSilentBus, TheKeyringIsGivenUpOnAndTheKeyFileTakesItsPlace) {
  if (!std::getenv(kChildVar)) {
    EXPECT_TRUE(corvella::testing::run_without_keyring(kChildVar, "KeysWithSilentBus.*"))
        << "the child's checks failed";
    return;
  }
  const corvella::testing::TempDir dir{"corvella-silent-bus"};
  SilentBus bus(dir.path() / "bus");
  ASSERT_TRUE(bus.ok());
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir.path() / "bus").string()).c_str(), 1);
  platform::set_secret_service_wait(std::chrono::seconds(2));

  auto set = config::keyring_set("peer-eeeeeeeeeeee", "x");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(), "keyring set: the keyring did not answer within 2 s");
  // While that call still hangs, nobody waits for the keyring again.
  ASSERT_TRUE(save_link_key("dddddddddddd", "key text\n"));
  EXPECT_EQ(read_text(peer_key_path("dddddddddddd")), "key text\n");
  EXPECT_EQ(load_link_key("dddddddddddd"), std::optional<std::string>("key text\n"));
  auto get = config::keyring_get("peer-dddddddddddd");
  ASSERT_FALSE(get);
  EXPECT_EQ(get.error(), "keyring get: the keyring did not answer: an earlier call to it is still waiting");

  // Once the bus hangs up, the waiting call ends and the keyring is asked again.
  bus.close();
  EXPECT_TRUE(corvella::testing::eventually([] {
    auto again = config::keyring_get("peer-dddddddddddd");
    return !again && again.error().find("did not answer") == std::string::npos;
  }));
  delete_link_key("dddddddddddd");
}

TEST(LanHostKey, MadeOnceKeptAndReplacedWhenDamaged) {
  fs::remove(lan_host_key_path());
  auto first = load_lan_host_key();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(mode_of(lan_host_key_path()), 0600u);
  const std::string fp = fingerprint_of(first->get());
  EXPECT_EQ(print_of_file(lan_host_key_path()), fp);
  auto again = load_lan_host_key();
  ASSERT_TRUE(again);
  EXPECT_EQ(fingerprint_of(again->get()), fp);

  write_text(lan_host_key_path(), "not a key");
  auto renewed = load_lan_host_key();
  ASSERT_TRUE(renewed) << renewed.error();
  EXPECT_NE(fingerprint_of(renewed->get()), fp);
  EXPECT_EQ(mode_of(lan_host_key_path()), 0600u);
}

// peer-lan.key may be a link to a key kept elsewhere (a dotfiles folder,
// a synced drive): the key behind it is the one every guest pinned, so it
// is read through the link, and the link is never written through nor
// replaced, even when it leads to no usable key.
TEST(LanHostKey, ALinkedKeyFileIsReadThroughAndNeverReplaced) {
  const fs::path path = lan_host_key_path();
  const corvella::testing::TempDir elsewhere{"corvella-lan-key"};
  const fs::path target = elsewhere.path() / "lan.key";
  auto made = generate_ed25519_key();
  ASSERT_TRUE(made) << made.error();
  ASSERT_TRUE(common::write_atomic(target, made->private_text, 0600));
  fs::create_directories(path.parent_path());
  fs::remove(path);
  fs::create_symlink(target, path);

  auto key = load_lan_host_key();
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(fingerprint_of(key->get()), print_of_file(target));
  // The next start of the program finds the same key.
  auto again = load_lan_host_key();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(fingerprint_of(again->get()), print_of_file(target));
  EXPECT_TRUE(fs::is_symlink(path));
  EXPECT_EQ(read_text(target), made->private_text);

  struct Case {
    const char* what;
    std::optional<std::string> behind;  // none: the link leads nowhere
  };
  for (const Case& c : {Case{"a link to nothing", std::nullopt}, Case{"a link to no key", "not a key"}}) {
    SCOPED_TRACE(c.what);
    fs::remove(target);
    if (c.behind) write_text(target, *c.behind);
    auto refused = load_lan_host_key();
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("peer-lan.key"), std::string::npos) << refused.error();
    EXPECT_TRUE(fs::is_symlink(path));
    EXPECT_EQ(fs::exists(target), c.behind.has_value());
    if (c.behind) EXPECT_EQ(read_text(target), *c.behind);
  }
  fs::remove(path);
}

// A key file that others may read, as a copy or a restore without its mode
// leaves it, keeps its key and is made owner-only before the key is used.
TEST(KeyFiles, AKeyFileOthersMayReadIsMadeOwnerOnlyAndKeepsItsKey) {
  const corvella::testing::TempDir elsewhere{"corvella-lan-key"};
  auto made = generate_ed25519_key();
  ASSERT_TRUE(made) << made.error();
  const std::string print = ssh::sha256_fingerprint(public_blob(made->public_line));
  struct Case {
    const char* what;
    mode_t mode;
    bool linked;
  };
  for (const Case& c : {Case{"readable by all", 0644, false}, Case{"readable by its group", 0640, false},
                        Case{"writable by its group", 0620, false}, Case{"behind a link", 0604, true}}) {
    SCOPED_TRACE(c.what);
    const fs::path path = lan_host_key_path();
    const fs::path file = c.linked ? elsewhere.path() / "lan.key" : path;
    fs::remove(path);
    write_text(file, made->private_text);
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    if (c.linked) fs::create_symlink(file, path);
    auto key = load_lan_host_key();
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ(fingerprint_of(key->get()), print);
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(fs::is_symlink(path), c.linked);
  }
  fs::remove(lan_host_key_path());

  // A link's own key file, when the keyring does not hold it.
  const fs::path link_file = peer_key_path("ffffffffffff");
  fs::create_directories(link_file.parent_path());
  write_text(link_file, made->private_text);
  ASSERT_EQ(::chmod(link_file.c_str(), 0644), 0);
  EXPECT_EQ(load_link_key("ffffffffffff"), std::optional<std::string>(made->private_text));
  EXPECT_EQ(mode_of(link_file), 0600u);
  delete_link_key("ffffffffffff");
}

// A child writes `path` over and over, reporting each finished write on a
// pipe; it is killed right after the `after`-th report, mostly in the middle
// of the next write. Answers what the file holds then.
template <typename Write>
std::string kill_while_writing(const fs::path& path, int after, Write&& write_once) {
  int fds[2];
  if (::pipe(fds) != 0) return "<no pipe>";
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    for (int i = 0; i < 200; ++i) {
      write_once(i);
      (void)!::write(fds[1], "w", 1);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  char c;
  for (int seen = 0; seen < after && ::read(fds[0], &c, 1) == 1; ++seen) {
  }
  corvella::testing::OwnProcess::know(pid).signal(SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ::close(fds[0]);
  return read_text(path);
}

TEST(KilledWrites, LeaveTheOldOrTheNewWholeFile) {
  const fs::path peers = config::data_dir() / "peers.json";
  LinkCfg a, b;
  a.linkId = "aaaaaaaaaaaa";
  a.leadName = std::string(20000, 'a');
  b.linkId = "bbbbbbbbbbbb";
  b.hostFps.assign(500, std::string(40, 'f'));
  const std::string text_a = peers_text(std::vector<LinkCfg>{a});
  const std::string text_b = peers_text(std::vector<LinkCfg>{b, a});
  for (int after : {1, 7, 50}) {
    const std::string left = kill_while_writing(peers, after, [&](int i) {
      (void)write_peers_file(peers, i % 2 ? std::vector<LinkCfg>{b, a} : std::vector<LinkCfg>{a});
    });
    EXPECT_TRUE(left == text_a || left == text_b) << "a torn peers.json of " << left.size() << " bytes";
  }

  const fs::path lan = lan_host_key_path();
  for (int after : {1, 7, 50}) {
    const std::string left = kill_while_writing(lan, after, [&](int) {
      // Each round damages the key whole, so the next load writes a new one.
      (void)common::write_atomic(lan, "damaged", 0600);
      (void)load_lan_host_key();
    });
    ssh_key key = nullptr;
    const bool whole_key =
        ssh_pki_import_privkey_base64(left.c_str(), nullptr, nullptr, nullptr, &key) == SSH_OK;
    ssh_key_free(key);
    EXPECT_TRUE(left == "damaged" || whole_key) << "a torn peer-lan.key: " << left;
  }
}

}  // namespace
}  // namespace corvella::peer
