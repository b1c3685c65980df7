// Frames of the daemon socket: exact bytes both ways, the limits, and
// streams that arrive in pieces or stop inside a frame.

#include "daemon_link/proto/frame.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace corvella::daemon_link {
namespace {

using namespace std::string_literals;

// Builds one frame in a string of its own. A refusal marks the calling test as failed but does not
// stop it, so the caller then goes on with whatever was written.
std::string frame_bytes(std::uint8_t type, std::string_view id, std::string_view payload) {
  std::string out;
  EXPECT_TRUE(append_frame(out, type, id, payload).has_value());
  return out;
}

// One frame in both forms. The bytes are a type byte, the payload length in four bytes, the id
// length in one, then the id and the payload: 02, 04 00 00 00, 02, "ab", "hi\r\n".
struct GoldenFrame {
  const char* name;
  std::uint8_t type;
  std::string id;
  std::string payload;
  std::string bytes;
};

class FrameGolden : public ::testing::TestWithParam<GoldenFrame> {};

TEST_P(FrameGolden, WritesAndReadsTheSameBytes) {
  const auto& c = GetParam();
  EXPECT_EQ(frame_bytes(c.type, c.id, c.payload), c.bytes);

  FrameDecoder dec;
  dec.feed(c.bytes);
  DaemonFrame f;
  ASSERT_EQ(dec.next(f), FrameDecoder::Status::frame);
  EXPECT_EQ(f.type, c.type);
  EXPECT_EQ(f.session_id, c.id);
  EXPECT_EQ(f.payload, c.payload);
  // Asking once more shows that the frame was taken whole: no byte of it is left to be read as the
  // next header.
  EXPECT_EQ(dec.next(f), FrameDecoder::Status::need_more);
  EXPECT_EQ(dec.buffered(), 0u);
}

// The s suffix keeps the zero bytes, where a plain C string would end at the first one. The
// literal before "abhi" is split because the hex escape would otherwise swallow the "a". A length
// of 0x0102 must come out as 02 01 00 00.
INSTANTIATE_TEST_SUITE_P(
    Frames, FrameGolden,
    ::testing::Values(GoldenFrame{"empty", 1, "", "", "\x01\x00\x00\x00\x00\x00"s},
                      GoldenFrame{"connection_json", 1, "", R"({"op":"list"})",
                                  "\x01\x0d\x00\x00\x00\x00{\"op\":\"list\"}"s},
                      GoldenFrame{"output_with_id", 2, "ab", "hi\r\n",
                                  "\x02\x04\x00\x00\x00\x02"
                                  "abhi\r\n"s},
                      GoldenFrame{"input_binary", 3, "s", "\x00\xff"s, "\x03\x02\x00\x00\x00\x01s\x00\xff"s},
                      GoldenFrame{"unknown_type_kept", 9, "x", "", "\x09\x00\x00\x00\x00\x01x"s},
                      GoldenFrame{"length_is_little_endian", 2, "", std::string(0x0102, 'z'),
                                  "\x02\x02\x01\x00\x00\x00"s + std::string(0x0102, 'z')}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Frame, IdOf255BytesIsWrittenAnd256IsRefusedWithNothingWritten) {
  std::string out = "kept";
  ASSERT_TRUE(append_frame(out, FrameType::json, std::string(255, 'i'), "{}").has_value());
  // Four bytes of "kept" come first, then the id length at offset 5 of the header. The cast is
  // needed because a signed char would read 255 as -1.
  EXPECT_EQ(static_cast<unsigned char>(out[4 + 5]), 255);
  const auto before = out;
  auto r = append_frame(out, FrameType::json, std::string(256, 'i'), "{}");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "session id too long");
  EXPECT_EQ(out, before);
}

TEST(Frame, PayloadAtTheCapIsReadAndOneMoreIsRefusedBeforeTheId) {
  {
    FrameDecoder dec;
    dec.feed(frame_bytes(2, "id", std::string(kMaxFramePayload, 'x')));
    DaemonFrame f;
    ASSERT_EQ(dec.next(f), FrameDecoder::Status::frame);
    EXPECT_EQ(f.payload.size(), 8388608u);
  }
  FrameDecoder dec;
  // A bare header that declares one byte over the cap, then its three-byte id. Six and three make
  // the nine bytes that must still be buffered after the refusal.
  dec.feed(
      "\x02\x01\x00\x80\x00\x03"
      "abc"s);  // 0x00800001 = 8388609
  DaemonFrame f;
  ASSERT_EQ(dec.next(f), FrameDecoder::Status::over_cap);
  EXPECT_EQ(over_cap_text(dec.refused_length()), "frame payload 8388609 over cap");
  EXPECT_EQ(dec.buffered(), 9u) << "the session id must not be consumed";
  dec.feed(frame_bytes(1, "", "{}"));
  EXPECT_EQ(dec.next(f), FrameDecoder::Status::over_cap) << "no resynchronising after a bad header";
}

TEST(Frame, TruncatedFramesWaitForTheRest) {
  const std::string whole = frame_bytes(2, "sess", "payload");
  // The frame has 6 + 4 + 7 = 17 bytes, so the cuts from 0 to 16 fall in the header, the id and
  // the payload, and an empty feed is tried too.
  for (std::size_t cut = 0; cut < whole.size(); ++cut) {
    FrameDecoder dec;
    dec.feed(whole.substr(0, cut));
    DaemonFrame f;
    EXPECT_EQ(dec.next(f), FrameDecoder::Status::need_more) << "cut at " << cut;
    EXPECT_EQ(dec.buffered(), cut);
    dec.feed(whole.substr(cut));
    ASSERT_EQ(dec.next(f), FrameDecoder::Status::frame) << "cut at " << cut;
    EXPECT_EQ(f.payload, "payload");
  }
}

TEST(Frame, StreamFedInPiecesGivesEveryFrameInOrder) {
  std::string stream;
  for (int i = 0; i < 50; ++i)
    stream += frame_bytes(static_cast<std::uint8_t>(1 + i % 3), std::to_string(i),
                          std::string(static_cast<std::size_t>(i * 37), 'a' + i % 26));
  FrameDecoder dec;
  std::vector<DaemonFrame> got;
  for (std::size_t pos = 0; pos < stream.size(); pos += 7) {
    const auto n = std::min<std::size_t>(7, stream.size() - pos);
    // Writes straight into the decoder's own room, as a socket read would; commit then says how
    // much was filled. The last piece may be shorter than seven bytes.
    std::memcpy(dec.prepare(n), stream.data() + pos, n);
    dec.commit(n);
    DaemonFrame f;
    while (dec.next(f) == FrameDecoder::Status::frame) got.push_back(f);
  }
  ASSERT_EQ(got.size(), 50u);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(got[i].session_id, std::to_string(i));
    EXPECT_EQ(got[i].payload.size(), static_cast<std::size_t>(i * 37));
  }
}

TEST(Frame, InvalidUtf8InTheIdIsRepairedNotRefused) {
  FrameDecoder dec;
  dec.feed(frame_bytes(2,
                       "a\xff"
                       "b",
                       ""));
  DaemonFrame f;
  ASSERT_EQ(dec.next(f), FrameDecoder::Status::frame);
  // The byte ff becomes U+FFFD, which is three bytes in UTF-8, so the id grows from three bytes to
  // five.
  EXPECT_EQ(f.session_id,
            "a\xEF\xBF\xBD"
            "b");
}

}  // namespace
}  // namespace corvella::daemon_link
