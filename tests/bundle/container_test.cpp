/*
 * Checks the sealed bundle format in both directions, against itself and against a separate Python
 * program. seal_bundle output is cut at fixed offsets and opened again, then files pass between
 * this code and the peer through a temporary folder. The layout is 5 bytes of magic, 16 of salt,
 * 12 of nonce, the cipher text and a 16-byte tag.
 */
#include "bundle/container.hpp"
#include "bundle_files.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace corvella::bundle {
namespace {

using testing::put;
using testing::slurp;

// A password that only survives if nobody trims, normalises or re-encodes it.
const std::string kPassword = " p\xc3\xa4ss w\xc3\xb6rd \xf0\x9f\x94\x91 ";

// Single quotes carry the spaces and UTF-8 bytes of the password through the shell unchanged, so
// neither a path nor the password may contain a single quote. The result is the status from
// system(), and 0 means the peer succeeded.
int run_peer(std::string_view mode, const std::filesystem::path& in, const std::string& password,
             const std::filesystem::path& out) {
  const std::string cmd = std::string(testing::kPython) + " " + testing::kPeerScript + " " +
                          std::string(mode) + " '" + in.string() + "' '" + password + "' '" + out.string() +
                          "'";
  return std::system(cmd.c_str());
}

TEST(Container, RoundTripWithFreshSaltAndNonce) {
  const std::string plain = R"({"version":2,"text":"h\u00e9"})";
  auto a = seal_bundle(plain, kPassword);
  auto b = seal_bundle(plain, kPassword);
  ASSERT_TRUE(a && b);
  // The fixed part is 5 + 16 + 12 + 16 = 49 bytes, and the cipher text is as long as the plain
  // text.
  EXPECT_EQ(a->size(), 49 + plain.size());
  EXPECT_EQ(a->substr(0, 5), "KXEX1");
  EXPECT_EQ(a->substr(0, 5), b->substr(0, 5));
  // Salt, nonce, cipher text and tag all differ between two seals.
  EXPECT_NE(a->substr(5, 16), b->substr(5, 16));
  EXPECT_NE(a->substr(21, 12), b->substr(21, 12));
  EXPECT_NE(a->substr(33), b->substr(33));
  EXPECT_EQ(open_bundle(*a, kPassword).value(), plain);
  EXPECT_EQ(open_bundle(*b, kPassword).value(), plain);
}

TEST(Container, PasswordsAreUsedExactlyAsGiven) {
  auto sealed = seal_bundle("{}", "secret");
  ASSERT_TRUE(sealed);
  // Covers an empty password, a blank at either end, a change of case and a missing last letter.
  for (const std::string wrong : {"", "secret ", " secret", "Secret", "secre"})
    EXPECT_EQ(open_bundle(*sealed, wrong).error(), kWrongPassword) << '"' << wrong << '"';
}

TEST(Container, SmallestFileOpensToEmptyText) {
  auto sealed = seal_bundle("", "pw");
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->size(), kMinFileBytes);
  EXPECT_EQ(open_bundle(*sealed, "pw").value(), "");
  // One byte below the minimum is reported as no bundle, not as a wrong password, because 48 bytes
  // cannot hold the fixed parts.
  EXPECT_EQ(open_bundle(sealed->substr(0, 48), "pw").error(), kNotABundle);
}

TEST(Container, WeOpenWhatThePeerSeals) {
  corvella::testing::TempConfigHome dir;
  const std::string plain = R"({"servers":[],"note":"made elsewhere"})";
  put(dir.root() / "plain.json", plain);
  // Fatal, because the file read next exists only if the peer succeeded.
  ASSERT_EQ(run_peer("seal", dir.root() / "plain.json", kPassword, dir.root() / "peer.kxex"), 0);
  const std::string file = slurp(dir.root() / "peer.kxex");
  EXPECT_EQ(open_bundle(file, kPassword).value(), plain);
  EXPECT_EQ(open_bundle(file, "other").error(), kWrongPassword);
}

TEST(Container, PeerOpensWhatWeSeal) {
  corvella::testing::TempConfigHome dir;
  const std::string plain(100000, 'x');
  auto sealed = seal_bundle(plain, kPassword);
  ASSERT_TRUE(sealed);
  put(dir.root() / "ours.kxex", *sealed);
  ASSERT_EQ(run_peer("open", dir.root() / "ours.kxex", kPassword, dir.root() / "plain.out"), 0);
  EXPECT_EQ(slurp(dir.root() / "plain.out"), plain);
  // The peer has to refuse a wrong password too, which shows that its success above depended on
  // the right one.
  EXPECT_NE(run_peer("open", dir.root() / "ours.kxex", "wrong", dir.root() / "other.out"), 0);
}

}  // namespace
}  // namespace corvella::bundle
