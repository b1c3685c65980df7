/*
 * Tests the storing of secrets against a private keyring that is started once and shared by the
 * whole suite, so entries left by one test are still there for the next. Two layers meet here: the
 * `keyring_` functions reach any account, while the server commands refuse reserved names. The
 * tests therefore use the lower layer to plant reserved entries and to see that they are
 * untouched.
 */
#include "config/connect_params.hpp"
#include "config/secrets.hpp"
#include "config/server_commands.hpp"
#include "config/store.hpp"
#include "support/keyring_fixture.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace corvella::config {
namespace {

class Keyring : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    keyring_ = new testing::PrivateKeyring;
    // The result is kept rather than checked here, so that `SetUp` can fail each test with the
    // reason; an empty string means the keyring started.
    start_error_ = new std::string(keyring_->start());
  }
  static void TearDownTestSuite() {
    keyring_->stop();
    delete keyring_;
    delete start_error_;
  }
  void SetUp() override { ASSERT_EQ(*start_error_, "") << "the private keyring did not start"; }

  static inline testing::PrivateKeyring* keyring_ = nullptr;
  static inline std::string* start_error_ = nullptr;
};

// `n` counts copies of `unit`, not bytes: a two-byte unit repeated 1280 times gives 2560 bytes.
std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

TEST_F(Keyring, SetHasCopy) {
  EXPECT_EQ(has_secret("never"), false);
  ASSERT_TRUE(set_secret("empty", ""));
  // An empty secret counts as present, unlike one that was never set.
  EXPECT_EQ(has_secret("empty"), true);
  EXPECT_EQ(keyring_get("empty").value(), std::optional<std::string>(""));

  // The length is given because the text holds a zero byte, where a plain C string would end; the
  // 15 bytes include two for the accented letter and four for the emoji.
  const std::string odd("p\xc3\xa4ss\0word \xf0\x9f\x94\x91", 15);
  ASSERT_TRUE(set_secret("a1", odd));
  EXPECT_EQ(keyring_get("a1").value(), std::optional<std::string>(odd));
  ASSERT_TRUE(set_secret("a1", "replaced"));
  EXPECT_EQ(keyring_get("a1").value(), std::optional<std::string>("replaced"));

  ASSERT_TRUE(set_secret("target", "keep"));
  // Copying from an account that has no secret succeeds and leaves the target's own secret in
  // place.
  ASSERT_TRUE(copy_secret("never", "target"));
  EXPECT_EQ(keyring_get("target").value(), std::optional<std::string>("keep"));
  ASSERT_TRUE(copy_secret("a1", "target"));
  EXPECT_EQ(keyring_get("target").value(), std::optional<std::string>("replaced"));
  ASSERT_TRUE(copy_secret("a1", "a1"));
  EXPECT_EQ(keyring_get("a1").value(), std::optional<std::string>("replaced"));

  ASSERT_TRUE(keyring_delete("a1"));
  EXPECT_EQ(has_secret("a1"), false);
  EXPECT_TRUE(keyring_delete("a1")) << "deleting what is not there succeeds";
}

// The limit is 2560 bytes counted as UTF-16, which is 1280 units of two bytes. So 1280 two-byte
// UTF-8 characters fit, but only 640 that need a surrogate pair, and one more "x" makes 1281
// units.
TEST_F(Keyring, Limits) {
  EXPECT_TRUE(keyring_set("limit", std::string(1280, 'x')));
  EXPECT_TRUE(keyring_set("limit", repeat("\xc3\xa9", 1280)));      // 2 bytes, one unit each
  EXPECT_TRUE(keyring_set("limit", repeat("\xf0\x9f\x94\x91", 640)));  // surrogate pairs: two units each
  for (const auto& too_long : {std::string(1281, 'x'), repeat("\xf0\x9f\x94\x91", 640) + "x"}) {
    auto r = keyring_set("limit", too_long);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("keyring set: ")) << r.error();
    EXPECT_NE(r.error().find("2560 bytes"), std::string::npos) << r.error();
  }
  // The refused values must not have replaced the last accepted one.
  EXPECT_EQ(keyring_get("limit").value(), std::optional<std::string>(repeat("\xf0\x9f\x94\x91", 640)));

  // An account name of 513 characters is accepted; 514, or a zero byte inside the name, is
  // refused.
  EXPECT_TRUE(keyring_set(std::string(513, 'a'), "s"));
  const std::string long_account(514, 'a');
  const std::vector<std::string> errors = {keyring_get(long_account).error(),
                                           keyring_set(long_account, "s").error(),
                                           keyring_delete(long_account).error(),
                                           keyring_set(std::string("a\0b", 3), "s").error()};
  for (const auto& e : errors) EXPECT_TRUE(e.starts_with("keyring: ")) << e;
}

TEST_F(Keyring, ReservedNamesAreRefusedByServerCommands) {
  ASSERT_TRUE(keyring_set("gateway-token", "gw"));
  ASSERT_TRUE(keyring_set("peer-1", "peer"));
  for (const char* id : {"gateway-token", "peer-1"}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(has_secret(id));
    EXPECT_FALSE(set_secret(id, "x"));
    // Both directions matter: the first copy would expose a reserved secret under an ordinary
    // name, the second would overwrite it.
    EXPECT_FALSE(copy_secret(id, "thief"));
    EXPECT_FALSE(copy_secret("thief", id));
    EXPECT_FALSE(server_connect_params(id));
  }
  EXPECT_EQ(keyring_get("thief").value(), std::nullopt);
  EXPECT_EQ(keyring_get("gateway-token").value(), std::optional<std::string>("gw"));
}

TEST_F(Keyring, DeleteServerTakesItsSecretButNeverAReservedOne) {
  Server s;
  s.name = "with secret";
  s.auth = "password";
  auto saved = save_server(s);
  ASSERT_TRUE(saved) << saved.error();
  // The secret is filed under the id that `save_server` returned, as the record above sets none.
  ASSERT_TRUE(set_secret(saved->id, "pw"));
  auto params = server_connect_params(saved->id);
  ASSERT_TRUE(params) << params.error();
  EXPECT_EQ(params->password, std::optional<std::string>("pw"));
  ASSERT_TRUE(delete_server(saved->id));
  EXPECT_EQ(has_secret(saved->id), false);

  ASSERT_TRUE(keyring_set("gateway-token", "gw"));
  std::filesystem::create_directories(store_path().parent_path());
  // Written by hand to get a server whose id is a reserved name; deleting that server must not
  // take the keyring entry of the same name.
  std::ofstream(store_path()) << "[[servers]]\nid = 'gateway-token'\nname = 'odd'\n";
  ASSERT_TRUE(delete_server("gateway-token"));
  EXPECT_EQ(keyring_get("gateway-token").value(), std::optional<std::string>("gw"));
}

}  // namespace
}  // namespace corvella::config
