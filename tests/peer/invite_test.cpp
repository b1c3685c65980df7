#include "peer/invite.hpp"

#include "common/base64.hpp"
#include "common/json.hpp"
#include "common/unicode.hpp"
#include "peer/python_oracle.hpp"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <set>

namespace corvella::peer {
namespace {

// Invites whose names are already clean, so reading gives back what was written.
constexpr const char* kInvites = R"([
  {"v":1,"l":"0a1b2c3d4e5f","a":"mail.example.org","p":22,"u":"me","hk":["SHA256:abc/+d","SHA256:x"],
   "k":"-----BEGIN OPENSSH PRIVATE KEY-----\nb3Blbn\n-----END OPENSSH PRIVATE KEY-----\n",
   "n":"데스크톱 \"본\"","ld":"리드 탭 🐶","e":18446744073709551615,"m":true,"sn":"서버 \\ one","la":"192.168.1.20",
   "lp":40123,"lf":"SHA256:lan"},
  {"v":1,"l":"A1","a":"","p":0,"u":"","hk":[],"k":"","n":"PC","ld":"","e":0,"m":false,"sn":"","la":"10.0.0.2",
   "lp":65535,"lf":""},
  {"v":1,"l":"abc","a":"h","p":1,"u":"u","hk":[],"k":"k","n":"n","ld":"t","e":1,"m":false,"sn":"","la":"","lp":0,"lf":""}
])";

std::string code_of(std::string_view json_text) {
  return std::string(kInvitePrefix) + base64::encode_url(json_text);
}

TEST(InviteCodes, OurCodesAreWhatPythonWritesAndReads) {
  const auto run = testing::run_oracle("invite_ref.py", "encode", kInvites);
  ASSERT_TRUE(run.ran) << "python3 reference did not run";
  const auto codes = json::parse(run.output).value().as_array();
  ASSERT_EQ(codes.size(), 3u);
  boost::json::array ours;
  for (const auto& c : codes) {
    const std::string code(c.as_string());
    auto inv = decode_invite(code);
    ASSERT_TRUE(inv) << inv.error();
    EXPECT_EQ(encode_invite(*inv), code);
    ours.emplace_back(encode_invite(*inv));
  }
  // Python reads our codes back to the objects it started from.
  const auto back = testing::run_oracle("invite_ref.py", "decode", json::to_string(ours));
  ASSERT_TRUE(back.ran);
  EXPECT_EQ(json::parse(back.output).value(), json::parse(kInvites).value());
}

TEST(InviteCodes, PaddedAndBrokenCodesFromPythonRead) {
  const auto plain = testing::run_oracle("invite_ref.py", "encode", kInvites);
  const auto broken = testing::run_oracle("invite_ref.py", "padded", kInvites);
  ASSERT_TRUE(plain.ran && broken.ran);
  const auto a = json::parse(plain.output).value().as_array();
  const auto b = json::parse(broken.output).value().as_array();
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::string messy(b[i].as_string());
    ASSERT_NE(messy.find("\r\n"), std::string::npos);
    auto clean = decode_invite(std::string(a[i].as_string()));
    auto read = decode_invite(messy);
    ASSERT_TRUE(clean && read) << messy;
    EXPECT_EQ(*read, *clean);
  }
  // Every kind of Unicode white space is removed, not only ASCII blanks.
  auto one = decode_invite(std::string(a[2].as_string()));
  std::string spaced = std::string(a[2].as_string());
  spaced.insert(20, "\xC2\x85\xE3\x80\x80\xE2\x80\xA8\xC2\xA0\x0B");
  auto read = decode_invite(spaced);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, *one);
}

TEST(InviteCodes, EachFaultHasItsCode) {
  const std::string full =
      R"("l":"abc","a":"h","p":1,"u":"u","hk":[],"k":"k","n":"n","ld":"t","e":1,"m":false)";
  struct Case {
    std::string text;
    const char* code;
  };
  const Case cases[] = {
      {"Corvella-join:" + base64::encode_url("{\"v\":1," + full + "}").substr(0), "notInvite"},
      {"corvella-joi", "notInvite"},
      {"   corvella-\n", "notInvite"},
      {"hello", "notInvite"},
      {"corvella-join:", "inviteUnreadable"},
      {"corvella-join:====", "inviteUnreadable"},
      {"corvella-join:eyJ2Ijox=fQ", "inviteCut"},
      {"corvella-join:e+J2", "inviteCut"},
      {"corvella-join:eyJ2IjoxfQ%", "inviteCut"},
      {"corvella-join:eyJ2IjoxfR", "inviteCut"},     // leftover bits
      {"corvella-join:eyJ2IjoxfQAAA", "inviteCut"},  // a lone last symbol
      {code_of("{\"v\":1}"), "inviteUnreadable"},
      {code_of(R"({"v":1,"l":"abc","a":"h","p":1,"u":"u","hk":[],"k":"k","n":"n","ld":"t","e":1})"),
       "inviteUnreadable"},  // no "m"
      {code_of("[1]"), "inviteUnreadable"},
      {code_of("{\"v\":1," + full + "} x"), "inviteUnreadable"},
      {code_of("{\"v\":1," + full + ",\"e\":2}"), "inviteUnreadable"},
      {code_of("{\"v\":1," + full + ",\"lp\":65536}"), "inviteUnreadable"},
      {code_of("{\"v\":1," + full + ",\"sn\":null}"), "inviteUnreadable"},
      {code_of("{\"v\":-1," + full + "}"), "inviteUnreadable"},
      {code_of(R"({"v":2,"l":"abc"})"), "inviteUnreadable"},  // newer but missing keys
      {code_of("{\"v\":2," + full + "}"), "inviteNewer"},
      {code_of("{\"v\":0," + full + "}"), "inviteNewer"},
      {code_of(R"({"v":1,"l":"","a":"h","p":1,"u":"u","hk":[],"k":"k","n":"n","ld":"t","e":1,"m":false})"),
       "inviteBad"},
      {code_of(
           R"({"v":1,"l":"ab-c","a":"h","p":1,"u":"u","hk":[],"k":"k","n":"n","ld":"t","e":1,"m":false})"),
       "inviteBad"},
      {code_of(
           R"({"v":1,"l":"ab\u00e9","a":"h","p":1,"u":"u","hk":[],"k":"k","n":"n","ld":"t","e":1,"m":false})"),
       "inviteBad"},
      // Past the bound nothing is decoded, whatever follows.
      {"corvella-join:" + std::string(64 * 1024, 'A'), "inviteUnreadable"},
  };
  for (const auto& c : cases) {
    auto r = decode_invite(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), std::string("peer.err.") + c.code) << c.text;
  }
  // The bound counts what is left after white space goes.
  std::string spaced = code_of("{\"v\":1," + full + "}");
  spaced.append(70 * 1024, ' ');
  EXPECT_TRUE(decode_invite(spaced));
}

TEST(InviteCodes, ReadingCleansNamesAndDefaultsTheOptionalKeys) {
  const std::string text = code_of(
      R"({"v":1,"l":"abc","a":"h","p":1,"u":"\u0007user ","hk":[],"k":"k","n":"desk:top\u202e","ld":")" +
      std::string(100, 'x') + R"(","e":1,"m":true,"extra":{"any":[1]}})");
  auto inv = decode_invite(text);
  ASSERT_TRUE(inv) << inv.error();
  // The override is shown by name, not dropped: the name keeps all it was sent.
  EXPECT_EQ(inv->n, "desk top\u27E8U+202E\u27E9");
  EXPECT_EQ(inv->ld, std::string(80, 'x'));
  EXPECT_EQ(inv->u, "user");
  EXPECT_EQ(inv->sn, "");
  EXPECT_EQ(inv->la, "");
  EXPECT_EQ(inv->lp, 0);
  EXPECT_EQ(inv->lf, "");
  EXPECT_TRUE(inv->m);
}

TEST(InviteCodes, WriterPutsEveryKeyInOrder) {
  const std::string code = encode_invite(Invite{.l = "abc"});
  const std::string body = base64::decode_url(code.substr(kInvitePrefix.size())).value();
  EXPECT_EQ(
      body,
      R"({"v":1,"l":"abc","a":"","p":0,"u":"","hk":[],"k":"","n":"","ld":"","e":0,"m":false,"sn":"","la":"","lp":0,"lf":""})");
}

TEST(JoinPreview, ShowsTheRouteAndExpiry) {
  Invite inv{.l = "abc",
             .a = "mail.example",
             .p = 2222,
             .u = "me",
             .n = "Desk",
             .ld = "lead",
             .e = 1000,
             .m = true,
             .sn = "Mail",
             .la = "10.0.0.5"};
  auto p = join_preview(encode_invite(inv), 1000);
  ASSERT_TRUE(p);
  EXPECT_EQ(json::to_string(*p),
            R"({"hostName":"Desk","leadName":"lead","server":"me@mail.example:2222","serverName":"Mail",)"
            R"("lanOnly":false,"lanAddr":"10.0.0.5","expiresAt":1000000,"expired":false,"mouse":true})");
  EXPECT_TRUE(join_preview(encode_invite(inv), 1001)->at("expired").as_bool());
  inv.a = "";
  auto lan = join_preview(encode_invite(inv), 0);
  ASSERT_TRUE(lan);
  EXPECT_EQ(lan->at("server").as_string(), "같은 네트워크 · 10.0.0.5");
  EXPECT_TRUE(lan->at("lanOnly").as_bool());
  EXPECT_EQ(join_preview("nope", 0).error(), "peer.err.notInvite");
}

TEST(JoinPictures, TableIsSixtyFourDistinctSingleEmoji) {
  const auto table = join_picture_table();
  ASSERT_EQ(table.size(), 64u);
  std::set<std::string_view> distinct(table.begin(), table.end());
  EXPECT_EQ(distinct.size(), 64u);
  for (auto pic : table) {
    std::size_t pos = 0;
    const char32_t c = common::next_code_point(pic, pos);
    EXPECT_EQ(pos, pic.size()) << pic << " is more than one code point";
    EXPECT_TRUE(u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EMOJI_PRESENTATION)) << pic;
  }
}

TEST(JoinPictures, PinnedVectorAndSensitivityToTheKey) {
  const std::string key = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl";
  // SHA-256 of "0a1b2c3d4e5f\n" and the key line begins 26 c7 6e; the
  // pictures are the table entries at their low six bits.
  EXPECT_EQ(join_emoji("0a1b2c3d4e5f", key), (std::vector<std::string>{"🐘", "🐼", "🍇"}));
  EXPECT_EQ(join_emoji("0a1b2c3d4e5f", key), join_emoji("0a1b2c3d4e5f", key));
  EXPECT_NE(join_emoji("0a1b2c3d4e5f", key), join_emoji("0a1b2c3d4e5f", key + "A"));
  EXPECT_NE(join_emoji("0a1b2c3d4e5f", key), join_emoji("0a1b2c3d4e50", key));
}

TEST(DeepLinks, FirstJoinLinkIsKeptOnceAndAnnounced) {
  struct Case {
    std::vector<std::string> args;
    const char* code;  // null: none
  };
  const Case cases[] = {
      {{"/usr/bin/corvella", "corvella://join/corvella-join:abc_-/"}, "corvella-join:abc_-"},
      {{"corvella://join/abc=%20d//"}, "corvella-join:abc20d"},
      {{"corvella://join/"}, nullptr},
      {{"corvella://join/=%/", "corvella://join/second"}, "corvella-join:second"},
      {{"corvella://join/first", "corvella://join/second"}, "corvella-join:first"},
      {{"CORVELLA://join/x", "corvella://other/x", "--cwd"}, nullptr},
      {{"corvella://join/\xC3\xA9x"}, "corvella-join:x"},
  };
  for (const auto& c : cases) {
    auto code = join_code_in(c.args);
    if (!c.code)
      EXPECT_FALSE(code) << c.args.back();
    else
      EXPECT_EQ(code.value_or("(none)"), c.code) << c.args.back();
  }
  (void)take_deep_link();
  std::vector<std::string> heard;
  handle_join_deep_link(std::vector<std::string>{"corvella://join/aaa"});
  handle_join_deep_link(std::vector<std::string>{"corvella://join/bbb"},
                        [&](const std::string& code) { heard.push_back(code); });
  handle_join_deep_link(std::vector<std::string>{"--cwd", "/tmp"},
                        [&](const std::string& code) { heard.push_back(code); });
  EXPECT_EQ(heard, std::vector<std::string>{"corvella-join:bbb"});
  EXPECT_EQ(take_deep_link().value_or(""), "corvella-join:bbb");
  EXPECT_FALSE(take_deep_link());
}

}  // namespace
}  // namespace corvella::peer
