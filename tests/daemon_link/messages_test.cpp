// The JSON messages: exact text of every request and event both ways, and
// the messages a reader must refuse.

#include "daemon_link/proto/messages.hpp"

#include "common/unicode.hpp"

#include <gtest/gtest.h>

namespace corvella::daemon_link {
namespace {

// A row states one fact for both directions: `json` is the text encode_op must produce and also
// the input decode_op must turn back into `op`. A wire change therefore needs only its row edited,
// and a one-way change fails the row.
struct OpCase {
  // Becomes the end of the test's name through the lambda at the end of the suite, so it must be
  // unique within the suite and made of letters, digits and underscores, as GoogleTest requires.
  const char* name;
  DaemonOp op;
  const char* json;
};

class OpGolden : public ::testing::TestWithParam<OpCase> {};

// Encoding and decoding are both held against the fixed text, not against each other, so a mistake
// made the same way in both still fails.
TEST_P(OpGolden, EncodesExactlyAndDecodesBack) {
  const auto& c = GetParam();
  // The comparison is byte for byte: member order, the absence of spaces and the written-out nulls
  // are all part of what is expected.
  EXPECT_EQ(encode_op(c.op), c.json);
  auto back = decode_op(c.json);
  // This has to be an ASSERT: the next line dereferences the result, which is only allowed when it
  // holds a value.
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, c.op);
}

// The rows go to the edges of the number types: cols at 4294967295 (2^32 - 1) and bytes at
// 18446744073709551615 (2^64 - 1), which would lose its last digits if it passed through a double.
// In `open_full` the environment is a list of pairs and not an object, so the order, the repeated
// B and the empty name all survive. An optional left empty is written as null and not left out.
INSTANTIATE_TEST_SUITE_P(
    Ops, OpGolden,
    ::testing::Values(
        OpCase{"hello", op::Hello{2}, R"({"op":"hello","version":2})"},
        OpCase{
            "open_all_null", op::Open{"r1", {}, {}, 80, 24, {}, {}, {}},
            R"({"op":"open","req":"r1","shell":null,"cwd":null,"cols":80,"rows":24,"startup":null,"env":[],"pathPrepend":null})"},
        OpCase{
            "open_full",
            op::Open{"r2",
                     "/bin/bash",
                     "/tmp/a \"q\"",
                     4294967295u,
                     1,
                     "ls",
                     {{"B", "2"}, {"", "x"}, {"B", "3"}},
                     "/opt/bin"},
            R"({"op":"open","req":"r2","shell":"/bin/bash","cwd":"/tmp/a \"q\"","cols":4294967295,"rows":1,"startup":"ls","env":[["B","2"],["","x"],["B","3"]],"pathPrepend":"/opt/bin"})"},
        OpCase{"resize", op::Resize{120, 40}, R"({"op":"resize","cols":120,"rows":40})"},
        OpCase{"ack", op::Ack{18446744073709551615ull}, R"({"op":"ack","bytes":18446744073709551615})"},
        OpCase{"close", op::Close{}, R"({"op":"close"})"}, OpCase{"list", op::List{}, R"({"op":"list"})"},
        OpCase{"attach_since", op::Attach{5000}, R"({"op":"attach","since":5000})"},
        OpCase{"attach_null", op::Attach{}, R"({"op":"attach","since":null})"},
        OpCase{"detach", op::Detach{}, R"({"op":"detach"})"},
        OpCase{"shutdown", op::Shutdown{}, R"({"op":"shutdown"})"}),
    [](const auto& info) { return std::string(info.param.name); });

// The event twin of OpCase, with the same double use of `json` as expected output and as input.
struct EventCase {
  const char* name;
  Event event;
  const char* json;
};

class EventGolden : public ::testing::TestWithParam<EventCase> {};

// The decoded event is compared as a whole, so an event read as another type, or with one field
// wrong, fails here even when the text matched.
TEST_P(EventGolden, EncodesExactlyAndDecodesBack) {
  const auto& c = GetParam();
  EXPECT_EQ(encode_event(c.event), c.json);
  auto back = decode_event(c.json);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, c.event);
}

// Optional fields come in pairs of rows, once set and once empty: `opened` with pid 77 and with
// null, `error` with a req and with null. In the `sessions` row the folder is the second field of
// the struct but the last member of the JSON object, so the order of the initialiser is not the
// order on the wire.
INSTANTIATE_TEST_SUITE_P(
    Events, EventGolden,
    ::testing::Values(
        EventCase{"hello", event::Hello{2, 4242, {}},
                  R"({"event":"hello","version":2,"pid":4242,"inputWindow":null})"},
        EventCase{"hello_with_window", event::Hello{2, 4242, 1048576},
                  R"({"event":"hello","version":2,"pid":4242,"inputWindow":1048576})"},
        EventCase{"input_written", event::InputWritten{65536}, R"({"event":"inputWritten","bytes":65536})"},
        EventCase{"opened", event::Opened{"r", "s1", 77},
                  R"({"event":"opened","req":"r","id":"s1","pid":77})"},
        EventCase{"opened_no_pid", event::Opened{"r", "s1", {}},
                  R"({"event":"opened","req":"r","id":"s1","pid":null})"},
        EventCase{"closed", event::Closed{"eof"}, R"({"event":"closed","reason":"eof"})"},
        EventCase{
            "sessions", event::Sessions{{{"a", "/home/u", 61, true}, {"b", {}, 0, false}}},
            R"({"event":"sessions","sessions":[{"id":"a","ageSecs":61,"attached":true,"cwd":"/home/u"},{"id":"b","ageSecs":0,"attached":false,"cwd":null}]})"},
        EventCase{"sessions_empty", event::Sessions{}, R"({"event":"sessions","sessions":[]})"},
        EventCase{"attached", event::Attached{10, 5000, true, 9},
                  R"({"event":"attached","from":10,"position":5000,"lost":true,"pid":9})"},
        EventCase{"error", event::Error{"r", "no"}, R"({"event":"error","req":"r","message":"no"})"},
        EventCase{"error_no_req", event::Error{{}, "no such session"},
                  R"({"event":"error","req":null,"message":"no such session"})"}),
    [](const auto& info) { return std::string(info.param.name); });

// For texts that encode_event need not produce itself, where the question is whether the reader
// takes the message or not.
struct ReadCase {
  const char* name;
  const char* json;
  // True when decode_event must accept the text. The decoded value is not looked at, so a row says
  // nothing about what the fields became.
  bool valid;
};

class EventReading : public ::testing::TestWithParam<ReadCase> {};

// A message is taken whole or refused whole: one bad member anywhere, even inside a list entry,
// must leave no event at all.
TEST_P(EventReading, AcceptsOrRefusesTheWholeMessage) {
  const auto& c = GetParam();
  auto ev = decode_event(c.json);
  // On a mismatch the output shows either the word "accepted" or the decoder's own reason, which
  // tells at once in which direction the row failed.
  EXPECT_EQ(ev.has_value(), c.valid) << (ev ? std::string("accepted") : ev.error());
}

// The rows fix where tolerance ends. Unknown members, any member order and whitespace around the
// object are accepted, while a repeated known member, a second value or trailing text is refused.
// Limits are tested on both sides: pid 4294967295 passes and 4294967296 does not, position 2^64 -
// 1 passes and 2^64 does not. Rows that need a real line feed or a raw byte such as \xe9 use
// ordinary literals, because escapes are not processed inside raw strings.
INSTANTIATE_TEST_SUITE_P(
    Events, EventReading,
    ::testing::Values(
        // A daemon from before input was acknowledged greets without a window.
        ReadCase{"hello_without_window", R"({"event":"hello","version":2,"pid":1})", true},
        ReadCase{"hello_with_a_negative_window", R"({"event":"hello","version":2,"pid":1,"inputWindow":-1})",
                 false},
        ReadCase{"input_written_without_bytes", R"({"event":"inputWritten"})", false},
        ReadCase{"opened_without_pid_member", R"({"event":"opened","req":"r","id":"x"})", true},
        ReadCase{"opened_without_id", R"({"event":"opened","req":"r","pid":1})", false},
        ReadCase{"error_without_req", R"({"event":"error","message":"m"})", true},
        ReadCase{"error_without_message", R"({"event":"error","req":"r"})", false},
        ReadCase{"session_without_cwd",
                 R"({"event":"sessions","sessions":[{"id":"a","ageSecs":1,"attached":false}]})", true},
        ReadCase{"session_without_age", R"({"event":"sessions","sessions":[{"id":"a","attached":false}]})",
                 false},
        ReadCase{"session_repeats_a_member",
                 R"({"event":"sessions","sessions":[{"id":"a","id":"b","ageSecs":1,"attached":false}]})",
                 false},
        ReadCase{"extra_members_ignored",
                 R"({"extra":[1,{"x":2}],"event":"closed","reason":"eof","more":null})", true},
        ReadCase{"tag_last", R"({"reason":"eof","event":"closed"})", true},
        ReadCase{"repeated_member", R"({"event":"closed","reason":"a","reason":"b"})", false},
        ReadCase{"repeated_tag", R"({"event":"closed","event":"closed","reason":"a"})", false},
        ReadCase{"trailing_line_feed", "{\"event\":\"closed\",\"reason\":\"eof\"}\n", true},
        ReadCase{"surrounding_whitespace", " \t\r\n{\"event\":\"closed\",\"reason\":\"eof\"} \r\n", true},
        ReadCase{"trailing_junk", R"({"event":"closed","reason":"eof"}x)", false},
        ReadCase{"two_values", R"({"event":"closed","reason":"eof"}{})", false},
        ReadCase{"missing_tag", R"({"reason":"eof"})", false},
        ReadCase{"unknown_tag", R"({"event":"bye"})", false},
        ReadCase{"tag_wrong_case", R"({"event":"Closed","reason":"eof"})", false},
        ReadCase{"tag_not_text", R"({"event":1})", false},
        ReadCase{"not_an_object", R"(["event","closed"])", false},
        ReadCase{"not_json", "event=closed", false},
        ReadCase{"pid_over_u32", R"({"event":"hello","version":2,"pid":4294967296})", false},
        ReadCase{"pid_at_u32_max", R"({"event":"hello","version":2,"pid":4294967295})", true},
        ReadCase{"negative_position", R"({"event":"attached","from":0,"position":-1,"lost":false})", false},
        ReadCase{"fractional_from", R"({"event":"attached","from":1.5,"position":2,"lost":false})", false},
        ReadCase{"u64_max_position",
                 R"({"event":"attached","from":0,"position":18446744073709551615,"lost":false})", true},
        ReadCase{"over_u64_position",
                 R"({"event":"attached","from":0,"position":18446744073709551616,"lost":false})", false},
        ReadCase{"lost_as_number", R"({"event":"attached","from":0,"position":1,"lost":0})", false},
        ReadCase{"attached_pid_null", R"({"event":"attached","from":0,"position":1,"lost":false,"pid":null})",
                 true},
        ReadCase{"hello_without_pid", R"({"event":"hello","version":2})", false},
        ReadCase{"text_not_utf8", "{\"event\":\"closed\",\"reason\":\"caf\xe9\"}", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Folder names and other texts come from the system as bytes; what goes
// out is valid UTF-8 with U+FFFD in place of what is not, so one odd folder
// never makes a strict reader drop the whole message.
struct RepairCase {
  const char* name;
  // What goes into encode_event, possibly holding bytes that are not UTF-8.
  Event sent;
  // What decode_event must give back. It equals `sent` where the text was valid or its bytes
  // travelled too, and differs where U+FFFD took the place of a bad sequence.
  Event read;
};

class TextRepair : public ::testing::TestWithParam<RepairCase> {};

// Checks the two halves of the rule in order: the written text is valid UTF-8 as a whole, and
// reading it gives the expected repaired event.
TEST_P(TextRepair, WritesValidUtf8ThatReadsBackRepaired) {
  const auto& c = GetParam();
  const std::string json = encode_event(c.sent);
  EXPECT_TRUE(common::is_valid_utf8(json)) << json;
  auto back = decode_event(json);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, c.read);
}

// U+FFFD is the three bytes ef bf bd. In `session_id` the bytes ff and fe are repaired one by one,
// giving two of them, while in `cut_sequence` the two bytes e2 82, the start of one longer
// character, give a single one. In `error_texts` the quote after \xc3 stays, so a repair must not
// swallow the valid byte that follows. The folder is the exception and comes back unrepaired.
INSTANTIATE_TEST_SUITE_P(
    Events, TextRepair,
    ::testing::Values(
        // A folder's bytes travel beside its repaired text and are what reads back.
        RepairCase{"session_cwd_by_its_bytes",
                   event::Sessions{{{"a", "/home/u/caf\xe9", 1, false}, {"b", "/ok", 2, true}}},
                   event::Sessions{{{"a", "/home/u/caf\xe9", 1, false}, {"b", "/ok", 2, true}}}},
        RepairCase{"session_id", event::Sessions{{{"\xff\xfe", {}, 0, false}}},
                   event::Sessions{{{"\xef\xbf\xbd\xef\xbf\xbd", {}, 0, false}}}},
        RepairCase{"cut_sequence", event::Closed{"gone \xe2\x82"}, event::Closed{"gone \xef\xbf\xbd"}},
        RepairCase{"error_texts", event::Error{"r\x80", "spawn '/bin/\xc3' failed"},
                   event::Error{"r\xef\xbf\xbd", "spawn '/bin/\xef\xbf\xbd' failed"}},
        RepairCase{"valid_text_untouched", event::Closed{"caf\xc3\xa9 \xf0\x9f\x90\x8d"},
                   event::Closed{"caf\xc3\xa9 \xf0\x9f\x90\x8d"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The folder a shell opens in is the one exact folder: a name that is not
// UTF-8 goes as the repaired text and its bytes beside it, and the daemon
// opens the shell in the bytes. A reader that knows no twin reads the text.
const std::vector<std::string> kOddBytes{"\x80",     "\xc0\xaf", "\xed\xa0\x80",
                                         "\xe2\x82", "\xfe\xff", std::string("\0", 1)};

// Writes an open for each odd folder and reads it back, then checks the plain case and a broken
// twin.
TEST(OpWriting, AnOpenKeepsTheFolderByItsExactBytes) {
  // The entries are a lone continuation byte, an overlong slash, an encoded surrogate, a cut
  // three-byte sequence, two bytes UTF-8 never uses, and a NUL. The NUL needs its explicit length,
  // since a string built from the bare literal would stop at it and be empty.
  for (const std::string& odd : kOddBytes) {
    // The odd bytes sit in the middle of the path, so valid text before and after them has to
    // survive too.
    const std::string folder = "/home/u/caf" + odd + "/x";
    const std::string json = encode_op(op::Open{"r", {}, folder, 80, 24, {}, {}, {}});
    EXPECT_TRUE(common::is_valid_utf8(json)) << json;
    auto back = decode_op(json);
    ASSERT_TRUE(back.has_value()) << back.error();
    // Compared with the original bytes and not with the repaired text: a folder holding U+FFFD
    // would be a different folder.
    EXPECT_EQ(std::get<op::Open>(*back).cwd, folder);
  }
  // UTF-8 folders are written as before, with no twin.
  const std::string plain = encode_op(op::Open{"r", {}, "/home/u/caf\xc3\xa9", 80, 24, {}, {}, {}});
  // c3 a9 is valid UTF-8, so the text alone already names the folder exactly.
  EXPECT_EQ(plain.find("cwdBytes"), std::string::npos) << plain;
  // Bytes that are not base64 are refused, not read as a folder nobody named.
  EXPECT_FALSE(decode_op(R"({"op":"open","req":"r","cwd":"/x","cwdBytes":"not base64!","cols":1,"rows":1,"env":[]})")
                   .has_value());
}

// The session list names the folder each session is taken back in, by the
// same rule as the open, and an older daemon's list (text alone) still reads.
TEST(EventWriting, TheSessionListKeepsEachFolderByItsExactBytes) {
  // Uses the same odd bytes as the open, since both messages name folders by the same rule.
  for (const std::string& odd : kOddBytes) {
    const std::string folder = "/home/u/caf" + odd + "/x";
    // Three kinds of folder in one list: one with odd bytes, one plain and one missing. A twin
    // must not spread to its neighbours.
    const event::Sessions list{
        {{"a", folder, 5, false}, {"b", "/home/u/plain", 1, true}, {"c", {}, 0, false}}};
    const std::string json = encode_event(list);
    EXPECT_TRUE(common::is_valid_utf8(json)) << json;
    // The first and the last place of the name agree only when it occurs no more than once in the
    // whole text.
    EXPECT_EQ(json.find("cwdBytes"), json.rfind("cwdBytes")) << "only the odd folder has a twin: " << json;
    auto back = decode_event(json);
    ASSERT_TRUE(back.has_value()) << back.error();
    // The whole list is compared, so the plain folder, the missing one, the ages and the attached
    // flags are checked along with the odd folder.
    EXPECT_EQ(std::get<event::Sessions>(*back), list);
  }
  // With no cwdBytes member the text itself is the folder.
  auto old =
      decode_event(R"({"event":"sessions","sessions":[{"id":"a","ageSecs":1,"attached":false,"cwd":"/x"}]})");
  ASSERT_TRUE(old.has_value()) << old.error();
  EXPECT_EQ(std::get<event::Sessions>(*old).sessions.at(0).cwd, "/x");
  // Apart from the twin this is the message accepted just above, so the refusal can only come from
  // the cwdBytes value.
  EXPECT_FALSE(decode_event(R"({"event":"sessions","sessions":[{"id":"a","ageSecs":1,"attached":false,)"
                            R"("cwd":"/x","cwdBytes":"not base64!"}]})")
                   .has_value());
}

TEST(OpReading, RefusesWhatTheDaemonCannotServe) {
  // Each text breaks one rule: env missing, env as an object, a pair with one half, cols of
  // 70000000000 above the 32-bit limit of 4294967295, an ack without its count, a number given as
  // text, and a tag in the wrong case.
  for (const char* bad : {R"({"op":"open","req":"r","cols":1,"rows":1})",  // no env
                          R"({"op":"open","req":"r","cols":1,"rows":1,"env":{"A":"1"}})",
                          R"({"op":"open","req":"r","cols":1,"rows":1,"env":[["A"]]})",
                          R"({"op":"resize","cols":70000000000,"rows":1})", R"({"op":"ack"})",
                          R"({"op":"attach","since":"0"})", R"({"op":"Close"})"}) {
    EXPECT_FALSE(decode_op(bad).has_value()) << bad;
  }
  // Optional members may be left out by a writer that is not ours.
  auto open = decode_op(R"({"op":"open","req":"r","cols":1,"rows":2,"env":[]})");
  ASSERT_TRUE(open.has_value()) << open.error();
  // The message has cols 1 and rows 2, so a reader that swapped the two would fail here.
  EXPECT_EQ(std::get<op::Open>(*open).rows, 2u);
  auto attach = decode_op(R"({"op":"attach"})");
  ASSERT_TRUE(attach.has_value());
  // A missing `since` reads the same as the explicit null in the `attach_null` row.
  EXPECT_FALSE(std::get<op::Attach>(*attach).since.has_value());
}

}  // namespace
}  // namespace corvella::daemon_link
