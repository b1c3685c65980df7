/*
 * Checks signature verification against signatures made by the real minisign tool, in its
 * prehashed and its legacy form. The fixture makes two keys and signs one file with both. The
 * tests then alter the file, the signature text or the key one at a time and expect a refusal that
 * names the matching cause. Verification goes from the key setting and the signature text to
 * parsed values, and then over bytes in memory or a file on disk, which must agree.
 */
#include "update/minisign.hpp"

#include "fixture.hpp"

#include <gtest/gtest.h>

namespace corvella::update {
namespace {

namespace fs = std::filesystem;
using test::sha256_of;
using test::TempDir;
using test::write_file;

// What SetUp produced, kept as text so that a test can alter a copy and parse it afresh.
struct Signed {
  std::string key;      // setting form
  std::string other;    // another key's setting
  std::string content;  // the signed file's bytes
  fs::path file;
  std::string prehashed, legacy, foreign;  // signature texts
};

class MinisignTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir.path() / "a");
    fs::create_directories(dir.path() / "b");
    testing::MinisignKey mine(dir.path() / "a"), theirs(dir.path() / "b");
    // A fatal failure in SetUp keeps the test body from running, so a machine without the tool
    // reports this message and not a string of odd refusals.
    ASSERT_TRUE(mine.ok() && theirs.ok()) << "the minisign tool is needed";
    s.content = std::string(3000, 'x') + "package bytes";
    s.file = write_file(dir.path() / "pkg.deb", s.content);
    s.key = mine.setting();
    s.other = theirs.setting();
    // The second argument picks the form: false gives the prehashed signature, true the legacy
    // one. The fixed comment gives the tests a known text to change.
    s.prehashed = mine.sign(s.file, false, "timestamp:1 file:pkg.deb");
    s.legacy = mine.sign(s.file, true);
    s.foreign = theirs.sign(s.file);
    ASSERT_FALSE(s.prehashed.empty() || s.legacy.empty() || s.foreign.empty());
  }
  TempDir dir;
  Signed s;
};

TEST_F(MinisignTest, VerifiesWhatTheToolSignedAndRefusesEveryChange) {
  const std::string flipped_file = [&] {
    std::string c = s.content;
    // Flips the lowest bit of one byte in the run of x's, turning it into a y. The length stays at
    // 3013 bytes, so only the content can give the change away.
    c[1234] ^= 0x01;
    return c;
  }();
  const std::string changed_comment = [&] {
    std::string t = s.prehashed;
    const auto at = t.find("timestamp:1");
    // "timestamp:" is 10 characters long, so at + 10 is the digit 1.
    t[at + 10] = '2';
    return t;
  }();
  struct Case {
    const char* name;
    const std::string& key;
    std::string sig;
    std::string bytes;
    const char* error;  // null: verifies; otherwise part of the refusal
  };
  const Case cases[] = {
      {"prehashed", s.key, s.prehashed, s.content, nullptr},
      {"legacy", s.key, s.legacy, s.content, nullptr},
      {"flipped file byte", s.key, s.prehashed, flipped_file, "signature verification failed"},
      {"flipped file byte, legacy", s.key, s.legacy, flipped_file, "signature verification failed"},
      {"another key's signature", s.key, s.foreign, s.content, "not by the trusted key"},
      {"another trusted key", s.other, s.prehashed, s.content, "not by the trusted key"},
      {"changed trusted comment", s.key, changed_comment, s.content, "trusted comment"},
      {"flipped file signature", s.key, test::flip_in_line(s.prehashed, 1), s.content, ""},
      {"flipped comment signature", s.key, test::flip_in_line(s.prehashed, 3), s.content, "trusted comment"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto key = public_key_from_setting(c.key);
    ASSERT_TRUE(key) << key.error();
    auto sig = parse_signature(c.sig);
    if (!sig) {
      // A flipped symbol may already break the signature's own layout.
      EXPECT_NE(c.error, nullptr) << sig.error();
      // Without a parsed signature there is nothing to verify, and the refusal has already been
      // accepted above.
      continue;
    }
    auto in_memory = verify_bytes(*key, *sig, c.bytes);
    const auto on_disk_path = write_file(dir.path() / "check.bin", c.bytes);
    auto on_disk = verify_file(*key, *sig, on_disk_path);
    if (!c.error) {
      EXPECT_TRUE(in_memory) << in_memory.error();
      EXPECT_TRUE(on_disk) << on_disk.error();
    } else {
      ASSERT_FALSE(in_memory);
      ASSERT_FALSE(on_disk);
      EXPECT_NE(in_memory.error().find(c.error), std::string::npos) << in_memory.error();
      // Both ways must give the same words, not merely both refuse.
      EXPECT_EQ(on_disk.error(), in_memory.error());
    }
  }
}

TEST_F(MinisignTest, SignerIsKnownFromTheTextsAlone) {
  auto key = public_key_from_setting(s.key);
  ASSERT_TRUE(key);
  auto foreign = parse_signature(s.foreign);
  ASSERT_TRUE(foreign);
  // Needs neither the file nor its digest, so a wrong signer can be found before a package is
  // fetched or read.
  EXPECT_FALSE(check_signer(*key, *foreign));
  // The file is never opened for a foreign signature: a missing file gives
  // the signer's refusal, not an open failure.
  auto r = verify_file(*key, *foreign, dir.path() / "missing");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("not by the trusted key"), std::string::npos) << r.error();
}

TEST(MinisignTexts, MalformedKeysAndSignaturesAreRefused) {
  const char* bad_keys[] = {"", "not base64!", "dW50cnVzdGVk",  // decodes, wrong length
                            "untrusted comment: x\nRWQAAAA=\n"};
  for (const char* k : bad_keys) EXPECT_FALSE(parse_public_key(k)) << k;
  // In turn: no text, a lone comment line, the two comments in the wrong order, and the right
  // order with signatures of only 3 decoded bytes.
  const char* bad_sigs[] = {
      "",
      "untrusted comment: x\n",
      "trusted comment: x\nAAAA\nuntrusted comment: y\nAAAA\n",
      "untrusted comment: x\nAAAA\ntrusted comment: y\nAAAA\n",
  };
  for (const char* sig : bad_sigs) EXPECT_FALSE(parse_signature(sig)) << sig;
}

}  // namespace
}  // namespace corvella::update
