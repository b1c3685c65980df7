// The reply stream's framing and the parse of a data reply that keeps the
// packet's own bytes: however the stream is cut, the same packets come out,
// and the moving parse answers what the copying one does.

#include "ssh/sftp_wire.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvella::ssh::sftp {
namespace {

std::string be32(std::uint32_t v) {
  std::string out;
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>((v >> s) & 0xff));
  return out;
}

// A DATA reply (type onwards) carrying `data`, with `trailer` after it.
std::string data_packet(std::uint32_t id, const std::string& data, const std::string& trailer = "") {
  return std::string(1, static_cast<char>(kData)) + be32(id) + be32(static_cast<std::uint32_t>(data.size())) +
         data + trailer;
}

std::string status_packet(std::uint32_t id, std::uint32_t code) {
  return std::string(1, static_cast<char>(kStatus)) + be32(id) + be32(code) + be32(2) + "ok" + be32(0);
}

std::string framed(const std::string& packet) {
  return be32(static_cast<std::uint32_t>(packet.size())) + packet;
}

std::string bytes_of(std::size_t n) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>(i * 131 + 7);
  return out;
}

// Feeds `stream` to `framer` in pieces of `piece` bytes, handing each packet
// to `take` as it comes whole; answers the framer's error.
template <typename Take>
std::string feed_in_pieces(Framer& framer, const std::string& stream, std::size_t piece, Take&& take) {
  std::string packet, error;
  for (std::size_t at = 0; at < stream.size(); at += piece) {
    framer.feed(std::string_view(stream).substr(at, piece));
    while (framer.next(packet, error)) take(std::move(packet));
  }
  return error;
}

TEST(SftpWireTest, PacketsComeOutWholeHoweverTheStreamIsCut) {
  const std::vector<std::string> packets = {data_packet(7, bytes_of(261120)), status_packet(8, kEof),
                                            data_packet(9, bytes_of(3)), data_packet(10, "")};
  std::string stream;
  for (const auto& p : packets) stream += framed(p);
  for (std::size_t piece :
       {std::size_t{1}, std::size_t{3}, std::size_t{4}, std::size_t{4096}, stream.size()}) {
    SCOPED_TRACE(piece);
    Framer framer;
    std::vector<std::string> out;
    EXPECT_EQ(feed_in_pieces(framer, stream, piece, [&](std::string&& packet) { out.push_back(std::move(packet)); }),
              "");
    EXPECT_EQ(out, packets);
  }
}

// A reader hands each packet's buffer back once done with it, as a
// download does: packets filled in those buffers, whether shorter than the
// one before (old bytes must not show), longer than any buffer kept (it
// grows), split over many feeds or several in one, still come out exactly.
TEST(SftpWireTest, RecycledBuffersCarryEachPacketExactly) {
  const std::vector<std::string> packets = {
      data_packet(1, bytes_of(200000)),
      data_packet(2, std::string(70000, 'x')),   // into the larger buffer just given back
      data_packet(3, bytes_of(kMaxReplyLength - 9)),  // larger than any buffer kept
      status_packet(4, kEof),
      data_packet(5, std::string(Framer::kPooledLength, 'y')),
      data_packet(6, bytes_of(100)),
      data_packet(7, bytes_of(262144)),
      data_packet(8, bytes_of(262144)),
  };
  std::string stream;
  for (const auto& p : packets) stream += framed(p);
  for (std::size_t piece : {std::size_t{1000}, std::size_t{65536}, std::size_t{262153}, stream.size()}) {
    SCOPED_TRACE(piece);
    Framer framer;
    std::vector<std::string> out;
    const std::string error = feed_in_pieces(framer, stream, piece, [&](std::string&& packet) {
      Reply reply;
      std::string why;
      EXPECT_TRUE(parse_reply(std::move(packet), reply, why)) << why;
      out.push_back(reply.type == kData ? data_packet(reply.id, std::string(reply.data()))
                                        : status_packet(reply.id, reply.status));
      framer.recycle(std::move(reply.handle));
    });
    EXPECT_EQ(error, "");
    EXPECT_EQ(out.size(), packets.size());
    EXPECT_TRUE(out == packets);
  }
}

TEST(SftpWireTest, ABrokenLengthEndsTheStreamAfterThePacketsBeforeIt) {
  for (std::uint32_t bad : {0u, kMaxReplyLength + 1}) {
    SCOPED_TRACE(bad);
    Framer framer;
    framer.feed(framed(status_packet(1, kOk)) + be32(bad) + framed(status_packet(2, kOk)));
    std::string packet, error;
    ASSERT_TRUE(framer.next(packet, error));
    EXPECT_EQ(packet, status_packet(1, kOk));
    EXPECT_FALSE(framer.next(packet, error));
    EXPECT_EQ(error, "packet length " + std::to_string(bad));
  }
}

TEST(SftpWireTest, MovingParseAnswersWhatTheCopyingParseDoes) {
  const std::string cases[] = {
      data_packet(5, bytes_of(70000)),
      data_packet(6, "abc", "trailing bytes"),  // refused by both
      data_packet(7, ""),
      data_packet(8, "abc").substr(0, 10),  // the data is cut short
      status_packet(9, kNoSuchFile),
  };
  for (const auto& packet : cases) {
    Reply copied, moved;
    std::string copy_error, move_error;
    const bool copy_ok = parse_reply(std::string_view(packet), copied, copy_error);
    const bool move_ok = parse_reply(std::string(packet), moved, move_error);
    ASSERT_EQ(move_ok, copy_ok);
    EXPECT_EQ(move_error, copy_error);
    if (!copy_ok) continue;
    EXPECT_EQ(moved.type, copied.type);
    EXPECT_EQ(moved.id, copied.id);
    EXPECT_EQ(moved.status, copied.status);
    EXPECT_EQ(moved.data(), copied.data());
  }
}

std::string handle_packet(std::uint32_t id, const std::string& handle) {
  return std::string(1, static_cast<char>(kHandle)) + be32(id) + be32(static_cast<std::uint32_t>(handle.size())) +
         handle;
}

std::string status_with(std::uint32_t id, const std::string& message) {
  return std::string(1, static_cast<char>(kStatus)) + be32(id) + be32(kFailure) +
         be32(static_cast<std::uint32_t>(message.size())) + message + be32(0);
}

// A packet whose fields do not fill it, or whose handle is longer than the
// protocol allows, is a broken stream; a long status text is only cut.
TEST(SftpWireTest, RepliesThatLieAreRefusedAndLongTextsCut) {
  struct Case {
    const char* name;
    std::string packet;
    std::string error;  // empty: parsed
  };
  const std::string attrs_packet = std::string(1, static_cast<char>(kAttrs)) + be32(3) + be32(0);
  const Case cases[] = {
      {"status with bytes after it", status_packet(1, kOk) + "x", "reply longer than its fields"},
      {"attrs with bytes after them", attrs_packet + "xy", "reply longer than its fields"},
      {"handle with bytes after it", handle_packet(2, "h") + "x", "reply longer than its fields"},
      {"handle of 256 bytes", handle_packet(2, std::string(256, 'h')), ""},
      {"handle of 257 bytes", handle_packet(2, std::string(257, 'h')), "handle longer than 256 bytes"},
      {"handle of 300,000 bytes", handle_packet(2, std::string(300000, 'h')), "handle longer than 256 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reply reply;
    std::string error;
    EXPECT_EQ(parse_reply(std::string_view(c.packet), reply, error), c.error.empty());
    EXPECT_EQ(error, c.error);
  }

  Reply reply;
  std::string error;
  ASSERT_TRUE(parse_reply(std::string_view(status_with(4, std::string(1000000, 'x'))), reply, error));
  EXPECT_EQ(reply.message, std::string(kMaxStatusText, 'x'));
  // "é" is two bytes: one straddling the cut is left out whole.
  ASSERT_TRUE(parse_reply(std::string_view(status_with(4, std::string(1023, 'a') + "\xc3\xa9tail")), reply, error));
  EXPECT_EQ(reply.message, std::string(1023, 'a'));
}

}  // namespace
}  // namespace corvella::ssh::sftp
