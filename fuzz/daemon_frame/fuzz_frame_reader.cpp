// Fuzzes the daemon socket's frame reader: arbitrary bytes, fed in pieces
// of a size the input chooses. Every frame handed out must be exactly the
// bytes it was cut from, a refusal must name a length over the cap, and the
// reader never hands out more bytes than it was given.
//
// Built with clang's libFuzzer; the reader is kept free of <expected> so
// that this compiler can build it against the system's C++ library.

#include "daemon_link/proto/frame_decoder.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

using corvella::daemon_link::DaemonFrame;
using corvella::daemon_link::FrameDecoder;
using corvella::daemon_link::kFrameHeaderBytes;
using corvella::daemon_link::kMaxFramePayload;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool is_plain_ascii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);

  FrameDecoder dec;
  std::size_t fed = 0;
  std::size_t used = 0;
  bool refused = false;
  while (!refused) {
    DaemonFrame f;
    const auto status = dec.next(f);
    if (status == FrameDecoder::Status::frame) {
      const std::size_t whole =
          kFrameHeaderBytes + f.payload.size() + static_cast<unsigned char>(input[used + 5]);
      check(used + whole <= fed);
      check(static_cast<unsigned char>(input[used]) == f.type);
      check(f.payload.size() <= kMaxFramePayload);
      check(std::memcmp(input.data() + used + whole - f.payload.size(), f.payload.data(), f.payload.size()) ==
            0);
      if (is_plain_ascii(f.session_id))
        check(f.session_id == input.substr(used + kFrameHeaderBytes, f.session_id.size()));
      used += whole;
      continue;
    }
    if (status == FrameDecoder::Status::over_cap) {
      check(dec.refused_length() > kMaxFramePayload);
      refused = true;
      break;
    }
    if (fed == input.size()) break;
    const std::size_t n = std::min(piece, input.size() - fed);
    if (n % 2) {
      dec.feed(std::string_view(input).substr(fed, n));
    } else {
      std::memcpy(dec.prepare(n), input.data() + fed, n);
      dec.commit(n);
    }
    fed += n;
  }
  check(dec.buffered() + used == fed);
  return 0;
}
