// Key files and agent keys against OpenSSH's sshd.

#include "common/base64.hpp"
#include "platform/ssh_agent.hpp"
#include "ssh/dial_fixture.hpp"
#include "ssh/ppk.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/un.h>

#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <set>

namespace corvella::ssh {
namespace {

using namespace testing;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Far more Argon2 lanes than PuTTY writes by itself.
constexpr int kManyLanes = 64;

// One set of key files for the whole suite: made once by ssh-keygen and
// puttygen, since RSA generation and Argon2 are slow.
class Keys {
 public:
  static Keys& get() {
    static Keys keys;
    return keys;
  }
  fs::path dir;
  ~Keys() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

 private:
  Keys() {
    dir = make_temp_dir("keys");
    const std::string d = dir.string();
    write_text(dir / "pass", "pass phrase\n");
    sh(fmt::format("ssh-keygen -q -t ed25519 -N '' -f {}/ed", d));
    sh(fmt::format("ssh-keygen -q -t ed25519 -N 'pass phrase' -f {}/ed_pp", d));
    sh(fmt::format("ssh-keygen -q -t rsa -b 2048 -m PEM -N '' -f {}/rsa_pem", d));
    sh(fmt::format("ssh-keygen -q -t rsa -b 2048 -m PEM -N 'pass phrase' -f {}/rsa_pem_pp", d));
    sh(fmt::format("ssh-keygen -q -t ecdsa -m PKCS8 -N 'pass phrase' -f {}/ec_p8_pp", d));
    sh(fmt::format("ssh-keygen -q -t ecdsa -b 384 -m PKCS8 -N '' -f {}/ec_p8", d));
    sh(fmt::format("ssh-keygen -q -t ecdsa -N '' -f {}/ec", d));
    const auto putty = [&](const char* from, const char* to, const char* extra) {
      sh(fmt::format("puttygen {0}/{1} -O private -o {0}/{2} {3} >/dev/null 2>&1", d, from, to, extra));
    };
    putty("ed", "ed_v2.ppk", "--ppk-param version=2");
    putty("ed", "ed_v3_pp.ppk", fmt::format("--new-passphrase {}/pass", d).c_str());
    putty("rsa_pem", "rsa_v2_pp.ppk", fmt::format("--ppk-param version=2 --new-passphrase {}/pass", d).c_str());
    putty("rsa_pem", "rsa_v3.ppk", "");
    putty("ec", "ec_v3_pp.ppk", fmt::format("--ppk-param kdf=argon2i --new-passphrase {}/pass", d).c_str());
    putty("ed", "ed_lanes_pp.ppk",
          fmt::format("--ppk-param parallelism={},passes=1 --new-passphrase {}/pass", kManyLanes, d).c_str());
    sh(fmt::format("ssh-keygen -q -t ed25519 -N '' -f {}/stranger", d));
  }
};

class KeyAuthTest : public DialTest {
 protected:
  void SetUp() override {
    DialTest::SetUp();
    for (const char* k : {"ed", "ed_pp", "rsa_pem", "rsa_pem_pp", "ec_p8_pp", "ec_p8", "ec"})
      server_.authorize(Keys::get().dir / (std::string(k) + ".pub"));
    trust(server_);
  }
  config::ConnectParams key_params(const std::string& file, std::optional<std::string> passphrase) {
    auto p = params_for(server_, "key");
    p.key_path = (Keys::get().dir / file).string();
    p.passphrase = std::move(passphrase);
    return p;
  }
  Sshd server_;
};

TEST_F(KeyAuthTest, EveryKeyFormatSignsIn) {
  struct Case {
    const char* file;
    std::optional<std::string> passphrase;
  };
  const Case cases[] = {
      {"ed", std::nullopt},
      {"ed", std::string()},  // an empty passphrase is still given
      {"ed_pp", "pass phrase"},
      {"rsa_pem", std::nullopt},
      {"rsa_pem_pp", "pass phrase"},
      {"ec_p8_pp", "pass phrase"},
      {"ed_v2.ppk", std::nullopt},
      {"ed_v3_pp.ppk", "pass phrase"},
      {"rsa_v2_pp.ppk", "pass phrase"},
      {"rsa_v3.ppk", std::nullopt},
      {"ec_v3_pp.ppk", "pass phrase"},
      {"ec_p8", std::nullopt},
      {"ed_lanes_pp.ppk", "pass phrase"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(fs::exists(Keys::get().dir / c.file)) << c.file;
    auto r = dial(key_params(c.file, c.passphrase));
    EXPECT_TRUE(r) << c.file << ": " << r.error();
  }
}

TEST_F(KeyAuthTest, KeyFailures) {
  const std::string dir = Keys::get().dir.string();
  struct Case {
    const char* file;
    std::optional<std::string> passphrase;
    std::string expected_start;
  };
  const Case cases[] = {
      {"ed_pp", std::nullopt, fmt::format("failed to load key {}/ed_pp: ", dir)},
      {"ed_pp", "wrong", fmt::format("failed to load key {}/ed_pp: ", dir)},
      {"rsa_pem_pp", std::nullopt, fmt::format("failed to load key {}/rsa_pem_pp: ", dir)},
      {"ed_v3_pp.ppk", "wrong", fmt::format("failed to load key {}/ed_v3_pp.ppk: wrong passphrase", dir)},
      {"rsa_v2_pp.ppk", std::nullopt, fmt::format("failed to load key {}/rsa_v2_pp.ppk: passphrase required", dir)},
      {"no-such-key", std::nullopt, fmt::format("failed to load key {}/no-such-key: ", dir)},
      {"stranger", std::nullopt, "authentication failed (key)"},
  };
  for (const Case& c : cases) {
    auto r = dial(key_params(c.file, c.passphrase));
    ASSERT_FALSE(r) << c.file;
    EXPECT_THAT(r.error(), StartsWith(c.expected_start)) << c.file;
  }

  auto p = params_for(server_, "key");
  auto missing = dial(p);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "keyPath is required for key auth");
}

TEST_F(KeyAuthTest, RelativeAndHomeKeyPaths) {
  // "~/" is the home folder; blanks around the path do not matter.
  options_.auth.key_roots.home = Keys::get().dir;
  auto home = key_params("", std::nullopt);
  home.key_path = "  ~/ed ";
  auto r = dial(home);
  EXPECT_TRUE(r) << r.error();

  // A relative path found in the data folder.
  options_.auth.key_roots.data_dir = Keys::get().dir;
  auto relative = key_params("", std::nullopt);
  relative.key_path = "ed";
  r = dial(relative);
  EXPECT_TRUE(r) << r.error();
}

// A key file's lanes stay in its hash (else it would not decrypt) but do
// not each get a thread: the file is read in a child that runs as an
// account of its own, allowed far fewer threads than the file has lanes.
TEST(PpkKeyFile, ManyLanesDecryptWithoutAThreadEach) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the child as an unused account";
  const std::string text = read_text(Keys::get().dir / "ed_lanes_pp.ppk");
  ASSERT_NE(text.find(fmt::format("Argon2-Parallelism: {}\n", kManyLanes)), std::string::npos);
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    // On one core under first-in-first-out scheduling, a new thread runs
    // only once its creator waits: every thread the derivation starts
    // before its first wait is alive at once. Threads count against the
    // account, and the child is the account's only process.
    const auto unused = static_cast<uid_t>(3000000 + ::getpid());
    const rlimit few{16, 16};
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    ::sched_getaffinity(0, sizeof cpus, &cpus);
    int cpu = 0;
    while (cpu < CPU_SETSIZE - 1 && !CPU_ISSET(cpu, &cpus)) ++cpu;
    CPU_ZERO(&cpus);
    CPU_SET(cpu, &cpus);
    const sched_param fifo{1};
    std::string answer = "set-up failed";
    if (::sched_setaffinity(0, sizeof cpus, &cpus) == 0 && ::sched_setscheduler(0, SCHED_FIFO, &fifo) == 0 &&
        ::setgroups(0, nullptr) == 0 && ::setgid(unused) == 0 && ::setuid(unused) == 0 &&
        ::setrlimit(RLIMIT_NPROC, &few) == 0) {
      auto key = ppk_to_openssh(text, "pass phrase");
      answer = key ? "ok" : key.error();
    }
    [[maybe_unused]] auto n = ::write(out[1], answer.data(), answer.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string answer;
  char buf[256];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  if (answer == "set-up failed") GTEST_SKIP() << "this machine refuses the child's scheduling or account";
  EXPECT_EQ(answer, "ok");
}

// A user's agent that accepts connections and reads every request but
// answers only the identity list (when it is given one), never a
// signature: an agent stuck on a confirmation nobody gives.
class SilentAgent {
 public:
  explicit SilentAgent(std::optional<std::string> listed_key = std::nullopt) : listed_(std::move(listed_key)) {
    dir_ = make_temp_dir("silent-agent");
    socket_ = dir_ / "agent.sock";
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", socket_.c_str());
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener_, 8);
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this] { serve(); });
  }
  ~SilentAgent() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto w = ::write(stop_fd_, &one, sizeof one);
    thread_.join();
    for (int fd : conns_) ::close(fd);
    ::close(listener_);
    ::close(stop_fd_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const fs::path& socket() const { return socket_; }

  // Waits (a minute at most) for a request of `type`.
  bool received(unsigned char type) {
    return wait([&] { return seen_.count(type) > 0; });
  }
  // Waits (a minute at most) until every connection made to it was closed.
  bool all_closed() {
    return wait([&] { return accepted_ > 0 && open_ == 0; });
  }

 private:
  template <typename Pred>
  bool wait(Pred done) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::minutes(1), done);
  }

  void serve() {
    std::map<int, std::string> pending;  // bytes read per connection
    for (;;) {
      std::vector<pollfd> fds{{stop_fd_, POLLIN, 0}, {listener_, POLLIN, 0}};
      for (auto& [fd, _] : pending) fds.push_back({fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[0].revents) return;
      if (fds[1].revents) {
        const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) {
          conns_.push_back(c);
          pending[c];
          std::lock_guard lock(mu_);
          ++accepted_;
          ++open_;
        }
      }
      for (std::size_t i = 2; i < fds.size(); ++i) {
        if (!fds[i].revents) continue;
        const int fd = fds[i].fd;
        char buf[4096];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
          pending.erase(fd);
          std::lock_guard lock(mu_);
          --open_;
          cv_.notify_all();
          continue;
        }
        std::string& in = pending[fd];
        in.append(buf, static_cast<std::size_t>(n));
        while (in.size() >= 5) {
          const auto* p = reinterpret_cast<const unsigned char*>(in.data());
          const std::size_t len =
              (std::size_t(p[0]) << 24) | (std::size_t(p[1]) << 16) | (std::size_t(p[2]) << 8) | p[3];
          if (in.size() < 4 + len) break;
          const unsigned char type = p[4];
          in.erase(0, 4 + len);
          if (type == platform::agent::kRequestIdentities && listed_) {
            const std::string body = platform::agent::identities_answer({{*listed_, "silent"}});
            std::string frame(4, '\0');
            for (int k = 0; k < 4; ++k) frame[k] = char(body.size() >> (24 - 8 * k));
            frame += body;
            [[maybe_unused]] auto w = ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
          }
          std::lock_guard lock(mu_);
          seen_.insert(type);
          cv_.notify_all();
        }
      }
    }
  }

  std::optional<std::string> listed_;
  fs::path dir_, socket_;
  int listener_ = -1;
  int stop_fd_ = -1;
  std::vector<int> conns_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::set<unsigned char> seen_;
  int accepted_ = 0;
  int open_ = 0;
  std::thread thread_;
};

// The key blob of an OpenSSH public key file.
std::string public_key_blob(const fs::path& pub) {
  std::istringstream in(read_text(pub));
  std::string type, b64;
  in >> type >> b64;
  return base64::decode(b64).value_or(std::string());
}

class AgentAuthTest : public DialTest {
 protected:
  void SetUp() override {
    DialTest::SetUp();
    trust(server_);
  }
  Sshd server_;
  Agent agent_;
};

TEST_F(AgentAuthTest, OnlyTheAcceptedKeyOfSeveralSignsIn) {
  ScopedEnv sock("SSH_AUTH_SOCK", agent_.socket().string());
  for (const char* k : {"stranger", "ec_p8", "rsa_pem"}) ASSERT_TRUE(agent_.add(Keys::get().dir / k));
  server_.authorize(Keys::get().dir / "rsa_pem.pub");
  auto r = dial(params_for(server_, "agent"));
  EXPECT_TRUE(r) << r.error();
}

TEST_F(AgentAuthTest, AgentFailures) {
  {
    ScopedEnv sock("SSH_AUTH_SOCK", agent_.socket().string());
    auto empty = dial(params_for(server_, "agent"));
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "ssh-agent has no keys loaded (ssh-add <key>)");

    ASSERT_TRUE(agent_.add(Keys::get().dir / "stranger"));
    auto refused = dial(params_for(server_, "agent"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "authentication failed (agent: no key accepted)");
  }
  ScopedEnv gone("SSH_AUTH_SOCK", (dir_ / "no-agent.sock").string());
  auto missing = dial(params_for(server_, "agent"));
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error(), StartsWith("ssh-agent not available ("));
}

// libssh calls any failed signature "Out of memory"; the text says that
// the agent refused, and which key.
TEST_F(AgentAuthTest, RefusedSignatureIsNamed) {
  ScopedEnv sock("SSH_AUTH_SOCK", agent_.socket().string());
  ASSERT_TRUE(agent_.add(Keys::get().dir / "ed", /*confirm=*/true));
  ASSERT_TRUE(agent_.add(Keys::get().dir / "stranger"));
  server_.authorize(Keys::get().dir / "ed.pub");
  std::istringstream pub(read_text(Keys::get().dir / "ed.pub"));
  std::string type, blob, comment;
  pub >> type >> blob >> comment;
  auto r = dial(params_for(server_, "agent"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), fmt::format("authentication failed (agent: no key accepted) (last error: ssh-agent refused "
                                   "to sign with the ssh-ed25519 key \"{}\")",
                                   comment));
}

// An agent that never answers holds no thread of the pool: with a pool of
// one thread, other work still runs while the dial waits for the agent,
// and the dial ends at its limit, leaving nothing connected to the agent.
TEST_F(AgentAuthTest, SilentAgentHoldsNoPoolThread) {
  server_.authorize(Keys::get().dir / "ed.pub");
  struct Case {
    const char* stuck_at;
    bool lists_key;
    unsigned char request;
  };
  const Case cases[] = {
      {"the identity list", false, platform::agent::kRequestIdentities},
      {"the signature", true, platform::agent::kSignRequest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stuck_at);
    Runtime one(1);
    // Dropped before the runtime: its connections close, which frees a
    // thread stuck on it.
    SilentAgent silent(c.lists_key ? std::optional(public_key_blob(Keys::get().dir / "ed.pub")) : std::nullopt);
    ScopedEnv sock("SSH_AUTH_SOCK", silent.socket().string());
    DialOptions options = options_;
    options.pool = one.executor();
    options.total_limit = std::chrono::seconds(5);
    const auto params = params_for(server_, "agent");  // the dial holds it by reference
    auto dial = boost::asio::co_spawn(one.executor(), open_ssh_connection(params, options), boost::asio::use_future);
    ASSERT_TRUE(silent.received(c.request)) << "the dial never reached the agent";

    std::promise<void> ran;
    boost::asio::post(one.executor(), [&ran] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(std::chrono::minutes(1)), std::future_status::ready);
    ASSERT_EQ(dial.wait_for(std::chrono::minutes(1)), std::future_status::ready);
    auto r = dial.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "connection timed out (5s)");
    EXPECT_TRUE(silent.all_closed());
  }
}

}  // namespace
}  // namespace corvella::ssh
