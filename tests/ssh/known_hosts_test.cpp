// The program's own known_hosts: its line forms, verdicts, conversions of
// older entries, and rewrites that keep every other line.

#include "ssh/known_hosts.hpp"
#include "common/atomic_file.hpp"
#include "ssh/host_key.hpp"

#include "ssh/peers.hpp"
#include "support/bounded_run.hpp"

#include <gtest/gtest.h>

namespace corvella::ssh {
namespace {

using namespace testing;

// Checks trusted host keys by writing a known_hosts file as raw text, calling the store, and
// comparing the whole text afterwards, so line order and blank lines count as much as the verdict.
// Each case works in its own temporary folder, where nothing exists at the file's path until the
// case puts a file, a folder or a FIFO there. A lookup may itself rewrite the file, so some cases
// read the text back after a plain check. The check helper turns an error into a test failure;
// cases that expect an error call check_known_host directly.
class KnownHostsTest : public ::testing::Test {
 protected:
  void SetUp() override { file_ = (dir_ = make_temp_dir("kh")) / "known_hosts"; }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string text() { return read_text(file_); }
  KnownHostVerdict check(std::string_view host, std::uint16_t port, std::string_view alg, std::string_view fp) {
    auto v = check_known_host(file_, host, port, alg, fp);
    EXPECT_TRUE(v) << v.error();
    return v.value_or(KnownHostVerdict::unknown);
  }
  fs::path dir_, file_;
};

TEST_F(KnownHostsTest, Verdicts) {
  write_text(file_,
             "# comment\n"
             "h:22:ssh-ed25519 SHA256:aaa   \r\n"
             "h:22:ssh-ed25519 SHA256:second\n"
             "H:22:ssh-rsa SHA256:upper\n"
             "noSpaceLine\n");
  // A changed verdict needs an entry for the same host, port and algorithm. The ecdsa question is
  // therefore unknown, although h:22 is listed and the fingerprint is the stored one.
  struct Case {
    const char* host;
    std::uint16_t port;
    const char* alg;
    const char* fp;
    KnownHostVerdict verdict;
  };
  const Case cases[] = {
      {"h", 22, "ssh-ed25519", "SHA256:aaa", KnownHostVerdict::known},      // trailing blanks and \r\n
      {"h", 22, "ssh-ed25519", "SHA256:second", KnownHostVerdict::changed},  // the first entry decides
      {"h", 22, "ecdsa-sha2-nistp256", "SHA256:aaa", KnownHostVerdict::unknown},
      {"h", 2222, "ssh-ed25519", "SHA256:aaa", KnownHostVerdict::unknown},
      {"h", 22, "ssh-rsa", "SHA256:upper", KnownHostVerdict::unknown},  // hosts are case-sensitive
  };
  for (const Case& c : cases) EXPECT_EQ(check(c.host, c.port, c.alg, c.fp), c.verdict) << c.fp;
}

TEST_F(KnownHostsTest, MissingFileIsEmptyButUnreadableIsAnError) {
  EXPECT_EQ(check("h", 22, "ssh-ed25519", "SHA256:x"), KnownHostVerdict::unknown);
  EXPECT_FALSE(fs::exists(file_));

  // A folder at the path exists but cannot be read as a file, even by root, whom permission bits
  // would not stop.
  fs::create_directory(file_);
  auto v = check_known_host(file_, "h", 22, "ssh-ed25519", "SHA256:x");
  ASSERT_FALSE(v);
  EXPECT_TRUE(v.error().starts_with("read ")) << v.error();
  // Nothing is rewritten over a file that could not be read.
  EXPECT_FALSE(trust_host_key(file_, "h", 22, "ssh-ed25519 SHA256:x"));
  EXPECT_FALSE(forget_host_key(file_, "h", 22));
  EXPECT_TRUE(fs::is_directory(file_));
}

TEST_F(KnownHostsTest, OlderEntryIsConvertedOnAMatch) {
  // An older entry names no algorithm, so only its fingerprint can match. On a match the old line
  // is dropped and the full form is added at the end, which puts the other:22 line ahead of it.
  write_text(file_, "keep me\nh:22 SHA256:old\nother:22 SHA256:zzz\n");
  EXPECT_EQ(check("h", 22, "ssh-ed25519", "SHA256:old"), KnownHostVerdict::known);
  EXPECT_EQ(text(), "keep me\nother:22 SHA256:zzz\nh:22:ssh-ed25519 SHA256:old\n");

  // With a different fingerprint the older line must stay, or the record that reveals the change
  // would be lost.
  write_text(file_, "h:22 SHA256:old\n");
  EXPECT_EQ(check("h", 22, "ssh-ed25519", "SHA256:new"), KnownHostVerdict::changed);
  EXPECT_EQ(text(), "h:22 SHA256:old\n");
}

TEST_F(KnownHostsTest, FailedConversionStillAnswersKnown) {
  write_text(file_, "h:22 SHA256:old\n");
  // A folder where the replacement would be written: the file reads, the
  // rewrite fails, whoever runs the test.
  fs::create_directory(common::temp_path_for(file_));
  EXPECT_EQ(check("h", 22, "ssh-ed25519", "SHA256:old"), KnownHostVerdict::known);
  EXPECT_EQ(text(), "h:22 SHA256:old\n");
  EXPECT_TRUE(fs::is_directory(common::temp_path_for(file_)));
}

TEST_F(KnownHostsTest, TrustReplacesTheSameAlgorithmAndKeepsTheRest) {
  // The h:22 line without an algorithm goes too, along with the old ed25519 key, while the rsa key
  // and port 2222 stay. The detail splits at its first space, so "SHA256:new fp" is stored whole.
  write_text(file_, "\nh:22:ssh-ed25519 SHA256:old\nh:22:ssh-rsa SHA256:rsa\nh:22 SHA256:older\nh:2222:ssh-ed25519 SHA256:p\n");
  ASSERT_TRUE(trust_host_key(file_, "h", 22, "ssh-ed25519 SHA256:new fp"));
  EXPECT_EQ(text(), "\nh:22:ssh-rsa SHA256:rsa\nh:2222:ssh-ed25519 SHA256:p\nh:22:ssh-ed25519 SHA256:new fp\n");
}

TEST_F(KnownHostsTest, FifoInItsPlaceIsAnErrorNotAWait) {
  ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0);
  // Opening a FIFO to read normally blocks until a writer comes, so the calls run under a time
  // limit and a hang becomes a failed test.
  const auto run = corvella::testing::run_bounded([&] {
    auto verdict = check_known_host(file_, "h", 22, "ssh-ed25519", "SHA256:x");
    auto saved = save_known_host(file_, "h", 22, "ssh-ed25519", "SHA256:x");
    return (verdict ? std::string("verdict") : verdict.error()) + "|" + (saved ? "saved" : saved.error());
  });
  ASSERT_TRUE(run.finished) << run.report;
  const std::string error = "read \"" + file_.string() + "\": not a regular file";
  // Saving gives the same read error as checking, because it has to read the existing lines before
  // it can rewrite them.
  EXPECT_EQ(run.report, error + "|" + error);
  EXPECT_FALSE(fs::is_regular_file(file_));
}

TEST_F(KnownHostsTest, TrustRefusesADetailWithoutTwoParts) {
  for (const char* detail : {"nospace", " SHA256:x", "ssh-ed25519 ", ""}) {
    auto r = trust_host_key(file_, "h", 22, detail);
    ASSERT_FALSE(r) << detail;
    EXPECT_EQ(r.error(), "fingerprint must be \"algorithm fingerprint\"");
    EXPECT_EQ(r.error().size(), 43u);
  }
  EXPECT_FALSE(fs::exists(file_));
}

TEST_F(KnownHostsTest, ForgetRemovesOnlyThatHostAndPort) {
  // The host and port must start the line and be followed by a colon or a space with a fingerprint
  // after it. That removes A and B, but not the bare h:22, h:22x or the comment line.
  write_text(file_, "h:22:ssh-ed25519 A\nh:22 B\nh:2222:ssh-ed25519 C\nh:22\nh:22x D\n# h:22 E\n");
  ASSERT_TRUE(forget_host_key(file_, "h", 22));
  EXPECT_EQ(text(), "h:2222:ssh-ed25519 C\nh:22\nh:22x D\n# h:22 E\n");

  // A missing file becomes a single line break.
  fs::remove(file_);
  ASSERT_TRUE(forget_host_key(file_, "h", 22));
  EXPECT_EQ(text(), "\n");
}

TEST(KnownHostsLines, NonBlankLinesUnchanged) {
  EXPECT_EQ(known_hosts_lines("a:1:x F\r\n\n   \n  b:2 G  \nc"),
            (std::vector<std::string>{"a:1:x F", "  b:2 G  ", "c"}));
}

TEST(HostKeyFingerprint, OpenSshForm) {
  // The SHA-256 of the empty blob, unpadded base64.
  EXPECT_EQ(sha256_fingerprint(""), "SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU");
}

}  // namespace
}  // namespace corvella::ssh
