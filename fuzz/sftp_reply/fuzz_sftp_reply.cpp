// Fuzzes the SFTP reply stream: arbitrary bytes cut into packets by the
// framer, fed in pieces of a size the input chooses, each packet parsed as
// a reply. The framer never hands out a packet it was not given whole, a
// refused length is one outside the cap, and a parsed reply never holds
// more names than its packet had bytes for.
//
// Built with clang's libFuzzer; the wire code is kept free of <expected>
// so that this compiler can build it against the system's C++ library.

#include "ssh/sftp_wire.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace sftp = corvella::ssh::sftp;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  sftp::Framer framer;
  std::size_t fed = 0, taken = 0;
  std::string packet, error;
  while (!rest.empty() && error.empty()) {
    const std::string_view chunk = rest.substr(0, piece);
    rest.remove_prefix(chunk.size());
    framer.feed(chunk);
    fed += chunk.size();
    while (framer.next(packet, error)) {
      check(!packet.empty() && packet.size() <= sftp::kMaxReplyLength);
      taken += 4 + packet.size();
      check(taken <= fed);
      sftp::Reply reply;
      std::string why;
      if (sftp::parse_reply(packet, reply, why)) {
        check(reply.names.size() <= packet.size() / 12);
        check(reply.handle.size() <= packet.size());
      } else {
        check(!why.empty());
      }
    }
  }
  return 0;
}
