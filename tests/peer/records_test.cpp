/*
 * Checks how link records and pane summaries become text and are read back, and how names, key
 * lines and link ids are compared or made. Link records go from text through read_peers_text into
 * LinkCfg values, back to text through peers_text, and to disk through write_peers_file. A Python
 * script supplies an independent text of the same records. The tests that touch the disk each make
 * their own temporary folder and share no state, so their order does not matter.
 */
#include "peer/records.hpp"

#include "common/atomic_file.hpp"
#include "common/json.hpp"
#include "common/strict_json.hpp"
#include "peer/python_oracle.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace corvella::peer {
namespace {

// Binary mode keeps the bytes as they are, which the byte-for-byte comparisons need. A file that
// cannot be opened gives an empty string, not an error.
std::string read_all(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Records that reach every kind of field and every escape the writer has:
// quotes, backslashes, control characters, non-ASCII text, the widest
// numbers, empty and non-empty fingerprint lists.
constexpr const char* kPartialRecords = R"([
  {"linkId": "0a1b2c3d4e5f", "role": "host", "state": "inviting", "until": 18446744073709551615,
   "created": 1700000000, "myName": "데스크 \"본\" PC", "leadName": "tab\\one\ttwo\nthree\u0001\u001f\u007f",
   "invitePub": "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIB", "mouse": true, "leadBound": true},
  {"linkId": "ffeeddccbbaa", "role": "guest", "state": "linked", "addr": "mail.example", "port": 65535,
   "user": "ユーザー", "hostFps": ["SHA256:abc", "SHA256:d/e+f"], "lanAddr": "192.168.1.20", "lanPort": 1,
   "lanFp": "SHA256:x", "helperName": "助手 🐶", "helperNamed": true, "noMore": true, "parent": "0a1b2c3d4e5f",
   "helperCwd": "C:\\Users\\me", "joinName": "n", "joinPub": "p", "joinOs": "linux"},
  {}
])";

// The records go through Python first, so a mistake shared by our own reader and writer cannot
// hide itself.
TEST(PeersFile, PrettyTextIsWhatPythonsJsonWritesByteForByte) {
  const auto run = testing::run_oracle("peers_json_ref.py", "", kPartialRecords);
  ASSERT_TRUE(run.ran) << "python3 reference did not run";
  // The script answers two strings: element 0 is the compact text to read, element 1 the pretty
  // text our writer must match.
  const auto pair = json::parse(run.output).value().as_array();
  const std::string compact(pair.at(0).as_string());
  const std::string pretty(pair.at(1).as_string());

  auto from_compact = read_peers_text(compact);
  ASSERT_TRUE(from_compact) << from_compact.error();
  ASSERT_EQ(from_compact->size(), 3u);
  EXPECT_EQ(peers_text(*from_compact), pretty);
  // Our own text reads back to the same records.
  auto back = read_peers_text(pretty);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, *from_compact);
  // The largest 64-bit value must not pass through a double, which would round
  // 18446744073709551615 up to 18446744073709551616.
  EXPECT_EQ((*from_compact)[0].until, UINT64_MAX);
  EXPECT_EQ((*from_compact)[1].hostFps, (std::vector<std::string>{"SHA256:abc", "SHA256:d/e+f"}));
}

TEST(PeersFile, NoRecordsIsTwoCharacters) {
  EXPECT_EQ(peers_text({}), "[]");
  auto empty = read_peers_text(" [ ] \n");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(PeersFile, ReadingAcceptsObjectsArraysAndUnknownKeys) {
  auto r = read_peers_text(
      R"([{}, ["a", "host", "linked"], {"linkId": "x", "extra": {"deep": [1, {"y": null}]}}])");
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 3u);
  // An object without keys equals a default-constructed record, so every field may be left out.
  EXPECT_EQ((*r)[0], LinkCfg{});
  // An array fills the fields by position and may stop early: three values set linkId, role and
  // state, and the rest keep their defaults.
  EXPECT_EQ((*r)[1].linkId, "a");
  EXPECT_EQ((*r)[1].role, "host");
  EXPECT_EQ((*r)[1].state, "linked");
  EXPECT_EQ((*r)[1].helperCwd, "");
  EXPECT_EQ((*r)[2].linkId, "x");

  // All thirty values in order land in their fields.
  auto full = read_peers_text(
      R"([["id","r","s","n","m","si","sn","ad",22,"u",["f"],"ln","ls",true,"hn",true,true,5,"gp","ip","la",7,"lf",9,"jn","jp","jo",true,"pa","hc"]])");
  ASSERT_TRUE(full) << full.error();
  // The four numbers differ, so a value read into the wrong place shows: counted from zero, 22 is
  // at place 8, 5 at 17, 7 at 21 and 9 at 23. The last field, helperCwd, is at 29.
  const LinkCfg& c = full->at(0);
  EXPECT_EQ(c.port, 22);
  EXPECT_EQ(c.hostFps, std::vector<std::string>{"f"});
  EXPECT_EQ(c.until, 5u);
  EXPECT_EQ(c.lanPort, 7);
  EXPECT_EQ(c.created, 9u);
  EXPECT_TRUE(c.noMore);
  EXPECT_EQ(c.helperCwd, "hc");
}

TEST(PeersFile, OneBadElementFailsTheWholeFile) {
  struct Case {
    const char* text;
    const char* error_part;  // empty: any error
  };
  // Numbers are judged by how they are written as well as by range: 80.0 and 1e3 are whole but
  // refused, as is 18446744073709551616, one past the largest 64-bit value. In the second case a
  // good record comes before the bad one, and still nothing is returned.
  const Case cases[] = {
      {R"([{"linkId": "a", "linkId": "b"}])", "duplicate field `linkId`"},
      {R"([{}, {"port": 70000}])", ""},
      {R"([{"port": -1}])", ""},
      {R"([{"lanPort": 80.0}])", ""},
      {R"([{"created": 1.5}])", ""},
      {R"([{"until": 1e3}])", ""},
      {R"([{"until": 18446744073709551616}])", ""},
      {R"([{"mouse": 1}])", ""},
      {R"([{"name": null}])", ""},
      {R"([{"hostFps": ["a", 1]}])", ""},
      {R"([{"hostFps": "a"}])", ""},
      {R"(["text"])", "struct LinkCfg"},
      {R"([7])", "struct LinkCfg"},
      {R"([["a", 1]])", ""},
      {R"([[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31]])", ""},
      {R"({})", ""},
      {"", ""},
      {"[", ""},
      {"[] []", ""},
  };
  for (const auto& c : cases) {
    auto r = read_peers_text(c.text);
    // The error may be read only from a failed result, so an accepted text ends the test here.
    ASSERT_FALSE(r) << c.text;
    // Searching for an empty part finds it at position 0, so such a case passes with whatever
    // error it gets.
    EXPECT_NE(r.error().find(c.error_part), std::string::npos) << c.text << " -> " << r.error();
  }
}

TEST(PeersFile, WriteReplacesTheFileWholeWithOwnerOnlyMode) {
  corvella::testing::TempDir dir;
  // The test does not create the "data" folder, so the write has to.
  const auto path = dir.path() / "data" / "peers.json";
  LinkCfg a;
  a.linkId = "aaaaaaaaaaaa";
  ASSERT_TRUE(write_peers_file(path, std::vector<LinkCfg>{a}));
  EXPECT_EQ(read_all(path), peers_text(std::vector<LinkCfg>{a}));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // An empty list replaces the old text with "[]"; the file is not deleted.
  ASSERT_TRUE(write_peers_file(path, {}));
  EXPECT_EQ(read_all(path), "[]");
}

TEST(PeersFile, AFailedReplaceLeavesTheOldRecords) {
  corvella::testing::TempDir dir;
  const auto path = dir.path() / "peers.json";
  LinkCfg a;
  a.linkId = "old";
  ASSERT_TRUE(write_peers_file(path, std::vector<LinkCfg>{a}));
  const std::string before = read_all(path);
  // A folder where the temporary file must go makes the write fail.
  std::filesystem::create_directory(common::temp_path_for(path));
  // With an entry inside, the folder cannot be cleared by a plain remove, which would let the
  // write go through.
  std::filesystem::create_directory(common::temp_path_for(path) / "x");
  a.linkId = "new";
  EXPECT_FALSE(write_peers_file(path, std::vector<LinkCfg>{a}));
  EXPECT_EQ(read_all(path), before);
}

TEST(RemotePanes, CompactListAndSummary) {
  EXPECT_EQ(write_remote_pane({}), "[]");
  coord::CoordPane pane{.sessionId = "s1",
                        .name = "n\"1",
                        .cwd = "/w",
                        .state = "",
                        .kind = "local",
                        .lead = "x",
                        .agent = false};
  // The session id becomes sid, while the pane's kind and lead are left out.
  const RemotePane summary = pane_summary(pane);
  EXPECT_EQ(summary, (RemotePane{.sid = "s1", .name = "n\"1", .state = "", .agent = false, .cwd = "/w"}));
  const RemotePane two[] = {summary,
                            {.sid = "s2", .name = "b", .state = "working", .agent = true, .cwd = "c"}};
  EXPECT_EQ(write_remote_pane(two), R"([{"sid":"s1","name":"n\"1","state":"","agent":false,"cwd":"/w"},)"
                                    R"({"sid":"s2","name":"b","state":"working","agent":true,"cwd":"c"}])");
  // Read back, a missing key takes its default and a repeated one is refused.
  auto doc = strict::parse_json_unique_keys(R"({"sid":"a","agent":true})").value();
  auto read = read_remote_pane(strict::Node::of_json(doc));
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, (RemotePane{.sid = "a", .agent = true}));
  // The refusal comes from the parser itself, so read_remote_pane is not reached.
  auto dup = strict::parse_json_unique_keys(R"({"sid":"a","sid":"b"})");
  EXPECT_FALSE(dup);
}

TEST(Names, SamePathIgnoresCaseAndWhiteSpaceOnly) {
  struct Case {
    const char* candidate;
    const char* sought;
    bool same;
  };
  // Both sides are folded, since "AB" matches "a b" written with a wide space. An empty sought
  // name matches nothing, not even an empty or blank candidate. Slashes and dots still count, so
  // C:\work differs from c:/work.
  const Case cases[] = {
      {"My Laptop", "mylaptop", true},
      {"\xC3\x9C"
       "ber PC",
       "\xC3\xBC"
       "berpc",
       true},  // Ü and ü
      {"a\xE3\x80\x80"
       "b",
       "AB", true},  // ideographic space
      {"", "", false},
      {"  \t", "", false},
      {"x", "", false},
      {"C:\\work", "c:/work", false},
      {"a.b", "ab", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(same_path(c.candidate, c.sought), c.same) << c.candidate << " | " << c.sought;
}

TEST(Names, PublicKeyLineTakesOnlyEd25519WithAPlainBase64Word) {
  struct Case {
    const char* line;
    const char* base64;  // null: refused
  };
  // Blanks and tabs may lead or repeat, and whatever follows the second word is ignored. The key
  // type is matched with its case, and one character outside the base64 alphabet, such as "-",
  // refuses the line.
  const Case cases[] = {
      {"ssh-ed25519 AAAA+/9= me@host", "AAAA+/9="},
      {" \tssh-ed25519\t\t AAAA+/9=   comment with words ", "AAAA+/9="},
      {"ssh-ed25519 AAAA", "AAAA"},
      {"ssh-ed25519", nullptr},
      {"", nullptr},
      {"ssh-rsa AAAA", nullptr},
      {"SSH-ED25519 AAAA", nullptr},
      {"ssh-ed25519 AA-A", nullptr},
      {"ssh-ed25519 AA\xC3\xA9", nullptr},
  };
  for (const auto& c : cases) {
    auto r = parse_ssh_public_key(c.line);
    // The null case must leave the loop here, because comparing a string with a null pointer below
    // would be undefined.
    if (!c.base64) {
      EXPECT_FALSE(r) << c.line;
      continue;
    }
    ASSERT_TRUE(r) << c.line;
    EXPECT_EQ(r->type, "ssh-ed25519");
    EXPECT_EQ(r->base64, c.base64);
  }
}

TEST(Names, NewLinkIdsAreTwelveLowerHexDigits) {
  // The id is the first twelve characters of the longer one, not a hash of it.
  EXPECT_EQ(short_link_id("0123456789abcdef0123456789abcdef"), "0123456789ab");
  const std::string a = new_link_id();
  ASSERT_EQ(a.size(), 12u);
  for (char c : a) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << a;
  // Twelve hex digits give 16^12 possible ids, about 281 trillion, so two random ones practically
  // never meet.
  EXPECT_NE(a, new_link_id());
}

}  // namespace
}  // namespace corvella::peer
