#pragma once
// Cutting the daemon socket's byte stream into frames. Both directions use
// the same layout: type (1 byte), payload length (u32, little-endian), id
// length (1 byte), the session id, then the payload; frames follow each
// other with nothing in between.
//
// This header and its source stay free of <expected> so that the decoder can
// be built by the fuzzing compiler as well.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvella::daemon_link {

inline constexpr std::size_t kFrameHeaderBytes = 6;
inline constexpr std::size_t kMaxSessionIdBytes = 255;
// The largest payload a reader accepts (8 MiB; exactly this much is fine).
inline constexpr std::uint32_t kMaxFramePayload = 8u * 1024u * 1024u;

// The known frame types; any other byte is kept as it came.
enum class FrameType : std::uint8_t { json = 1, output = 2, input = 3 };

struct DaemonFrame {
  std::uint8_t type = 0;
  std::string session_id;  // invalid UTF-8 repaired with U+FFFD
  std::string payload;

  bool is(FrameType t) const { return type == static_cast<std::uint8_t>(t); }
};

struct FrameHeader {
  std::uint8_t type;
  std::uint32_t payload_length;
  std::uint8_t id_length;
};

FrameHeader parse_frame_header(const unsigned char (&bytes)[kFrameHeaderBytes]);

// "frame payload {n} over cap"
std::string over_cap_text(std::uint32_t declared);

// Incremental: bytes go in as they arrive, whole frames come out. A header
// that declares more than kMaxFramePayload stops the decoder for good (the
// stream cannot be resynchronised); its session id is never read.
class FrameDecoder {
 public:
  enum class Status { frame, need_more, over_cap };

  // Room for at least `n` more bytes; write into it, then commit() what
  // was written. Saves a copy on the socket's hot path.
  char* prepare(std::size_t n);
  void commit(std::size_t n);
  void feed(std::string_view bytes);

  // The next whole frame into `out`, or why there is none.
  Status next(DaemonFrame& out);

  // The payload length of the refused header (after over_cap).
  std::uint32_t refused_length() const { return refused_; }
  // Bytes received and not yet handed out as frames.
  std::size_t buffered() const { return write_ - read_; }

 private:
  void compact();

  std::string buf_;
  std::size_t read_ = 0;   // start of the unconsumed bytes
  std::size_t write_ = 0;  // end of the committed bytes (prepare/commit)
  bool failed_ = false;
  std::uint32_t refused_ = 0;
};

}  // namespace corvella::daemon_link
