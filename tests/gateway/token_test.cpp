// Where the access token lives: a private gnome-keyring for keyring mode,
// a child process without any Secret Service for file mode, and a gateway
// that only lets in the token it holds now.

#include "gateway/token.hpp"
#include "common/file_read.hpp"
#include "config/secrets.hpp"
#include "served_gateway.hpp"
#include "support/keyring_fixture.hpp"
#include "support/no_keyring_child.hpp"
#include "support/temp_dir.hpp"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace corvella::gateway {
namespace {

namespace fs = std::filesystem;
using testing::ServedGateway;

// Set in the child process: there the keyring tests skip themselves and the file mode test runs
// its checks instead of starting another child.
constexpr const char* kChildVar = "CORVELLA_GATEWAY_TOKEN_CHILD";

// The mask drops the file type and keeps the permission bits. A path that cannot be read gives 0,
// which matches none of the expected modes.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The placeholder keeps a missing file apart from an empty one, which the check on the empty
// marker depends on.
std::string file_text(const fs::path& p) {
  return common::read_whole_file(p, 4096).value_or("<unreadable>");
}

bool is_token(const std::string& t) {
  return t.size() == 64 && t.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The private keyring is shared between these tests, so the setup removes both the data directory
// and the keyring entry; each test then starts as a first use.
class TokenStore : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv(kChildVar)) GTEST_SKIP() << "runs in the parent only";
    ASSERT_EQ(corvella::testing::shared_private_keyring(), "") << "the private keyring did not start";
    fs::remove_all(local_data_dir());
    ASSERT_TRUE(config::keyring_delete(kTokenAccount));
  }
  boost::asio::thread_pool pool{2};
  ~TokenStore() override { pool.join(); }
};

TEST_F(TokenStore, AFirstUseKeepsTheTokenInTheKeyring) {
  GatewayState state(pool.get_executor());
  const auto made = load_gateway_token(state);
  ASSERT_TRUE(made) << made.error();
  EXPECT_TRUE(is_token(*made));
  EXPECT_EQ(config::keyring_get(kTokenAccount).value(), std::optional<std::string>(*made));
  EXPECT_TRUE(fs::exists(gateway_token_marker()));
  // The marker says by its mere existence that the token is in the keyring; the token itself is
  // not written to it.
  EXPECT_EQ(file_text(gateway_token_marker()), "");
  EXPECT_FALSE(fs::exists(gateway_token_file()));
  EXPECT_EQ(mode_of(local_data_dir()), 0700u);

  // Changing the entry directly shows who reads storage: the state that holds a token keeps
  // answering the old one, while a new state picks up the changed text.
  ASSERT_TRUE(config::keyring_set(kTokenAccount, "changed behind our back"));
  EXPECT_EQ(load_gateway_token(state).value(), *made) << "a held token is answered without storage";
  GatewayState fresh(pool.get_executor());
  EXPECT_EQ(load_gateway_token(fresh).value(), "changed behind our back");
}

TEST_F(TokenStore, TheEntryOutranksTheFileAndTheFileIsTrimmed) {
  // With no keyring entry, the file is the source: "  from-the-file\n" loads as "from-the-file",
  // without the spaces and the newline.
  fs::create_directories(local_data_dir());
  std::ofstream(gateway_token_file()) << "  from-the-file\n";
  {
    GatewayState state(pool.get_executor());
    EXPECT_EQ(load_gateway_token(state).value(), "from-the-file");
  }
  ASSERT_TRUE(config::keyring_set(kTokenAccount, "from-the-entry"));
  // A second state is needed, because the first would answer with the token it already holds.
  GatewayState state(pool.get_executor());
  EXPECT_EQ(load_gateway_token(state).value(), "from-the-entry");
}

TEST_F(TokenStore, ConcurrentFirstLoadsAgreeOnOneToken) {
  GatewayState state(pool.get_executor());
  std::vector<std::string> seen(8);
  std::vector<std::thread> loaders;
  // Each thread writes its own element and the vector is not resized, so the slots need no lock. A
  // failed load leaves "" in its slot.
  for (auto& s : seen) loaders.emplace_back([&state, &s] { s = load_gateway_token(state).value_or(""); });
  for (auto& t : loaders) t.join();
  for (const auto& s : seen) EXPECT_EQ(s, seen.front());
  // Also catches the case where all loads failed: the slots would agree on "", but a missing entry
  // does not equal an optional holding "".
  EXPECT_EQ(config::keyring_get(kTokenAccount).value(), std::optional<std::string>(seen.front()));
}

TEST_F(TokenStore, AfterARegenerationNewConnectionsNeedTheNewToken) {
  GatewayLimits patient;
  patient.head_time = std::chrono::seconds(120);  // the early connection speaks last
  ServedGateway gw(patient);
  // Replaces the state with the fixed token before the start, so that the gateway has to load or
  // make one as it would in real use.
  gw.app->state = std::make_shared<GatewayState>(gw.pool.get_executor());  // no token held: load it
  const auto status = gw.start();
  ASSERT_TRUE(status.running) << status.error;
  const auto old_token = gw.app->state->token();
  ASSERT_TRUE(old_token);
  // Opens a new connection per call, so each answer reflects the token in force when that
  // connection was made.
  const auto tabs = [&](const std::string& token) {
    return testing::status_of(
        gw.send("GET /v1/tabs HTTP/1.1\r\nAuthorization: Bearer " + token + "\r\n\r\n"));
  };
  EXPECT_EQ(tabs(*old_token), 200);

  // A connection opened before the regeneration keeps the token it read.
  const int early = testing::connect_to(gw.port);
  // A full reply on a later connection gives the listener time to take up the early one, which
  // must have read the old token before it is replaced.
  ASSERT_TRUE(corvella::testing::eventually([&] { return tabs(*old_token) == 200; }));
  const auto fresh = regenerate_gateway_token(*gw.app->state);
  ASSERT_TRUE(fresh);
  EXPECT_NE(*fresh, *old_token);
  EXPECT_EQ(tabs(*old_token), 401);
  EXPECT_EQ(tabs(*fresh), 200);
  // The old token is refused on new connections by now, yet this one is still judged by the token
  // it read on opening.
  testing::send_all(early, "GET /v1/tabs HTTP/1.1\r\nAuthorization: Bearer " + *old_token + "\r\n\r\n");
  EXPECT_EQ(testing::status_of(testing::read_all(early)), 200);
  ::close(early);
}

// The keyring's login collection, locked through the Secret Service.
bool lock_keyring() {
  // Output is thrown away; the exit status alone tells whether the call went through.
  const std::string cmd =
      "gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
      "--method org.freedesktop.Secret.Service.Lock \"['/org/freedesktop/secrets/collection/login']\" "
      ">/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

TEST_F(TokenStore, ALockedKeyringWithTheMarkerStopsTheStart) {
  {
    // This first load creates the entry and the marker. The state then goes out of scope, so the
    // later start has no held token to fall back on.
    GatewayState state(pool.get_executor());
    ASSERT_TRUE(load_gateway_token(state));
  }
  ASSERT_TRUE(fs::exists(gateway_token_marker()));
  ASSERT_TRUE(lock_keyring());
  ServedGateway gw;
  gw.app->state = std::make_shared<GatewayState>(gw.pool.get_executor());
  const std::uint16_t port = testing::free_port();
  const auto status = gw.configure(true, port);
  EXPECT_FALSE(status.running);
  EXPECT_EQ(status.errorCode, "other");
  // The marker makes an unreadable keyring an error. Without that, the start could make a second
  // token while the real one sits behind the lock.
  EXPECT_TRUE(status.error.starts_with(
      "the gateway token is in the system keychain, which cannot be read right now ("))
      << status.error;
  EXPECT_TRUE(status.error.ends_with(") — unlock it and turn the gateway off and on again")) << status.error;
  EXPECT_EQ(testing::connect_to(port), -1) << "nothing listens";
  EXPECT_FALSE(gw.app->state->token());
}

// Run in a child whose session bus does not exist: no Secret Service.
TEST(TokenWithoutKeyring, FileModeIsPrivate) {
  // The parent starts this same test again in a child with the variable set and judges it by the
  // result; the child goes on to the checks below.
  if (!std::getenv(kChildVar)) {
    EXPECT_TRUE(corvella::testing::run_without_keyring(kChildVar, "TokenWithoutKeyring.FileModeIsPrivate"))
        << "the child's checks failed";
    return;
  }
  boost::asio::thread_pool pool{1};
  GatewayState state(pool.get_executor());
  const auto made = load_gateway_token(state);
  ASSERT_TRUE(made) << made.error();
  // The file holds exactly the token, with no newline added.
  EXPECT_EQ(file_text(gateway_token_file()), *made);
  EXPECT_EQ(mode_of(gateway_token_file()), 0600u);
  EXPECT_EQ(mode_of(local_data_dir()), 0700u);
  EXPECT_FALSE(fs::exists(gateway_token_marker()));

  // A file a stranger put in its place is never followed or overwritten.
  // Its target lies in this test program's own fresh home.
  const fs::path elsewhere = fs::path(std::getenv("HOME")) / "elsewhere-token";
  fs::remove(gateway_token_file());
  // The link's target does not exist, so a write that followed the link would create it; the check
  // on `elsewhere` below would then fail.
  fs::create_symlink(elsewhere, gateway_token_file());
  const auto saved = save_gateway_token("abc");
  EXPECT_TRUE(saved) << "the link is removed first, then the file is made anew";
  EXPECT_FALSE(fs::is_symlink(gateway_token_file()));
  EXPECT_FALSE(fs::exists(elsewhere));
  pool.join();
}

TEST(TokenCompare, DigestsDecide) {
  // The whole strings must agree: a different last character, a shorter prefix and an empty string
  // are each refused.
  EXPECT_TRUE(token_matches("abc", "abc"));
  EXPECT_FALSE(token_matches("abc", "abd"));
  EXPECT_FALSE(token_matches("ab", "abc"));
  EXPECT_FALSE(token_matches("", "abc"));
}

}  // namespace
}  // namespace corvella::gateway
