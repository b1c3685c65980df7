/*
 * Checks the install step that verifies a package, copies it to a spool folder and hands the copy
 * to apt-get. Real Debian packages are built with dpkg-deb and signed with a key made for the
 * test, while a small shell script takes apt-get's place and records what it received. The refusal
 * tests look at the error text and also at the script's output, since a refused package must not
 * get as far as apt-get.
 */
#include "update/root_install.hpp"

#include "fixture.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace corvella::update {
namespace {

namespace fs = std::filesystem;
using test::sha256_of;
using test::TempDir;
using test::write_file;
using testing::read_text;

// apt-get's stand-in records the path and digest of what it was given.
constexpr std::string_view kApt = R"(out=$1; shift
sha256sum "$1" | cut -d' ' -f1 > "$out/hash"
echo "$1" > "$out/package"
)";

// The key, the packages, the spool and the script's output all live below one temporary folder. A
// test builds its packages first and then passes settings() to install_update.
class RootInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir.path() / "key");
    fs::create_directories(dir.path() / "out");
    key = std::make_unique<testing::MinisignKey>(dir.path() / "key");
    ASSERT_TRUE(key->ok()) << "the minisign tool is needed";
    apt = write_file(dir.path() / "apt.sh", std::string(kApt));
  }

  // A small real Debian package.
  fs::path build_deb(const std::string& name, const std::string& version) {
    const fs::path root = dir.path() / ("root-" + name + "-" + version);
    // The package name and version checked by install_update come from the package itself, so the
    // tests vary them here and not through the settings.
    write_file(root / "DEBIAN" / "control", "Package: " + name + "\nVersion: " + version +
                                                "\nArchitecture: all\nMaintainer: t <t@example.invalid>\n"
                                                "Description: test\n");
    // Puts the version into the contents too, so two builds differ in more than their control
    // data.
    write_file(root / "usr" / "share" / "doc" / name / "note", version);
    const fs::path deb = dir.path() / (name + "_" + version + ".deb");
    const std::string cmd =
        "dpkg-deb --root-owner-group --build '" + root.string() + "' '" + deb.string() + "' >/dev/null 2>&1";
    // An ASSERT needs a function that returns void, so a failed build is recorded here and the
    // test goes on.
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return deb;
  }
  fs::path signed_deb(const std::string& name, const std::string& version) {
    auto deb = build_deb(name, version);
    write_file(deb.string() + ".sig", key->sign(deb));
    return deb;
  }
  // The spool is only named, not created, which leaves its creation and its mode to
  // install_update. The package path is added after the apt words, so the script sees the output
  // folder as its first argument and the package as its second.
  RootInstallSettings settings() const {
    RootInstallSettings s;
    s.pubkey = key->setting();
    s.spool = dir.path() / "spool";
    s.installed_version = "2.40.3";
    s.apt = {"/bin/sh", apt.string(), (dir.path() / "out").string()};
    return s;
  }
  // The script writes hash before its other file, so that file's presence shows that it was
  // started.
  bool apt_ran() const { return fs::exists(dir.path() / "out" / "hash"); }

  TempDir dir;
  std::unique_ptr<testing::MinisignKey> key;
  fs::path apt;
};

TEST_F(RootInstallTest, InstallsAVerifiedCopyFromItsOwnFolder) {
  const auto deb = signed_deb("corvella", "2.41.0");
  auto done = install_update(settings(), deb, deb.string() + ".sig");
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(read_text(dir.path() / "out" / "hash"), sha256_of(deb));
  const std::string handed = read_text(dir.path() / "out" / "package");
  // rfind with position 0 matches only at the start, so this asks whether the path begins with the
  // spool folder. The line break that echo added does no harm.
  EXPECT_EQ(handed.rfind((dir.path() / "spool").string(), 0), 0u) << handed;
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / "spool").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The copy is removed once apt-get is done.
  EXPECT_TRUE(fs::is_empty(dir.path() / "spool"));
}

TEST_F(RootInstallTest, RefusesWhatMustNotBeInstalled) {
  const auto good = signed_deb("corvella", "2.41.0");
  const auto swapped = build_deb("corvella", "2.42.0");  // unsigned, handed with good's signature
  const auto older = signed_deb("corvella", "2.40.1");
  const auto same = signed_deb("corvella", "2.40.3");
  // Properly signed and far newer than 2.40.3, so the package's name is the one thing left to
  // refuse.
  const auto other = signed_deb("corvella-other", "9.0.0");
  const auto fifo = dir.path() / "fifo.deb";
  // Nobody opens the other end, so a plain blocking open for reading would hang the test instead
  // of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto link = dir.path() / "link.deb";
  // Leads to a package that would pass together with good's signature, so the refusal must come
  // from the link itself.
  fs::create_symlink(good, link);
  struct Case {
    const char* name;
    fs::path package;
    fs::path signature;
    const char* error;
  };
  const std::string good_sig = good.string() + ".sig";
  const Case cases[] = {
      {"swapped file", swapped, good_sig, "signature verification failed"},
      {"older package", older, older.string() + ".sig", "is not newer than the installed 2.40.3"},
      {"same version", same, same.string() + ".sig", "is not newer"},
      {"another package", other, other.string() + ".sig", "not \"corvella\""},
      {"a FIFO", fifo, good_sig, "not a regular file"},
      {"a link", link, good_sig, "open"},
      {"a missing signature", good, dir.path() / "none.sig", "open"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto done = install_update(settings(), c.package, c.signature);
    ASSERT_FALSE(done);
    EXPECT_NE(done.error().find(c.error), std::string::npos) << done.error();
    // The output folder is shared by the cases, so a single run of the script would show in the
    // later ones as well.
    EXPECT_FALSE(apt_ran());
  }
}

TEST_F(RootInstallTest, RefusesASpoolOthersCanWrite) {
  const auto deb = signed_deb("corvella", "2.41.0");
  auto s = settings();
  // The mode is set by a separate chmod, because the umask would cut write permission from a newly
  // created folder.
  fs::create_directories(s.spool);
  ::chmod(s.spool.c_str(), 0777);
  auto done = install_update(s, deb, deb.string() + ".sig");
  ASSERT_FALSE(done);
  EXPECT_NE(done.error().find("open to other users"), std::string::npos) << done.error();
  EXPECT_FALSE(apt_ran());
}

TEST_F(RootInstallTest, FirstInstallNeedsNoInstalledVersion) {
  const auto deb = signed_deb("corvella", "1.0.0");
  auto s = settings();
  // With 2.40.3 still set, version 1.0.0 would be refused as not newer.
  s.installed_version.reset();
  auto done = install_update(s, deb, deb.string() + ".sig");
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(apt_ran());
}

}  // namespace
}  // namespace corvella::update
