/*
 * Fixes the JSON text that travels inside a bundle. write_bundle_json is compared with exact text,
 * then read_bundle_json takes the same text back and the result is compared member by member. The
 * last test feeds it malformed documents and expects the message together with the path of the
 * field and a line and column counted from 1.
 */
#include "bundle/document.hpp"

#include <gtest/gtest.h>

namespace corvella::bundle {
namespace {

// Unset known hosts and settings are written as null and empty lists stay in, so no member is
// dropped for being empty.
const std::string kEmpty =
    R"({"version":2,"folders":[],"servers":[],"snippets":[],"secrets":{},"keys":[],"known_hosts":null,)"
    R"("settings":null,"pinned":[],"workspaces":[],"recipes":[]})";

TEST(Document, EmptyBundleIsTheFixedCompactText) {
  EXPECT_EQ(write_bundle_json(Bundle{}), kEmpty);
  // The export tests build on this size: 152 bytes plus the container's 49 make their smallest
  // file of 201.
  EXPECT_EQ(kEmpty.size(), 152u);
}

TEST(Document, WriterAndReaderAgree) {
  Bundle b;
  b.folders = {{"Prod"}};
  config::Server s;
  s.id = "s1";
  s.name = "web";
  // The blanks around the reference must survive, since the document carries it as it was entered.
  s.key_ref = " ~/.ssh/id_ed25519 ";
  b.servers = {s};
  // The quotes need escaping on the way out, and the empty password must stay an entry of its own.
  b.secrets = {{"s1", "pw \"quoted\""}, {"s2", ""}};
  b.keys = {KeyFile{{"~/.ssh/id_ed25519", "k2"}, "id_ed25519", "AAEC"}};
  b.known_hosts = "h:22:ssh-ed25519 SHA256:x\n";
  // Inserted out of order on purpose: zeta comes first here, while the text must put alpha first.
  b.settings = boost::json::object{{"zeta", 1}, {"alpha", true}};
  b.pinned = {"local", "s1"};
  config::Workspace ws;
  ws.id = "w";
  ws.name = "Work";
  b.workspaces = {ws};
  config::Recipe r;
  r.id = "builtin-x";
  r.name = "R";
  b.recipes = {r};

  const std::string text = write_bundle_json(b);
  EXPECT_NE(text.find(R"("settings":{"alpha":true,"zeta":1})"), std::string::npos)
      << "settings in byte order";
  EXPECT_NE(
      text.find(R"("keys":[{"refs":["~/.ssh/id_ed25519","k2"],"name":"id_ed25519","data_b64":"AAEC"}])"),
      std::string::npos);
  auto back = read_bundle_json(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->folders, b.folders);
  EXPECT_EQ(back->servers, b.servers);
  EXPECT_EQ(back->secrets, b.secrets);
  EXPECT_EQ(back->keys, b.keys);
  EXPECT_EQ(back->known_hosts, b.known_hosts);
  EXPECT_EQ(back->settings, b.settings);
  EXPECT_EQ(back->pinned, b.pinned);
  EXPECT_EQ(back->workspaces, b.workspaces);
  EXPECT_EQ(back->recipes, b.recipes);
}

TEST(Document, OptionalMembersMayBeLeftOut) {
  // A higher version number and the unknown member `other` are both accepted, as are blanks around
  // the document.
  auto b = read_bundle_json(
      R"( {"version":7,"folders":[],"servers":[],"snippets":[],"secrets":{},"keys":[],"other":[1,{"x":2}]} )");
  ASSERT_TRUE(b) << b.error();
  EXPECT_FALSE(b->known_hosts);
  EXPECT_FALSE(b->settings);
  EXPECT_TRUE(b->pinned.empty() && b->workspaces.empty() && b->recipes.empty());
}

TEST(Document, ReaderErrorsNameTheFieldAndWhereItIs) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"version":2,"folders":[],"servers":[],"snippets":[],"secrets":{}})",
       "missing field `keys` at line 1, column 1"},
      {R"({"folders":[],"servers":[],"secrets":{},"keys":[]})",
       "missing field `version` at line 1, column 1"},
      {"{\"version\":2,\"folders\":[],\"servers\":[],\"snippets\":[],\"secrets\":{},\n\"keys\":[{\"data_"
       "b64\":\"\"}]}",
       "missing field `refs` for key `keys[0]` at line 2, column 9"},
      {R"({"version":2,"folders":[],"servers":[],"snippets":[],"secrets":{},"keys":[],"settings":5})",
       "invalid type: integer `5`, expected a map for key `settings` at line 1, column 88"},
      {"{\"version\":2,\"folders\":[],\n \"servers\":[{\"name\":\"a\"},{\"name\":\"b\",\"port\":70000}]}",
       "invalid value: integer `70000`, expected u16 for key `servers[1].port` at line 2, column 45"},
      {R"({"version":2,"version":2})", "duplicate field `version` at line 1, column 22"},
      {R"({"version":2,"keys":[{"refs":[],"name":"a","name":"b"}]})",
       "duplicate field `name` at line 1, column 49"},
      {"{\"version\":-1}",
       "invalid value: integer `-1`, expected u32 for key `version` at line 1, column 12"},
      {"", "incomplete JSON at line 1, column 1"},
      {"{\"version\":2}\n x", "trailing characters after the document at line 2, column 2"},
  };
  for (const auto& c : cases) {
    auto b = read_bundle_json(c.text);
    // Fatal, because error() may be called only on a result that holds no value.
    ASSERT_FALSE(b) << c.text;
    EXPECT_EQ(b.error(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace corvella::bundle
