#include "peer/identity.hpp"
#include "peer/errors.hpp"

#include "common/unicode.hpp"
#include "coord/coord_state.hpp"
#include "peer/peer_state.hpp"
#include "peer/remote/requests.hpp"
#include "ssh/runtime.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <boost/json/parse.hpp>

#include <initializer_list>
#include <utility>
#include <vector>

namespace corvella::peer {
namespace {

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(CleanText, DropsControlsAndReorderingMarksCountsCharactersThenTrims) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::string want;
  };
  const Case cases[] = {
      {"\tab\xC2\x85"
       "cd  ",
       80, "abcd"},
      {"\tword\xC2\x85 two  ", 80, "word two"},
      {"\tword\xC2\x85 two  ", 2, "wo"},
      {std::string(10, '\x01') + "abc", 3, "abc"},
      {"   word", 3, ""},
      {"abc", 0, ""},
      {"\x7f\xC2\x9F"
       "x",
       5, "x"},
      {repeat("한", 41), 40, repeat("한", 40)},  // characters, not bytes
      // Bidirectional controls would reverse a name on the join card.
      {"evil\xE2\x80\xAE"
       "txt.exe",
       80, "evil\u27E8U+202E\u27E9txt.exe"},
      {"\xD8\x9C"
       "a\xE2\x80\x8E"
       "b\xE2\x80\x8F"
       "c\xE2\x80\xAA"
       "d\xE2\x81\xA6"
       "e\xE2\x81\xA9",
       80, "\u27E8U+061C\u27E9a\u27E8U+200E\u27E9b\u27E8U+200F\u27E9c\u27E8U+202A\u27E9d\u27E8U+2066\u27E9e\u27E8U+2069\u27E9"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_text(c.text, c.limit), c.want) << c.text;
}

// The generated table against this machine's ICU, over every code point: a
// character ICU knows is hidden exactly when it has one of the properties.
// The table may come from a newer Unicode than ICU's, so a code point ICU
// does not know yet only has to be hidden when ICU already says it is.
TEST(HiddenChars, EveryCodePointOfThePropertiesAndNoOther) {
  const auto icu_hidden = [](UChar32 c) {
    const auto type = u_charType(c);
    return u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) ||
           u_hasBinaryProperty(c, UCHAR_BIDI_CONTROL) || type == U_FORMAT_CHAR || type == U_CONTROL_CHAR ||
           type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
  };
  int wrong = 0;
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const bool want = icu_hidden(c);
    const bool got = is_hidden_char(static_cast<char32_t>(c));
    const bool known = u_charType(c) != U_UNASSIGNED;
    if (want != got && (known || want) && ++wrong <= 20)
      ADD_FAILURE() << std::hex << "U+" << c << " hidden " << got;
  }
  EXPECT_EQ(wrong, 0);
  // The characters that read as nothing between letters, by name.
  for (const char32_t c : {0x200B, 0x200C, 0x200D, 0x2060, 0xFEFF, 0x00AD, 0x115F, 0x1160, 0x3164, 0xFFA0,
                           0x2028, 0x2029, 0x034F, 0xFE0F, 0xE0001})
    EXPECT_TRUE(is_hidden_char(c)) << std::hex << static_cast<std::uint32_t>(c);
  EXPECT_EQ(show_hidden_chars("work\xE2\x80\x8B"), "work\\u200b");
  EXPECT_EQ(clean_text("be\xE2\x80\x8Dta", 80), "be\u27E8U+200D\u27E9ta");
}

// Every character not drawn as itself, over the whole code space, between
// the letters of a name: a control is dropped, any other one is written by
// its name, so the name never reads as the one without it.
TEST(CleanText, HiddenCharactersAreNamedNeverDropped) {
  int wrong = 0;
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const auto ch = static_cast<char32_t>(c);
    if (!is_hidden_char(ch)) continue;
    std::string name = "Hel";
    common::append_utf8(name, ch);
    name += "per";
    const bool control = u_charType(c) == U_CONTROL_CHAR;
    const std::string want = control ? "Helper" : "Hel" + common::shown_char_name(ch) + "per";
    if (clean_text(name, 80) != want && ++wrong <= 20)
      ADD_FAILURE() << std::hex << "U+" << c << ": " << clean_text(name, 80);
  }
  EXPECT_EQ(wrong, 0);
  // A named character counts as one toward the limit.
  EXPECT_EQ(clean_text("ab\xE2\x80\x8B" "cd", 3), "ab\u27E8U+200B\u27E9");
  EXPECT_NE(clean_pc_name("Hel\xE2\x80\x8Bper"), clean_pc_name("Helper"));
}

// The rule in place: after every pictograph of the table a selector and a
// joiner to the next pictograph are kept; after letters of every script (as
// ICU knows them: the first and last of each run of letters in the code
// space) they are hidden. The set itself is not checked against ICU, whose
// Unicode may be older than the table's (U+2388 left the pictographs).
TEST(HiddenChars, SelectorsAndJoinersOnlyInsideEmoji) {
  const auto utf8 = [](std::initializer_list<char32_t> cps) {
    std::string s;
    for (const char32_t c : cps) common::append_utf8(s, c);
    return s;
  };
  constexpr char32_t kFire = 0x1F525;
  int wrong = 0;
  std::vector<UChar32> all_letters;
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const bool pictograph = is_emoji_pictograph(static_cast<char32_t>(c));
    if (pictograph) {
      const auto p = static_cast<char32_t>(c);
      for (const std::string& text :
           {utf8({p, 0xFE0F}), utf8({p, 0xFE0E}), utf8({p, 0xE0100}), utf8({p, 0x200D, kFire}),
            utf8({kFire, 0x200D, p}), utf8({p, 0xFE0F, 0x200D, kFire}),
            utf8({p, 0x1F3FB, 0x200D, kFire, 0xFE0F})})
        if ((has_hidden_chars(text) || clean_text(text, 80) != text) && ++wrong <= 20)
          ADD_FAILURE() << std::hex << "after U+" << c << ": " << show_hidden_chars(text);
    } else if (u_charType(c) >= U_UPPERCASE_LETTER && u_charType(c) <= U_OTHER_LETTER) {
      all_letters.push_back(c);
    }
  }
  std::vector<UChar32> letters;  // the first and last of each run
  for (std::size_t i = 0; i < all_letters.size(); ++i)
    if (i == 0 || i + 1 == all_letters.size() || all_letters[i - 1] != all_letters[i] - 1 ||
        all_letters[i + 1] != all_letters[i] + 1)
      letters.push_back(all_letters[i]);
  EXPECT_GT(letters.size(), 500u);
  for (const UChar32 l : letters) {
    const auto c = static_cast<char32_t>(l);
    for (const char32_t j : {0xFE0E, 0xFE0F, 0xFE00, 0xE0100, 0xE01EF}) {
      const std::string base = utf8({c});
      if (show_hidden_chars(utf8({c, j})) != base + fmt::format("\\u{:04x}", static_cast<std::uint32_t>(j)) &&
          ++wrong <= 20)
        ADD_FAILURE() << std::hex << "selector " << static_cast<std::uint32_t>(j) << " after U+" << l;
    }
    if (show_hidden_chars(utf8({c, 0x200D, kFire})) != utf8({c}) + "\\u200d" + utf8({kFire}) && ++wrong <= 20)
      ADD_FAILURE() << std::hex << "joiner after U+" << l;
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(show_hidden_chars(utf8({'1', 0xFE0F, 0x20E3})), utf8({'1', 0xFE0F, 0x20E3}));
  EXPECT_EQ(show_hidden_chars(utf8({'1', 0xFE0F})), "1\\ufe0f");
  EXPECT_EQ(show_hidden_chars(utf8({'a', 0xFE0F, 0x200D, kFire})), "a\\ufe0f\\u200d" + utf8({kFire}));
  EXPECT_EQ(show_hidden_chars(utf8({0x200D, kFire})), "\\u200d" + utf8({kFire}));
  EXPECT_EQ(clean_text(utf8({'b', 'e', 0x200D, 't', 'a', ' ', 0x2764, 0xFE0F}), 80),
            "be\u27E8U+200D\u27E9ta " + utf8({0x2764, 0xFE0F}));
}

TEST(PcName, CleaningAndTheChainOfSources) {
  EXPECT_EQ(clean_pc_name("a:b"), "a b");
  EXPECT_EQ(clean_pc_name(std::string(50, 'n')), std::string(40, 'n'));
  EXPECT_EQ(clean_pc_name("\x01\x02\x1f"), "");

  struct Case {
    const char* computername;
    const char* hostname;
    const char* file;
    const char* want;
  };
  const Case cases[] = {
      {"DESK-01", "box", "file", "DESK-01"},
      {nullptr, "box", "file", "box"},
      {"", "box", "box\n", "box"},  // an empty COMPUTERNAME goes straight to the file
      {"", "other", "", "PC"},
      {"   ", "box", "file", "PC"},
      {nullptr, nullptr, "", "PC"},
      {nullptr, nullptr, " host \n", "host"},
      {"\xff", "box", "file", "box"},  // not valid Unicode
      {nullptr, "\xff", "fromfile", "fromfile"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pc_name_from(c.computername, c.hostname, c.file), c.want)
        << (c.computername ? c.computername : "(unset)") << " / " << (c.hostname ? c.hostname : "(unset)");
}

TEST(LanAddress, OnlyPrivateAndLocalAddressesCount) {
  for (const char* ip : {"10.1.2.3", "172.16.0.1", "172.31.255.255", "192.168.1.20", "127.0.0.1",
                         "169.254.9.9", "::1", "fd00::1", "fc00::", "fe80::1"})
    EXPECT_TRUE(is_private_address(ip)) << ip;
  for (const char* ip : {"8.8.8.8", "172.32.0.1", "172.15.255.255", "192.169.0.1", "203.0.113.7",
                         "2001:db8::1", "fec0::1", "", "nonsense"})
    EXPECT_FALSE(is_private_address(ip)) << ip;
  // Whatever this machine's route is, the answer is none or a private address.
  if (auto mine = lan_address()) {
    EXPECT_TRUE(is_private_address(*mine)) << *mine;
  }
}

TEST(PeerErrors, TextFormAndAgentSentences) {
  EXPECT_EQ(peer_err("noRoute"), "peer.err.noRoute");
  EXPECT_EQ(peer_err("connectFail", {"host:22", "refused"}), "peer.err.connectFail|host:22|refused");
  EXPECT_EQ(peer_err("cleanupFail", {"peer.err.serverMbox|E gone"}),
            "peer.err.cleanupFail|peer.err.serverMbox|E gone");
  EXPECT_EQ(link_closed_text("peer.err.linkClosed"),
            "the link to that PC is closed; try again once it is back");
  EXPECT_EQ(link_closed_text("peer.err.noLink"), "that PC is no longer linked");
  for (const char* same : {"peer.err.noLinkThat", "peer.err.noLink|x", "peer.err.linkClosed|", "other"})
    EXPECT_EQ(link_closed_text(same), same);
  EXPECT_EQ(key_encode_error(), "key encode");
}

TEST(PeerErrors, AnAgentReadsTheEnglishOfTheCodesItsAskForAHelperMeets) {
  const std::pair<const char*, const char*> cases[] = {
      {"peer.err.noPc|vm", "No PC called 'vm' is linked"},
      {"peer.err.noLead", "Can't find the lead tab — try again once the tab is connected"},
      {"peer.err.moreFull|Desk|4", "'Desk' already has 4 helpers — disconnect one and try again"},
      {"peer.err.noReply|Desk|45", "'Desk' didn't answer within 45 seconds"},
      {"peer.err.serverMbox|peer.err.channel|reset", "Server mailbox: Can't open a channel: reset"},
      {"peer.err.peerOffline|{b}", "Not connected to '{b}' — it shows again once the PC is back"},
      {"peer.err.linkClosed", "the link to that PC is closed; try again once it is back"},
      {"peer.err.noLink", "that PC is no longer linked"},
      {"peer.err.someday|x", "peer.err.someday|x"},
      {"bad key", "bad key"},
      {"", ""},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(agent_error_text(error), text) << error;
}

// `corvella spawn --pc vm` on a PC linked to no "vm": the agent's tool
// prints the reply's error as it came, so the reply holds the sentence.
TEST(PeerErrors, ASpawnOnAnUnknownPcRepliesInEnglish) {
  ssh::testing::Runtime rt;
  const corvella::testing::TempDir dir;
  auto registry = std::make_shared<coord::CoordState>();
  registry->panes.with([](auto& t) {
    t["lead-1"] = coord::CoordPane{.sessionId = "lead-1", .name = "api", .kind = "local", .allowed = true};
  });
  auto state = std::make_shared<PeerState>(PeerDeps{.coord = registry,
                                                    .io = rt.executor(),
                                                    .blocking = rt.executor(),
                                                    .peers_file = dir.path() / "peers.json"});
  const auto reply = rt.run(make_peer_road(state)->open_more("vm", "lead-1"));
  EXPECT_EQ(reply, boost::json::parse(R"({"ok":false,"error":"No PC called 'vm' is linked"})"));
  state->stop_all();
  rt.stop();
}

}  // namespace
}  // namespace corvella::peer
