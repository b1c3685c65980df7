#pragma once
// What the kernel counted on this process's TCP connections to one port:
// the bytes that arrived, framing and all, so a benchmark can show what a
// scan really moved over the wire beside what its protocol reported.

#include <cstdint>

namespace corvella::bench {

// The sum of the bytes received on every TCP socket of this process whose
// peer is at `port` (TCP_INFO's count); 0 when there is none.
std::uint64_t tcp_bytes_received_from(std::uint16_t port);

}  // namespace corvella::bench
