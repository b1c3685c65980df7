/*
 * Collects socket bytes in one buffer and cuts whole frames off its front. Bytes come in through
 * prepare() and commit(), or through feed(), which does both; next() is then called until it no
 * longer returns a frame. What lies before read_ is used up, and what lies between read_ and
 * write_ still waits.
 */
#include "daemon_link/proto/frame_decoder.hpp"

#include "common/unicode.hpp"

#include <cstring>

namespace corvella::daemon_link {

FrameHeader parse_frame_header(const unsigned char (&b)[kFrameHeaderBytes]) {
  const std::uint32_t len = static_cast<std::uint32_t>(b[1]) | (static_cast<std::uint32_t>(b[2]) << 8) |
                            (static_cast<std::uint32_t>(b[3]) << 16) |
                            (static_cast<std::uint32_t>(b[4]) << 24);
  return FrameHeader{b[0], len, b[5]};
}

std::string over_cap_text(std::uint32_t declared) {
  return "frame payload " + std::to_string(declared) + " over cap";
}

void FrameDecoder::compact() {
  // Consumed bytes are dropped only once they are the larger part, so a
  // stream of small frames does not move the buffer on every read.
  if (read_ == 0) return;
  if (read_ == write_) {
    read_ = write_ = 0;
    buf_.clear();
    return;
  }
  // With read_ at 100 and write_ at 150, the 50 waiting bytes move to the front; with write_ at
  // 250, 150 wait and nothing moves.
  if (read_ < write_ - read_) return;
  std::memmove(buf_.data(), buf_.data() + read_, write_ - read_);
  write_ -= read_;
  read_ = 0;
  buf_.resize(write_);
}

// May move or reallocate the buffer, so a pointer from an earlier call is no longer valid.
char* FrameDecoder::prepare(std::size_t n) {
  compact();
  buf_.resize(write_ + n);
  return buf_.data() + write_;
}

void FrameDecoder::commit(std::size_t n) {
  write_ += n;
  buf_.resize(write_);
}

void FrameDecoder::feed(std::string_view bytes) {
  std::memcpy(prepare(bytes.size()), bytes.data(), bytes.size());
  commit(bytes.size());
}

FrameDecoder::Status FrameDecoder::next(DaemonFrame& out) {
  if (failed_) return Status::over_cap;
  if (buffered() < kFrameHeaderBytes) return Status::need_more;
  unsigned char head[kFrameHeaderBytes];
  std::memcpy(head, buf_.data() + read_, kFrameHeaderBytes);
  const FrameHeader h = parse_frame_header(head);
  // Decided on the header alone, before any room is reserved for the declared length.
  if (h.payload_length > kMaxFramePayload) {
    failed_ = true;
    refused_ = h.payload_length;
    return Status::over_cap;
  }
  const std::size_t whole = kFrameHeaderBytes + h.id_length + static_cast<std::size_t>(h.payload_length);
  // Nothing is consumed yet, so the next call parses the same header again.
  if (buffered() < whole) {
    // Room for the rest now, so a large payload is not grown piece by piece.
    if (buf_.capacity() < read_ + whole) buf_.reserve(read_ + whole);
    return Status::need_more;
  }
  const char* p = buf_.data() + read_ + kFrameHeaderBytes;
  out.type = h.type;
  out.session_id = common::decode_utf8_lossy(std::string_view(p, h.id_length));
  // Repair can change the id's length, so the payload is located by the length in the header and
  // not by the size of out.session_id.
  out.payload.assign(p + h.id_length, h.payload_length);
  read_ += whole;
  return Status::frame;
}

}  // namespace corvella::daemon_link
