/*
 * Runs the server and folder commands against a store file in a temporary home and reads the file
 * back to see what was kept. The commands take no path, so a TempConfigHome has to exist before
 * the first of them is called and must outlive the last. Ordering and folder-name filtering are
 * also tested directly on values, without a file. Credentials come from a lookup function passed
 * in, which lets the last test script the answers and record which accounts were asked for.
 */
#include "config/connect_params.hpp"
#include "config/server_commands.hpp"
#include "config/store.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace corvella::config {
namespace {

using testing::TempConfigHome;

// With the id left empty, save_server picks a new one.
Server named(std::string name, std::string id = {}) {
  Server s;
  s.name = std::move(name);
  s.id = std::move(id);
  return s;
}

// Server names in stored order. value() throws if the store cannot be read, so a broken file ends
// the test.
std::vector<std::string> names() {
  std::vector<std::string> out;
  // Named: a loop over a member of the temporary's value() outlives it.
  const auto c = read_store_file().value();
  for (const auto& s : c.servers) out.push_back(s.name);
  return out;
}

TEST(SaveServer, NewIdsReplacementInPlaceAndFolders) {
  TempConfigHome home;
  auto a = save_server(named("same"));
  auto b = save_server(named("same"));
  ASSERT_TRUE(a && b);
  // The form of a random (version 4) UUID: the third group starts with 4 and the fourth with 8, 9,
  // a or b.
  EXPECT_TRUE(std::regex_match(a->id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << a->id;
  EXPECT_NE(a->id, b->id);
  // Only an empty id is replaced. One that is not a UUID, or is just a space, is kept as given.
  ASSERT_TRUE(save_server(named("given", "not-a-uuid")));
  ASSERT_TRUE(save_server(named("blank id", " ")));

  // Saving under an existing id replaces that record where it stands, so "renamed" stays first
  // although it is saved last. A folder name not yet listed is added to the folder list.
  Server changed = named("renamed", a->id);
  changed.folder = "New folder";
  auto r = save_server(changed);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, changed);
  EXPECT_EQ(names(), (std::vector<std::string>{"renamed", "same", "given", "blank id"}));
  const auto c = read_store_file().value();
  EXPECT_EQ(c.servers[3].id, " ");
  ASSERT_EQ(c.folders.size(), 1u);
  EXPECT_EQ(c.folders[0].name, "New folder");
  // Fields left out take the record's defaults, not the old values.
  EXPECT_EQ(c.servers[0].port, 22);
}

// The bare prefix "peer-" is already reserved, but "peer" without the hyphen is an ordinary id.
// The refusal comes before any write, so no store file has appeared by the end of the loop.
TEST(SaveServer, ReservedIdsAreRefused) {
  TempConfigHome home;
  for (const char* id : {"gateway-token", "peer-abc", "peer-"}) {
    auto r = save_server(named("x", id));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("reserved"), std::string::npos);
  }
  EXPECT_FALSE(std::filesystem::exists(home.store()));
  EXPECT_TRUE(save_server(named("x", "peer")));
}

// Two records share the id 'a' and both go. The remaining one loses its parent link to 'a' but
// keeps its jump, which then names a server that is gone.
TEST(DeleteServer, RemovesEveryMatchAndClearsParents) {
  TempConfigHome home;
  home.write_store(
      "[[servers]]\nid = 'a'\nname = '1'\n[[servers]]\nid = 'b'\nname = '2'\nparent = 'a'\njump = 'a'\n"
      "[[servers]]\nid = 'a'\nname = '3'\n");
  ASSERT_TRUE(delete_server("a"));
  auto c = read_store_file().value();
  ASSERT_EQ(c.servers.size(), 1u);
  EXPECT_FALSE(c.servers[0].parent);
  EXPECT_EQ(c.servers[0].jump, std::optional<std::string>("a"));
  // An id nobody has still rewrites the file.
  ASSERT_TRUE(delete_server("nobody"));
  // A reserved id's record goes; its credential is not reached through it.
  home.write_store("[[servers]]\nid = 'gateway-token'\nname = 'odd'\n");
  ASSERT_TRUE(delete_server("gateway-token"));
  EXPECT_TRUE(read_store_file().value().servers.empty());
}

// Listed servers come first and the others follow in their old order. A repeated id counts at its
// last place: in b, a, b the a is at 1 and b at 2, giving a, b, c. Unknown ids such as x are
// skipped.
TEST(SaveServerOrder, OrderCases) {
  struct Case {
    std::vector<std::string> ids;
    std::vector<std::string> expected;
  } cases[] = {
      {{"b", "a", "b"}, {"a", "b", "c"}},
      {{"c"}, {"c", "a", "b"}},
      {{}, {"a", "b", "c"}},
      {{"x", "c", "b"}, {"c", "b", "a"}},
  };
  for (const auto& c : cases) {
    std::vector<Server> servers = {named("a", "a"), named("b", "b"), named("c", "c")};
    order_servers(servers, c.ids);
    std::vector<std::string> got;
    for (const auto& s : servers) got.push_back(s.id);
    EXPECT_EQ(got, c.expected);
  }
  TempConfigHome home;
  ASSERT_TRUE(save_server(named("a", "a")));
  ASSERT_TRUE(save_server(named("b", "b")));
  ASSERT_TRUE(save_server_order({"b"}));
  EXPECT_EQ(names(), (std::vector<std::string>{"b", "a"}));
}

// Names are compared exactly, so "Work" and "work" both stay, and " Home " keeps its spaces. Blank
// includes the ideographic space U+3000.
TEST(SaveFolders, BlankAndRepeatedNamesDropped) {
  EXPECT_EQ(unique_folder_names({"Work", "  \t", "Work", "work", " Home ", "", "\u3000"}),
            (std::vector<std::string>{"Work", "work", " Home "}));
  TempConfigHome home;
  Server s = named("s");
  s.folder = "Used";
  ASSERT_TRUE(save_server(s));
  ASSERT_TRUE(save_folders({}));
  EXPECT_TRUE(read_store_file().value().folders.empty());
  // Saving an empty folder list leaves the server's own folder alone. The next save, of a server
  // without a folder, brings one entry back, since "s" still names "Used".
  ASSERT_TRUE(save_server(named("t")));
  ASSERT_EQ(read_store_file().value().folders.size(), 1u);
}

TEST(ServerConnectParams, FromTheStoredEntry) {
  TempConfigHome home;
  home.write_store(
      "[[servers]]\nid = 'p'\nname = 'pw'\nhost = 'h'\nport = 2200\nuser = 'u'\nauth = 'password'\nterm = 'vt100'\n"
      "startup = 'top'\njump = 'j'\nkeyRef = ''\n"
      "[[servers]]\nid = 'k'\nname = 'key'\nauth = 'key'\n"
      "[[servers]]\nid = 'g'\nname = 'agent'\nauth = 'agent'\n"
      "[[servers]]\nid = 'p'\nname = 'second'\n");
  std::vector<std::string> asked;
  // Plays the keyring: an empty but present secret for p, a failure for k and nothing for other
  // accounts. `asked` keeps the order of requests.
  auto lookup = [&](std::string_view account) -> std::expected<std::optional<std::string>, std::string> {
    asked.emplace_back(account);
    if (account == "p") return std::optional<std::string>("");
    if (account == "k") return std::unexpected(std::string("keyring get: locked"));
    return std::optional<std::string>();
  };
  auto p = server_connect_params("p", lookup);
  ASSERT_TRUE(p) << p.error();
  // The first of the two records with id 'p' is used. Its term and startup are not carried into
  // the parameters, so they are not set here, while the empty keyRef and the empty password both
  // stay present.
  ConnectParams expected;
  expected.host = "h";
  expected.port = 2200;
  expected.user = "u";
  expected.auth = "password";
  expected.password = "";
  expected.key_path = "";
  expected.server_id = "p";
  expected.jump_server_id = "j";
  EXPECT_EQ(*p, expected);
  EXPECT_EQ(server_connect_params("k", lookup).error(), "keyring get: locked");
  auto g = server_connect_params("g", lookup);
  ASSERT_TRUE(g);
  EXPECT_FALSE(g->password || g->passphrase);
  // Agent authentication needs no secret, so the lookup was not called for g.
  EXPECT_EQ(asked, (std::vector<std::string>{"p", "k"}));
  EXPECT_EQ(server_connect_params("nope", lookup).error(), "server not found");
  EXPECT_NE(server_connect_params("gateway-token", lookup).error().find("reserved"), std::string::npos);
  // A missing store file acts like one without servers, not like a read failure.
  std::filesystem::remove(home.store());
  EXPECT_EQ(server_connect_params("p", lookup).error(), "server not found");
}

}  // namespace
}  // namespace corvella::config
