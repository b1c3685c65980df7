/*
 * Checks which lines count as known host entries and how a bundle's entries are merged into the
 * stored file. is_known_host_entry judges a single line, while merge_known_hosts reads the file,
 * adds the bundle's entries for hosts not stored yet and writes the result back. The merge tests
 * compare whole file contents, so line order, line endings and untouched bytes are all pinned.
 */
#include "bundle/known_hosts_merge.hpp"
#include "bundle_files.hpp"
#include "support/temp_home.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace corvella::bundle {
namespace {

using testing::put;
using testing::slurp;

// A SHA-256 digest in base64 without padding has 43 characters: here 42 letters and a slash, which
// covers a character outside letters and digits.
const std::string kFp = "SHA256:" + std::string(42, 'A') + "/";
const std::string kOtherFp = "SHA256:" + std::string(43, 'B');

// The host may itself contain colons, as ::1 does, so the port has to be found from the right.
// Ports stop at 65535 and take no leading zero, and exactly one space precedes the fingerprint.
TEST(KnownHostsMerge, EntryForms) {
  const struct {
    std::string line;
    bool entry;
  } cases[] = {
      {"web:22:ssh-ed25519 " + kFp, true},
      {"web:22 " + kFp, true},
      {"::1:2222:ecdsa-sha2-nistp256 " + kFp, true},
      {"::1:22 " + kFp, true},
      {"h:65535:sk-ssh-ed25519@openssh.com " + kFp, true},
      {"web:22:ssh-ed25519  " + kFp, false},
      {"web:22:ssh-ed25519 " + kFp + " extra", false},
      {"web:65536:ssh-ed25519 " + kFp, false},
      {"web:022:ssh-ed25519 " + kFp, false},
      {"web::ssh-ed25519 " + kFp, false},
      {":22:ssh-ed25519 " + kFp, false},
      {"web:22:ssh-ed25519 SHA256:short", false},
      {"web:22:ssh-ed25519 MD5:" + std::string(43, 'A'), false},
      {"web ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAI", false},
      {"# a comment", false},
      {"web:22:ssh-ed25519", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_known_host_entry(c.line), c.entry) << c.line;
}

TEST(KnownHostsMerge, AppendsNewHostsAndKeepsStoredLines) {
  corvella::testing::TempConfigHome dir;
  const auto file = dir.root() / "known_hosts";
  // The stored text mixes a CRLF ending, blank lines and a missing final line feed. The rewrite
  // drops the blank lines and ends each line with a single line feed.
  put(file, "a:22:ssh-ed25519 " + kFp + "\r\n\n   \n# kept comment\nb:22 " + kFp);
  const std::string bundle = "a:22:ssh-ed25519 " + kOtherFp + "\n" +  // stored host field: skipped
                             "  c:22:ssh-rsa " + kFp + " \r\n" +      // trimmed and added
                             "c:22:ssh-rsa " + kOtherFp + "\n" +      // same new host twice: both added
                             "b:22 " + kOtherFp + "\n" +              // stored older entry: skipped
                             "not an entry\n\n" +                     // not in the program's forms
                             "d:2222:ssh-ed25519 " + kFp;             // no final line feed
  ASSERT_TRUE(merge_known_hosts(file, bundle));
  EXPECT_EQ(slurp(file), "a:22:ssh-ed25519 " + kFp + "\n# kept comment\nb:22 " + kFp + "\nc:22:ssh-rsa " +
                             kFp + "\nc:22:ssh-rsa " + kOtherFp + "\nd:2222:ssh-ed25519 " + kFp + "\n");
}

TEST(KnownHostsMerge, EmptyTextCreatesALineFeed) {
  corvella::testing::TempConfigHome dir;
  const auto file = dir.root() / "known_hosts";
  std::filesystem::create_directories(dir.root());
  ASSERT_TRUE(merge_known_hosts(file, ""));
  EXPECT_EQ(slurp(file), "\n");
}

TEST(KnownHostsMerge, AnUnreadableFileIsLeftAlone) {
  corvella::testing::TempConfigHome dir;
  const auto file = dir.root() / "known_hosts";
  // The bytes FF and FE never occur in valid UTF-8, so decoding fails after a good first line.
  put(file, "a:22 " + kFp + "\n\xff\xfe");
  auto r = merge_known_hosts(file, "z:22 " + kFp);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "read \"" + file.string() + "\": stream did not contain valid UTF-8");
  EXPECT_EQ(slurp(file), "a:22 " + kFp + "\n\xff\xfe");

  std::filesystem::remove(file);
  // A folder at the path makes the read itself fail; only the start of the message is compared
  // because the rest comes from further down.
  std::filesystem::create_directories(file);
  r = merge_known_hosts(file, "z:22 " + kFp);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("read ")) << r.error();
}

}  // namespace
}  // namespace corvella::bundle
