/*
 * Runs collect_key_files and place_key_files against real files in a temporary directory.
 * Collecting takes servers plus a resolver from reference to path, and yields KeyFile entries that
 * hold references, a file name and base64 text. Placing takes such entries, writes them into a
 * keys folder under the given root, and returns a count and a map from each reference to its new
 * relative path. The two halves are tested apart, so the placing tests feed entries built by hand
 * and do not depend on the collector.
 */
#include "bundle/key_collect.hpp"
#include "bundle/key_store.hpp"
#include "bundle_files.hpp"
#include "common/base64.hpp"
#include "support/bounded_run.hpp"
#include "support/temp_home.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace corvella::bundle {
namespace {

using testing::mode_of;
using testing::put;
using testing::slurp;

// Sets only the key reference, so that alone decides what the collector does with the server.
config::Server with_key(std::optional<std::string> key_ref) {
  config::Server s;
  s.key_ref = std::move(key_ref);
  return s;
}

// Takes plain bytes and encodes them, so a test that needs broken base64 has to build the KeyFile
// itself.
KeyFile key(std::string name, std::string bytes, std::vector<std::string> refs = {"r"}) {
  return KeyFile{std::move(refs), std::move(name), base64::encode(bytes)};
}

TEST(KeyCollect, OneEntryPerContentWithUniqueNames) {
  corvella::testing::TempConfigHome dir;
  const auto root = dir.root();
  // Three files share a name but not their bytes, and the fourth shares bytes with the first under
  // another name, so matching by name and matching by content give different results.
  put(root / "a/id_rsa", "key one");
  put(root / "b/id_rsa", "key two");
  put(root / "c/id_rsa", "key three");
  put(root / "copy/other_name", "key one");
  std::filesystem::create_directories(root / "folder");
  const auto resolve = [&](std::string_view ref) { return root / std::string(ref); };

  // Nine servers leave three entries. An absent, blank or dangling reference and one that names a
  // folder are passed over without an error, and the padded spelling of a/id_rsa adds no second
  // reference.
  const auto keys =
      collect_key_files({with_key("a/id_rsa"), with_key("  a/id_rsa\t"), with_key(std::nullopt),
                         with_key("   "), with_key("missing"), with_key("folder"), with_key("b/id_rsa"),
                         with_key("copy/other_name"), with_key("c/id_rsa")},
                        resolve);
  ASSERT_EQ(keys.size(), 3u);
  // The copy comes after b/id_rsa in the input, yet it joins the first entry, which keeps the name
  // it was first seen under.
  EXPECT_EQ(keys[0], (KeyFile{{"a/id_rsa", "copy/other_name"}, "id_rsa", base64::encode("key one")}));
  // Taken names get a numeric suffix that starts at 2, so the third id_rsa becomes id_rsa.3.
  EXPECT_EQ(keys[1], (KeyFile{{"b/id_rsa"}, "id_rsa.2", base64::encode("key two")}));
  EXPECT_EQ(keys[2], (KeyFile{{"c/id_rsa"}, "id_rsa.3", base64::encode("key three")}));
}

TEST(KeyCollect, FifoAndDeviceKeysStayBehind) {
  corvella::testing::TempConfigHome dir;
  const auto root = dir.root();
  put(root / "real", "key");
  // Opening a FIFO for reading blocks until a writer appears, and /dev/zero never reaches an end,
  // so a plain read of either would hang or grow without limit.
  ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", root / "zero");
  const auto resolve = [&](std::string_view ref) { return root / std::string(ref); };
  const auto run = corvella::testing::run_bounded([&] {
    std::string names;
    // The regular file comes last, so its name is reported only if the loop got past both special
    // files.
    for (const auto& k : collect_key_files({with_key("fifo"), with_key("zero"), with_key("real")}, resolve))
      names += k.name + " ";
    return names;
  });
  ASSERT_TRUE(run.finished) << run.report;
  EXPECT_EQ(run.report, "real ");
}

TEST(KeyStore, UnsafeNamesAreRefusedAfterTheData) {
  corvella::testing::TempConfigHome dir;
  // The explicit length 5 keeps the NUL and the x behind it; built from the literal alone, the
  // string would end at nul.
  for (const std::string& name :
       std::vector<std::string>{"", ".", "..", "a/b", "a\\b", "c:d", std::string("nul\0x", 5), "/abs"}) {
    auto placed = place_key_files(dir.root(), {key(name, "data")});
    ASSERT_FALSE(placed) << name;
    EXPECT_EQ(placed.error(), "unsafe key file name in bundle: " + name);
  }
  for (const std::string name : {"with space", "[brackets]", "\xed\x82\xa4", "...", ".hidden"})
    EXPECT_TRUE(place_key_files(dir.root(), {key(name, "data")})) << name;

  // Name and data are both bad here, and the data error wins, which pins the order of the two
  // checks.
  auto both_bad = place_key_files(dir.root(), {KeyFile{{"r"}, "../x", "not base64!"}});
  ASSERT_FALSE(both_bad);
  EXPECT_TRUE(both_bad.error().starts_with("invalid key data: ")) << both_bad.error();
}

TEST(KeyStore, NewFilesArePrivateAndClashesNeverOverwrite) {
  corvella::testing::TempConfigHome dir;
  const auto keys_dir = dir.root() / "keys";
  put(keys_dir / "id_ed25519", "already here");
  put(keys_dir / "same", "identical");
  ::chmod(keys_dir.c_str(), 0755);
  // With umask 0 nothing trims the creation modes, so private modes must come from the code under
  // test. The mask belongs to the whole process, so it is put back before the first assertion that
  // can leave the test.
  const auto old_umask = ::umask(0);

  auto placed = place_key_files(
      dir.root(), {key("id_ed25519", "new key", {"~/.ssh/id_ed25519", "k2"}), key("same", "identical", {"s"}),
                   key("fresh", "fresh key", {"f"}), key("fresh", "another fresh key", {"f2", "k2"})});
  ::umask(old_umask);
  ASSERT_TRUE(placed) << placed.error();
  // The count includes the key whose identical file was already there.
  EXPECT_EQ(placed->count, 4u);
  // Reference k2 is listed by the first and the last key, and the later one wins: keys/fresh.2,
  // not keys/id_ed25519.2.
  EXPECT_EQ(placed->refs, (std::map<std::string, std::string>{{"~/.ssh/id_ed25519", "keys/id_ed25519.2"},
                                                              {"k2", "keys/fresh.2"},
                                                              {"s", "keys/same"},
                                                              {"f", "keys/fresh"},
                                                              {"f2", "keys/fresh.2"}}));
  EXPECT_EQ(slurp(keys_dir / "id_ed25519"), "already here");
  EXPECT_EQ(slurp(keys_dir / "id_ed25519.2"), "new key");
  EXPECT_EQ(slurp(keys_dir / "fresh"), "fresh key");
  EXPECT_EQ(slurp(keys_dir / "fresh.2"), "another fresh key");
  EXPECT_FALSE(std::filesystem::exists(keys_dir / "same.2"));
  // The folder existed with mode 0755, so placing also tightens a folder it did not create.
  EXPECT_EQ(mode_of(keys_dir), 0700u);
  EXPECT_EQ(mode_of(keys_dir / "fresh"), 0600u) << "with umask 0 too";
  EXPECT_EQ(mode_of(keys_dir / "id_ed25519.2"), 0600u);
}

TEST(KeyStore, FailuresNameTheStep) {
  corvella::testing::TempConfigHome dir;
  put(dir.root() / "file_not_folder", "x");
  auto no_dir = place_key_files(dir.root() / "file_not_folder", {key("k", "data")});
  ASSERT_FALSE(no_dir);
  EXPECT_TRUE(no_dir.error().starts_with("create keys dir: ")) << no_dir.error();

  put(dir.root() / "keys", "a file where the folder goes");
  auto not_a_dir = place_key_files(dir.root(), {key("k", "data")});
  ASSERT_FALSE(not_a_dir);
  EXPECT_TRUE(not_a_dir.error().starts_with("create keys dir: ")) << not_a_dir.error();

  // The keys path is still a regular file, which made the previous call fail, so success here
  // shows that an empty list skips the folder step.
  EXPECT_TRUE(place_key_files(dir.root(), {}).value().refs.empty()) << "no keys, no folder needed";

  // Each character is acceptable, but 300 bytes exceed the 255 that common Linux file systems
  // allow, so the refusal comes from the system and carries its error number.
  const std::string long_name(300, 'n');
  auto too_long = place_key_files(dir.root() / "sub", {key("ok", "1"), key(long_name, "2")});
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error(), "write key \"" + (dir.root() / "sub/keys" / long_name).string() +
                                  "\": File name too long (os error 36)");
  EXPECT_EQ(slurp(dir.root() / "sub/keys/ok"), "1") << "keys stored before the failure stay";
}

}  // namespace
}  // namespace corvella::bundle
