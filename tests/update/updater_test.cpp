/*
 * Runs the updater from feed to installer against a local HTTPS stub, with a real signing key and
 * a shell script as the installer. check() asks the endpoints and yields an error, no offer or a
 * release; download_and_install() takes a release, fetches its package and starts the installer
 * once the signature holds. PageUpdater sits on top and remembers the release between the two
 * calls. The stub's list of requests and the script's output files show how far a run got, which
 * an error text alone cannot.
 */
#include "update/updater.hpp"

#include "update/page_updater.hpp"

#include "fixture.hpp"
#include "support/http_stub.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace corvella::update {
namespace {

namespace fs = std::filesystem;
using test::sha256_of;
using test::TempDir;
using test::write_file;
using testing::HttpStub;
using testing::read_text;

constexpr std::string_view kFeedPath = "/corvella/latest.json";
constexpr std::string_view kPackagePath = "/dl/corvella_2.41.0_amd64.deb";

// The installer's stand-in records what it was given: the package's
// digest, its folder's mode, and the signature file's text.
constexpr std::string_view kInstaller = R"sh(out=$1; shift
sha256sum "$1" | cut -d' ' -f1 > "$out/hash"
stat -c %a "$(dirname "$1")" > "$out/mode"
cp "$2" "$out/sig"
echo "$1" > "$out/package"
)sh";

class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(stub.ready());
    fs::create_directories(dir.path() / "key");
    fs::create_directories(dir.path() / "other");
    fs::create_directories(dir.path() / "out");
    key = std::make_unique<testing::MinisignKey>(dir.path() / "key");
    ASSERT_TRUE(key->ok()) << "the minisign tool is needed";
    package = write_file(dir.path() / "corvella_2.41.0_amd64.deb", std::string(200'000, 'p') + "!");
    // The signature covers the file's bytes as they are now, so a test that needs other contents
    // must write another file or sign again.
    signature = key->sign(package);
    ASSERT_FALSE(signature.empty());
    stub.serve_file(std::string(kPackagePath), package);
    serve_feed("2.41.0", signature);
    installer = write_file(dir.path() / "installer.sh", std::string(kInstaller));
  }

  // Replaces the feed served so far. The version, signature and path are taken as given and need
  // not belong together, which lets a test announce a version for which no package was built.
  void serve_feed(const std::string& version, const std::string& sig, std::string_view path = kPackagePath) {
    boost::json::object feed{
        {"version", version},
        {"notes", "Faster panes"},
        {"platforms",
         {{"linux-x86_64", {{"url", "https://" + stub.host() + std::string(path)}, {"signature", sig}}}}}};
    write_file(dir.path() / "feed.json", json::to_string(feed));
    stub.serve_file(std::string(kFeedPath), dir.path() / "feed.json");
  }

  // The installer words end with the output folder. The package and signature paths follow them,
  // and the script reads those as $1 and $2 after its shift. Downloads go below work_root, here
  // the test's own folder, where leftovers can be looked for.
  UpdaterSettings settings() const {
    return {.endpoints = {"https://" + stub.host() + std::string(kFeedPath)},
            .pubkey = key->setting(),
            .current_version = "2.40.3",
            .ca_file = stub.ca_file(),
            .installer = {"/bin/sh", installer.string(), (dir.path() / "out").string()},
            .work_root = dir.path()};
  }

  bool installer_ran() const { return fs::exists(dir.path() / "out" / "hash"); }
  // Tells a refusal made before the download from one made after it.
  bool package_requested() const {
    const auto all = stub.requests();
    return std::any_of(all.begin(), all.end(), [](const auto& r) { return r.path == kPackagePath; });
  }

  HttpStub stub;
  TempDir dir;
  std::unique_ptr<testing::MinisignKey> key;
  fs::path package, installer;
  std::string signature;
};

TEST_F(UpdaterTest, OffersOnlyANewerRelease) {
  struct Case {
    const char* feed_version;
    const char* current;
    bool offered;
  };
  // The running version is 2.40.3 in each case; an equal version and an older one, 2.40.2, must
  // both give no offer.
  const Case cases[] = {{"2.41.0", "2.40.3", true}, {"2.40.3", "2.40.3", false}, {"2.40.2", "2.40.3", false}};
  for (const auto& c : cases) {
    serve_feed(c.feed_version, signature);
    auto s = settings();
    s.current_version = c.current;
    auto offer = Updater(s).check();
    // The result has two layers: the outer one says whether the check worked, the inner one
    // whether there is a release. Being up to date is a success with an empty inner value.
    ASSERT_TRUE(offer) << offer.error();
    EXPECT_EQ(offer->has_value(), c.offered) << c.feed_version;
    if (c.offered) {
      EXPECT_EQ((*offer)->notes, "Faster panes");
    }
  }
}

TEST_F(UpdaterTest, EndpointsAreTriedInOrderAndOnlyOverHttps) {
  auto s = settings();
  const std::string feed = "https://" + stub.host() + std::string(kFeedPath);
  // Plain http is never asked; a closed port fails; the stub answers.
  s.endpoints = {"http://" + stub.host() + "/plain.json", "https://127.0.0.1:1/x.json", feed};
  auto offer = Updater(s).check();
  ASSERT_TRUE(offer) << offer.error();
  ASSERT_TRUE(offer->has_value());
  // The working feed stands last in the list, so reaching it shows that the two failures before it
  // did not end the search.
  for (const auto& r : stub.requests()) EXPECT_EQ(r.path, kFeedPath);

  // 204 from the first endpoint that answers means nothing is offered.
  stub.respond(204, "");
  s.endpoints = {"https://" + stub.host() + "/no-update.json", feed};
  offer = Updater(s).check();
  ASSERT_TRUE(offer) << offer.error();
  // An empty offer, not an error: the endpoint did answer.
  EXPECT_FALSE(offer->has_value());

  // When every endpoint fails, the last failure is the answer.
  stub.respond(500, "{}");
  // The closed port comes first, so finding 500 in the message shows that the later failure
  // replaced the earlier one.
  s.endpoints = {"https://127.0.0.1:1/x.json", "https://" + stub.host() + "/broken.json"};
  offer = Updater(s).check();
  ASSERT_FALSE(offer);
  EXPECT_NE(offer.error().find("status code 500"), std::string::npos) << offer.error();
}

TEST_F(UpdaterTest, ATransferFailureNamesItsKindByTheTransferLibrarysCode) {
  auto s = settings();
  // A closed port: no connection, whatever the words say.
  s.endpoints = {"https://127.0.0.1:1/x.json"};
  auto offer = Updater(s).check();
  ASSERT_FALSE(offer);
  // The message carries a kind and then a number, so the cause can be told without relying on the
  // library's wording.
  EXPECT_NE(offer.error().find(": transfer offline 7: "), std::string::npos) << offer.error();
  // The stub's certificate against the system's store: the secure connection fails.
  s.endpoints = {"https://" + stub.host() + std::string(kFeedPath)};
  s.ca_file.clear();
  offer = Updater(s).check();
  ASSERT_FALSE(offer);
  // Only the kind is checked here; the number after it is left open.
  EXPECT_NE(offer.error().find(": transfer tls "), std::string::npos) << offer.error();
}

TEST_F(UpdaterTest, SlowFeedTimesOut) {
  stub.respond(200, "{}", 30);
  auto s = settings();
  s.endpoints = {"https://" + stub.host() + "/slow.json"};
  // The limit is passed to this one call and is not part of the settings.
  auto offer = Updater(s).check(std::chrono::milliseconds(300));
  ASSERT_FALSE(offer);
  // The first letter is left out so that both "Timed out" and "timed out" match.
  EXPECT_NE(offer.error().find("imed out"), std::string::npos) << offer.error();
}

TEST_F(UpdaterTest, InstallerGetsExactlyTheVerifiedPackage) {
  Updater updater(settings());
  auto offer = updater.check();
  ASSERT_TRUE(offer && offer->has_value());
  auto done = updater.download_and_install(**offer);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(read_text(dir.path() / "out" / "hash"), sha256_of(package));
  // The folder that holds the package must be closed to other users while the installer runs, so
  // the script reads the mode at that moment; afterwards the folder is gone.
  EXPECT_EQ(read_text(dir.path() / "out" / "mode"), "700\n");
  EXPECT_EQ(read_text(dir.path() / "out" / "sig"), signature);
  // The private download folder is gone afterwards.
  std::string handed = read_text(dir.path() / "out" / "package");
  // Drops the line break that echo added, which would otherwise be part of the path.
  handed.pop_back();
  EXPECT_FALSE(fs::exists(fs::path(handed).parent_path()));
}

TEST_F(UpdaterTest, UnverifiedPackagesNeverReachTheInstaller) {
  fs::create_directories(dir.path() / "foreign");
  testing::MinisignKey foreign_key(dir.path() / "foreign");
  ASSERT_TRUE(foreign_key.ok());
  // Has the same 200001 bytes as the real package except for the last one, so neither its size nor
  // its beginning gives it away.
  const auto swapped = write_file(dir.path() / "swapped.deb", std::string(200'000, 'p') + "?");

  struct Case {
    const char* name;
    std::string signature;
    fs::path served;
    std::size_t cap;
    bool downloads;  // whether the package may be fetched at all
    const char* error;
  };
  // A foreign signer can be told from the signature text, so that package must not even be
  // requested. The other two are found out during or after the download: the cap of 1000 bytes is
  // far below the package's 200001.
  const Case cases[] = {
      {"another key", foreign_key.sign(package), package, 1u << 20, false, "not by the trusted key"},
      {"swapped package", signature, swapped, 1u << 20, true, "signature verification failed"},
      {"package over the cap", signature, package, 1000, true, "larger than 1000 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what earlier cases requested, so package_requested() speaks for this case alone.
    stub.forget_requests();
    stub.serve_file(std::string(kPackagePath), c.served);
    auto s = settings();
    s.package_cap = c.cap;
    // Built by hand and not taken from check(), so download_and_install has to do its own checking
    // of whatever release it is given.
    Release release{"2.41.0", "", "https://" + stub.host() + std::string(kPackagePath), c.signature};
    auto done = Updater(s).download_and_install(release);
    ASSERT_FALSE(done);
    EXPECT_NE(done.error().find(c.error), std::string::npos) << done.error();
    EXPECT_FALSE(installer_ran());
    if (!c.downloads) {
      EXPECT_FALSE(package_requested());
    }
    // Nothing is left behind in the download root.
    for (const auto& e : fs::directory_iterator(dir.path()))
      EXPECT_NE(e.path().filename().string().rfind("corvella-update-", 0), 0u) << e.path();
  }
}

TEST_F(UpdaterTest, ARedirectedDownloadIsNotTakenForThePackage) {
  // The redirect's own body is what arrives; it is never checked as the package.
  stub.respond(302, "<html>Moved</html>");
  Release release{"2.41.0", "", "https://" + stub.host() + "/moved/corvella.deb", signature};
  auto done = Updater(settings()).download_and_install(release);
  ASSERT_FALSE(done);
  EXPECT_NE(done.error().find("redirect (302) not followed"), std::string::npos) << done.error();
  // A message about the signature would mean that the redirect's body had been verified as if it
  // were the package.
  EXPECT_EQ(done.error().find("signature"), std::string::npos) << done.error();
  EXPECT_FALSE(installer_ran());
}

TEST_F(UpdaterTest, ThePageInstallsTheReleaseItWasOffered) {
  // The second argument answers whether this copy is updated by hand; false lets install() go
  // ahead.
  PageUpdater page(std::make_shared<Updater>(settings()), [] { return false; });
  auto none = page.install();
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().find("check for an update first"), std::string::npos);

  auto offer = page.check();
  ASSERT_TRUE(offer && offer->has_value());
  // The feed moves on while the person reads the question.
  const auto newer = write_file(dir.path() / "corvella_2.42.0_amd64.deb", std::string(1000, 'n'));
  stub.serve_file("/dl/corvella_2.42.0_amd64.deb", newer);
  // The newer release is properly signed and could be installed, so reading the feed again in
  // install() would succeed with the wrong package. Only the digest below tells the two apart.
  serve_feed("2.42.0", key->sign(newer), "/dl/corvella_2.42.0_amd64.deb");
  auto done = page.install();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(read_text(dir.path() / "out" / "hash"), sha256_of(package));

  // A check that finds nothing leaves nothing to install.
  serve_feed("2.40.3", signature);
  // Succeeds with no offer, since 2.40.3 is the running version, and must also drop the release
  // remembered from the earlier check.
  ASSERT_TRUE(page.check());
  EXPECT_FALSE(page.install());
}

TEST_F(UpdaterTest, ACopyThatUpdatesByHandNeverInstalls) {
  PageUpdater page(std::make_shared<Updater>(settings()), [] { return true; });
  // Checking still works for such a copy; only the install is refused.
  ASSERT_TRUE(page.check());
  auto done = page.install();
  ASSERT_FALSE(done);
  EXPECT_NE(done.error().find("cannot update itself"), std::string::npos);
  EXPECT_FALSE(installer_ran());
  // The refusal comes before the download, not just before the installer. The feed request made by
  // check() does not count here, because only the package's path is looked for.
  EXPECT_FALSE(package_requested());
}

}  // namespace
}  // namespace corvella::update
