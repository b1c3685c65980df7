/*
 * Follows a backup the whole way: store file, key files, known hosts and passwords go into a
 * sealed file and come back out in another data folder. The tests call the export and import
 * functions, then compare the returned counts with what is really on disk and in the credential
 * store. Damaged input is checked by taking a snapshot of the folder before and after. Tests that
 * store passwords first ask for a private keyring, while the others work with files alone.
 */
#include "bundle/bundle.hpp"
#include "bundle/container.hpp"
#include "bundle/document.hpp"
#include "bundle_files.hpp"
#include "common/base64.hpp"
#include "common/json.hpp"
#include "config/secrets.hpp"
#include "config/store.hpp"
#include "support/keyring_fixture.hpp"
#include "support/temp_home.hpp"
#include "support/tomllib.hpp"

#include <gtest/gtest.h>

#include <future>
#include <map>

namespace corvella::bundle {
namespace {

namespace fs = std::filesystem;
using testing::mode_of;
using testing::put;
using testing::slurp;

// 43 characters is the length of a SHA-256 digest of 32 bytes in base64 without padding, so the
// text has the shape of a real fingerprint.
const std::string kFp = "SHA256:" + std::string(43, 'Q');

// The key files and known_hosts lie beside the store file, so its parent is the folder the tests
// fill and inspect.
fs::path data_dir(const corvella::testing::TempConfigHome& home) {
  return home.store().parent_path();
}

// The host comes from the name, "web" giving "web.example". It is built from s.name because the
// parameter has already been moved from by then.
config::Server ssh_server(std::string id, std::string name,
                          std::optional<std::string> key_ref = std::nullopt) {
  config::Server s;
  s.id = std::move(id);
  s.name = std::move(name);
  s.host = s.name + ".example";
  s.key_ref = std::move(key_ref);
  return s;
}

// Every file below `root`: its bytes and mode, to show that nothing changed.
std::map<std::string, std::pair<std::string, unsigned>> snapshot(const fs::path& root) {
  // The map sorts by path, so two snapshots compare equal whatever order the directory is walked
  // in.
  std::map<std::string, std::pair<std::string, unsigned>> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    out[e.path().string()] = {e.is_regular_file() ? slurp(e.path()) : std::string("<dir>"),
                              mode_of(e.path())};
  return out;
}

// Opens an exported file without importing it. value() throws when the password does not fit,
// which fails the calling test.
std::string plain_text_of(const fs::path& file, std::string_view password) {
  return open_bundle(slurp(file), password).value();
}

// Tests that need no credential store: the data folder of each is its own.
class BundleFiles : public ::testing::Test {
 protected:
  corvella::testing::TempConfigHome home;
  // Initialised from home, which therefore has to be declared first.
  fs::path target = home.root() / "out" / "corvella-backup.kxex";
  void SetUp() override { fs::create_directories(target.parent_path()); }
};

TEST_F(BundleFiles, EmptyStoreExportsTheSmallestDocument) {
  auto counts = export_bundle_file(target.string(), "pw", false, false);
  ASSERT_TRUE(counts) << counts.error();
  EXPECT_EQ(*counts, ExportCounts{});
  // 49 bytes of container around the 152 bytes of the empty document.
  EXPECT_EQ(fs::file_size(target), 201u);
  // Readable and writable by the owner alone, since a bundle can hold keys and passwords.
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(
      plain_text_of(target, "pw"),
      R"({"version":2,"folders":[],"servers":[],"snippets":[],"secrets":{},"keys":[],"known_hosts":null,)"
      R"("settings":null,"pinned":[],"workspaces":[],"recipes":[]})");
  EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), {}), 1) << "no temporary file left";
}

TEST_F(BundleFiles, ExtrasCarryTheSettingsWithoutMachineLocalKeys) {
  config::Config c;
  c.settings.theme = "paper";
  c.settings.pinned_servers = {"local"};
  c.settings.webhook_url = "https://hooks.example/secret";
  ASSERT_TRUE(config::write_store_file(c));
  put(data_dir(home) / "known_hosts", "h:22 " + kFp + "\n");

  // A single blank is a valid password: only the empty one is refused, and nothing is trimmed.
  auto counts = export_bundle_file(target.string(), " ", false, true);
  ASSERT_TRUE(counts) << counts.error();
  // The pinned server is counted although pinnedServers is absent from the settings, because the
  // list travels as a member of its own.
  EXPECT_EQ(*counts, (ExportCounts{.pinned = 1, .settings = true}));
  auto doc = read_bundle_json(plain_text_of(target, " "));
  ASSERT_TRUE(doc) << doc.error();
  ASSERT_TRUE(doc->settings);
  // Counts the settings that travel. Adding one changes this number, which is the moment to decide
  // whether it belongs to one machine and should join the list below.
  EXPECT_EQ(doc->settings->size(), 75u);
  EXPECT_EQ(doc->settings->at("theme"), "paper");
  for (const char* local : {"webhookUrl", "pinnedServers", "useDaemon", "gatewayPort", "recentServers"})
    EXPECT_FALSE(doc->settings->contains(local)) << local;
  EXPECT_EQ(doc->pinned, std::vector<std::string>{"local"});
  EXPECT_EQ(doc->known_hosts, "h:22 " + kFp + "\n");
}

TEST_F(BundleFiles, TargetIsReplacedWholeOrLeftAlone) {
  put(target, "an older bundle");
  // These two names are likely choices for a temporary file beside the target, so an export that
  // used either would destroy a file it does not own.
  put(target.parent_path() / "corvella-backup.tmp", "a file of the user's");
  put(target.parent_path() / ".corvella-backup.kxex.tmp", "another");

  EXPECT_EQ(export_bundle_file(target.string(), "", false, false).error(), "password must not be empty");
  // The empty password is refused before the target is opened for writing, so the older bundle is
  // still whole.
  EXPECT_EQ(slurp(target), "an older bundle");

  ASSERT_TRUE(export_bundle_file(target.string(), "pw", false, false));
  EXPECT_EQ(plain_text_of(target, "pw").size(), 152u);
  EXPECT_EQ(slurp(target.parent_path() / "corvella-backup.tmp"), "a file of the user's");
  EXPECT_EQ(slurp(target.parent_path() / ".corvella-backup.kxex.tmp"), "another");
  // The target and the user's two files; a fourth entry would be a leftover of the export.
  EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), {}), 3);

  const std::string nowhere = (home.root() / "no/such/folder/x.kxex").string();
  EXPECT_EQ(export_bundle_file(nowhere, "pw", false, false).error(),
            "write \"" + nowhere + "\": No such file or directory (os error 2)");
}

// A populated data folder: the store, a key and known_hosts.
class BundleDamage : public BundleFiles {
 protected:
  // The base SetUp has to run as well, since it creates the target folder. The stored server, key
  // and host all differ from those in the bundle, so even a partial import would alter the
  // snapshot.
  void SetUp() override {
    BundleFiles::SetUp();
    config::Config c;
    c.servers = {ssh_server("s1", "stored")};
    ASSERT_TRUE(config::write_store_file(c));
    put(data_dir(home) / "keys" / "id_old", "old key");
    put(data_dir(home) / "known_hosts", "old:22 " + kFp + "\n");

    Bundle b;
    b.servers = {ssh_server("s2", "incoming", "k")};
    // A key's content is held as base64 text in the bundle and is decoded when the file is
    // written.
    b.keys = {KeyFile{{"k"}, "id_new", base64::encode("new key")}};
    b.known_hosts = "new:22 " + kFp;
    sealed = seal_bundle(write_bundle_json(b), "right").value();
  }
  std::string sealed;
};

TEST_F(BundleDamage, DamagedFilesFailAndChangeNothing) {
  const std::size_t n = sealed.size();
  // Flips the lowest bit of one byte in a copy, leaving the sealed original intact for the next
  // case.
  const auto flipped = [&](std::size_t at) {
    std::string s = sealed;
    s[at] = static_cast<char>(s[at] ^ 0x01);
    return s;
  };
  // The offsets hit both ends of each part: magic 0 to 4, salt 5 to 20, nonce 21 to 32, cipher
  // text 33 to n-17 and tag n-16 to n-1. Damage to the magic or a length below 49 means no bundle.
  // Any other damage looks the same as a wrong password, because the tag check fails in both
  // cases.
  const struct {
    std::string name;
    std::string bytes;
    std::string password;
    std::string_view error;
  } cases[] = {
      {"magic", flipped(0), "right", kNotABundle},
      {"version", flipped(4), "right", kNotABundle},
      {"salt first", flipped(5), "right", kWrongPassword},
      {"salt last", flipped(20), "right", kWrongPassword},
      {"nonce first", flipped(21), "right", kWrongPassword},
      {"nonce last", flipped(32), "right", kWrongPassword},
      {"cipher first", flipped(33), "right", kWrongPassword},
      {"cipher middle", flipped(33 + (n - 49) / 2), "right", kWrongPassword},
      {"cipher last", flipped(n - 17), "right", kWrongPassword},
      {"tag first", flipped(n - 16), "right", kWrongPassword},
      {"tag last", flipped(n - 1), "right", kWrongPassword},
      {"length 0", "", "right", kNotABundle},
      {"length 48", sealed.substr(0, 48), "right", kNotABundle},
      {"length 49", sealed.substr(0, 49), "right", kWrongPassword},
      {"length N-1", sealed.substr(0, n - 1), "right", kWrongPassword},
      {"wrong password", sealed, "Right", kWrongPassword},
      {"empty password", sealed, "", kWrongPassword},
  };
  // Taken before the first damaged file is written, so that file has to be removed again before
  // each comparison.
  const auto before = snapshot(home.root());
  for (const auto& c : cases) {
    put(home.root() / "damaged.kxex", c.bytes);
    auto r = import_bundle_file((home.root() / "damaged.kxex").string(), c.password);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
    fs::remove(home.root() / "damaged.kxex");
    EXPECT_EQ(snapshot(home.root()), before) << c.name;
  }
}

TEST_F(BundleDamage, UnreadableDocumentsAndFilesChangeNothing) {
  const auto before = snapshot(home.root());
  const std::string missing = (home.root() / "missing.kxex").string();
  EXPECT_EQ(import_bundle_file(missing, "right").error(),
            "read \"" + missing + "\": No such file or directory (os error 2)");

  // Both bundles here open correctly and fail only in the document reader, whose message then gets
  // the prefix "invalid bundle: ".
  EXPECT_EQ(import_bundle_bytes(seal_bundle("", "pw").value(), "pw").error(),
            "invalid bundle: incomplete JSON at line 1, column 1");
  auto no_keys = seal_bundle(R"({"version":2,"folders":[],"servers":[],"snippets":[],"secrets":{}})", "pw");
  EXPECT_EQ(import_bundle_bytes(*no_keys, "pw").error(),
            "invalid bundle: missing field `keys` at line 1, column 1");
  EXPECT_EQ(snapshot(home.root()), before);
}

TEST_F(BundleDamage, StoreThatCannotBeReadKeepsTheKeysWrittenBefore) {
  // The unbalanced bracket makes the store unreadable, so the import fails after it has opened the
  // bundle.
  put(home.store(), "[[servers]\n");
  auto r = import_bundle_bytes(sealed, "right");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("parse \"" + home.store().string() + "\": ")) << r.error();
  EXPECT_EQ(slurp(home.store()), "[[servers]\n");
  // This fixes the order of the steps: the key file is already written when the store turns out to
  // be unreadable, while known_hosts still has its old content.
  EXPECT_EQ(slurp(data_dir(home) / "keys" / "id_new"), "new key");
  EXPECT_EQ(slurp(data_dir(home) / "known_hosts"), "old:22 " + kFp + "\n");
}

// Records of any text and servers under the program's own credential
// names: each bundle imports whole (its key file first), the store file it
// leaves reads back with Python's tomllib to what the program itself
// reads, and reserved ids never become servers.
TEST_F(BundleFiles, ImportedStoreReadsBackWithTomllib) {
  // The JSON text also serves as the snippet's id. value() throws on text that does not parse, so
  // a typing mistake in a case cannot pass unnoticed.
  const auto schedule = [](const char* text) {
    config::Snippet s;
    s.id = text;
    s.name = "scheduled";
    s.body = "ls";
    s.schedule = json::parse(text).value();
    return s;
  };
  const struct {
    const char* name;
    std::vector<config::Snippet> snippets;
    std::vector<config::Server> servers;
    std::vector<std::string> stored_ids;  // the store's servers afterwards
  } cases[] = {
      {"schedule with an empty key", {schedule(R"({"":1})")}, {}, {"s1"}},
      {"empty key holding a table", {schedule(R"({"":{"x":1},"x":2})")}, {}, {"s1"}},
      {"empty keys in tables of an array", {schedule(R"({"t":[{"":{"":"v"}}]})")}, {}, {"s1"}},
      {"reserved server ids",
       {},
       {ssh_server("gateway-token", "token"), ssh_server("peer-3f2a", "link"), ssh_server("s2", "new"),
        ssh_server("peer", "an ordinary id")},
       {"s1", "s2", "peer"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    config::Config stored;
    stored.servers = {ssh_server("s1", "stored")};
    // The cases share one home, so the store is reset each time; otherwise snippets and servers of
    // an earlier case would still be there.
    ASSERT_TRUE(config::write_store_file(stored));
    Bundle b;
    b.snippets = c.snippets;
    b.servers = c.servers;
    b.keys = {KeyFile{{"k"}, "id_new", base64::encode("new key")}};
    auto r = import_bundle_bytes(seal_bundle(write_bundle_json(b), "pw").value(), "pw");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->keys, 1u);
    // One of the expected ids is s1, which was stored beforehand. In the reserved case three ids
    // remain, so two of the four incoming servers count as added.
    EXPECT_EQ(r->added, c.stored_ids.size() - 1);

    auto after = config::read_store_file();
    ASSERT_TRUE(after) << after.error();
    EXPECT_EQ(after->snippets, c.snippets);
    std::vector<std::string> ids;
    for (const auto& s : after->servers) ids.push_back(s.id);
    // Compares the order too: the stored server stays first and the new ones follow as they stood
    // in the bundle. "peer" is kept, so the bare word is not reserved as "peer-3f2a" is.
    EXPECT_EQ(ids, c.stored_ids);
    // Two parsers have to agree on the same file, which catches text that only the program's own
    // reader would accept.
    corvella::testing::expect_tomllib_agrees(slurp(home.store()), config::write_load_config_json(*after));
  }
}

// A credential store that cannot be reached fails the export; it runs in a
// process of its own (the death-test child), whose bus is one that does not exist.
TEST(BundleKeyring, UnreachableCredentialStoreFailsTheExport) {
  // In this style the child starts the test program afresh instead of continuing a fork, so it
  // inherits no threads or open connections from tests that ran earlier.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/corvella-test-bus", 1);
        // The child ends with _Exit, which runs no destructor: the home is
        // removed when the lambda returns, before that.
        const int code = [] {
          corvella::testing::TempConfigHome home;
          config::Config c;
          c.servers = {ssh_server("s1", "a")};
          // A separate code tells a failed setup from a failed check, which ends with 1.
          if (!config::write_store_file(c)) return 3;
          const auto target = home.root() / "x.kxex";
          auto r = export_bundle_file(target.string(), "pw", false, false);
          // The error has to come from the credential store, and no target may exist: a bundle
          // that silently lacked its passwords would look like a complete backup.
          const bool ok = !r && r.error().starts_with("keyring get: ") && !fs::exists(target);
          // The death test matches its pattern against this output, and it also shows the real
          // message when the check fails.
          std::fprintf(stderr, "%s\n", r ? "exported" : r.error().c_str());
          return ok ? 0 : 1;
        }();
        std::_Exit(code);
      },
      ::testing::ExitedWithCode(0), "keyring get: ");
}

class BundleRoundTrip : public ::testing::Test {
 protected:
  // An empty text means the keyring is ready. A fatal failure in SetUp keeps the test body from
  // running, so no password is written without the private keyring.
  void SetUp() override {
    ASSERT_EQ(corvella::testing::shared_private_keyring(), "") << "no private keyring";
  }
};

TEST_F(BundleRoundTrip, EverythingArrivesOnAnEmptyPc) {
  // Held by pointer so that the old home can be removed halfway through, before the new one is
  // made.
  auto old_pc = std::make_unique<corvella::testing::TempConfigHome>();
  const fs::path old_data = data_dir(*old_pc);
  put(old_pc->root() / "home/.ssh/id_ed25519", "ed25519 private key");
  put(old_data / "keys" / "id_work", "work key");
  put(old_data / "known_hosts", "a.example:22:ssh-ed25519 " + kFp + "\n");

  config::Config c;
  c.folders = {{"Prod"}};
  // The four servers cover an absolute key path outside the data folder, a relative one with
  // blanks around it, one whose file does not exist, and an id that is also one of the program's
  // own credential names.
  c.servers = {ssh_server("s1", "web", (old_pc->root() / "home/.ssh/id_ed25519").string()),
               ssh_server("s2", "db", " keys/id_work "), ssh_server("s3", "no-secret", "keys/missing"),
               ssh_server("gateway-token", "oddly named")};
  c.servers[1].folder = "Prod";
  c.snippets.emplace_back().id = "sn";
  c.snippets.back().body = "ls";
  c.workspaces.emplace_back().id = "w1";
  c.workspaces.back().chat_id = "chat";
  c.recipes.emplace_back().id = "r1";
  c.recipes.back().name = "Deploy";
  c.settings.theme = "paper";
  c.settings.pinned_servers = {"s1", "local"};
  c.settings.use_daemon = true;
  ASSERT_TRUE(config::write_store_file(c));
  ASSERT_TRUE(config::keyring_set("s1", "pässword 1"));
  // An empty password is still a stored one and has to travel as such.
  ASSERT_TRUE(config::keyring_set("s2", ""));
  ASSERT_TRUE(config::keyring_set("gateway-token", "the program's own token"));
  // Makes sure s3 has no password, even if the keyring already held one under that id.
  ASSERT_TRUE(config::keyring_delete("s3"));

  const fs::path file = old_pc->root() / "backup.kxex";
  auto exported = export_bundle_file(file.string(), "master", true, true);
  ASSERT_TRUE(exported) << exported.error();
  // Four servers but two secrets: s3 has none, and the one under gateway-token is left behind. Two
  // of the three key references lead to a file, so two keys are packed.
  EXPECT_EQ(*exported, (ExportCounts{.servers = 4,
                                     .secrets = 2,
                                     .keys = 2,
                                     .projects = 1,
                                     .recipes = 1,
                                     .pinned = 2,
                                     .settings = true}));
  // Read into memory now, because the file disappears with the old home.
  const std::string sealed = slurp(file);
  EXPECT_EQ(plain_text_of(file, "master").find("the program's own token"), std::string::npos);

  // The new PC: another data folder, and none of the passwords yet.
  old_pc.reset();
  for (const char* id : {"s1", "s2", "gateway-token"}) ASSERT_TRUE(config::keyring_delete(id));
  corvella::testing::TempConfigHome new_pc;
  put(new_pc.root() / "backup.kxex", sealed);
  config::Config fresh;
  // The opposite of the old PC's value, so the check further down can tell which of the two
  // survived.
  fresh.settings.use_daemon = false;
  ASSERT_TRUE(config::write_store_file(fresh));

  auto imported = import_bundle_file((new_pc.root() / "backup.kxex").string(), "master");
  ASSERT_TRUE(imported) << imported.error();
  // Three of the four servers are added, as the one named gateway-token is turned away. The theme
  // is the one setting that changes, since the pinned servers are counted apart and use_daemon
  // does not travel.
  EXPECT_EQ(*imported, (ImportCounts{.added = 3,
                                     .secrets = 2,
                                     .keys = 2,
                                     .projects = 1,
                                     .recipes = 1,
                                     .pinned = 2,
                                     .settings = true,
                                     .settings_changed = 1}));

  auto store = config::read_store_file();
  ASSERT_TRUE(store) << store.error();
  ASSERT_EQ(store->servers.size(), 3u) << "no server under the gateway's credential name";
  // The absolute path of the old PC would mean nothing here, so the reference now points at the
  // copy in the keys folder. The blanks around the second reference are gone as well.
  EXPECT_EQ(store->servers[0].key_ref, "keys/id_ed25519");
  EXPECT_EQ(store->servers[1].key_ref, "keys/id_work");
  EXPECT_EQ(store->servers[2].key_ref, "keys/missing") << "no file travelled, the reference does";
  EXPECT_EQ(store->servers[1].folder, "Prod");
  EXPECT_EQ(store->folders, c.folders);
  EXPECT_EQ(store->snippets, c.snippets);
  EXPECT_EQ(store->workspaces.at(0).chat_id, "") << "the chat stays on the old PC";
  EXPECT_EQ(store->recipes, c.recipes);
  EXPECT_EQ(store->settings.theme, "paper");
  EXPECT_EQ(store->settings.pinned_servers, (std::vector<std::string>{"s1", "local"}));
  EXPECT_FALSE(store->settings.use_daemon) << "machine-local: the new PC's own value";

  EXPECT_EQ(config::keyring_get("s1").value(), "pässword 1");
  // An empty string and no entry are different answers: s2 has an empty password, while
  // gateway-token below has none.
  EXPECT_EQ(config::keyring_get("s2").value(), "");
  EXPECT_EQ(config::keyring_get("gateway-token").value(), std::nullopt);

  const fs::path keys = data_dir(new_pc) / "keys";
  EXPECT_EQ(slurp(keys / "id_ed25519"), "ed25519 private key");
  EXPECT_EQ(slurp(keys / "id_work"), "work key");
  // The folder and the files in it are closed to other users, whatever rights the originals had.
  EXPECT_EQ(mode_of(keys), 0700u);
  EXPECT_EQ(mode_of(keys / "id_work"), 0600u);
  EXPECT_EQ(slurp(data_dir(new_pc) / "known_hosts"), "a.example:22:ssh-ed25519 " + kFp + "\n");

  // The same bundle again: everything is found, nothing doubles.
  auto again = import_bundle_file((new_pc.root() / "backup.kxex").string(), "master");
  ASSERT_TRUE(again) << again.error();
  // The servers are matched with those already there, so they count as updated and none as added.
  // Secrets and keys are written again and keep their counts of 2, while pinned and
  // settings_changed fall to 0 because nothing about them is new.
  EXPECT_EQ(
      *again,
      (ImportCounts{.updated = 3, .secrets = 2, .keys = 2, .projects = 1, .recipes = 1, .settings = true}));
  // Still two files: a key with the same name and content is reused instead of being stored under
  // a second name.
  EXPECT_EQ(std::distance(fs::directory_iterator(keys), {}), 2);
  EXPECT_EQ(config::read_store_file()->servers.size(), 3u);
  // A host line that is already present is not appended again.
  EXPECT_EQ(slurp(data_dir(new_pc) / "known_hosts"), "a.example:22:ssh-ed25519 " + kFp + "\n");
}

TEST_F(BundleRoundTrip, PasswordsGoOnlyToServersThatExist) {
  corvella::testing::TempConfigHome home;
  config::Config c;
  c.servers = {ssh_server("here", "stored")};
  ASSERT_TRUE(config::write_store_file(c));
  Bundle b;
  b.servers = {ssh_server("arriving", "new")};
  // Five passwords, of which two may arrive: one for a server already stored and one for a server
  // in this bundle. The others have no server, sit under a peer name, or are 1281 characters long.
  b.secrets = {{"here", "one"},
               {"arriving", "two"},
               {"nowhere", "three"},
               {"peer-link", "four"},
               {"here-too-long", std::string(1281, 'x')}};
  b.servers.push_back(ssh_server("here-too-long", "refused password"));
  auto r = import_bundle_bytes(seal_bundle(write_bundle_json(b), "pw").value(), "pw");
  // A refused password does not fail the import; it is only missing from the count.
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->secrets, 2u);
  EXPECT_EQ(config::keyring_get("here").value(), "one");
  EXPECT_EQ(config::keyring_get("arriving").value(), "two");
  EXPECT_EQ(config::keyring_get("nowhere").value(), std::nullopt);
  EXPECT_EQ(config::keyring_get("peer-link").value(), std::nullopt);
  EXPECT_EQ(config::keyring_get("here-too-long").value(), std::nullopt);
  EXPECT_FALSE(fs::exists(data_dir(home) / "known_hosts"))
      << "a bundle without host keys leaves the file alone";
}

TEST_F(BundleRoundTrip, KeyDerivationNeverWaitsForTheStoreLock) {
  corvella::testing::TempConfigHome home;
  config::Config c;
  c.servers = {ssh_server("s1", "stored")};
  ASSERT_TRUE(config::write_store_file(c));
  // Sealed before the lock is taken, so only the two calls under test run while it is held.
  const std::string sealed = seal_bundle(write_bundle_json(Bundle{}), "right").value();
  const auto target = home.root() / "x.kxex";

  std::unique_lock held(config::STORE_LOCK);
  // launch::async starts a thread at once. A deferred call would not run until get(), and wait_for
  // would then never report ready.
  auto exporting =
      std::async(std::launch::async, [&] { return export_bundle_file(target.string(), "pw", true, true); });
  // The wrong password ends this import at the opening step, after the key has been derived and
  // before anything would be stored.
  auto opening = std::async(std::launch::async, [&] { return import_bundle_bytes(sealed, "wrong"); });
  // Both finish while the lock is held; a wait here would mean a deadlock.
  ASSERT_EQ(exporting.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  ASSERT_EQ(opening.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  held.unlock();
  auto exported = exporting.get();
  EXPECT_TRUE(exported) << exported.error();
  // This error shows that the import got through the key derivation and did not stop earlier for
  // another reason.
  EXPECT_EQ(opening.get().error(), kWrongPassword);
}

}  // namespace
}  // namespace corvella::bundle
