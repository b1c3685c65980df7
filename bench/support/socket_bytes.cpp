#include "support/socket_bytes.hpp"

// The kernel's own tcp_info, with the byte counts glibc's copy lacks; kept
// to this file because it clashes with <netinet/tcp.h>.
#include <linux/tcp.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <filesystem>
#include <set>
#include <string>

namespace corvella::bench {

namespace {

bool peer_port_is(int fd, std::uint16_t port) {
  sockaddr_storage peer{};
  socklen_t len = sizeof peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return false;
  if (peer.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(peer).sin_port) == port;
  if (peer.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(peer).sin6_port) == port;
  return false;
}

}  // namespace

std::uint64_t tcp_bytes_received_from(std::uint16_t port) {
  std::uint64_t total = 0;
  // One socket can sit behind several descriptors (a library may dup the
  // one it was handed): each is counted once, by its inode.
  std::set<std::string> seen;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code link_ec;
    const auto target = std::filesystem::read_symlink(entry.path(), link_ec);
    if (link_ec || !target.string().starts_with("socket:") || seen.contains(target.string())) continue;
    const int fd = std::stoi(entry.path().filename().string());
    if (!peer_port_is(fd, port)) continue;
    tcp_info info{};
    socklen_t len = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) continue;
    // An older kernel fills less of the record; its count is then unknown.
    if (len < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) continue;
    seen.insert(target.string());
    total += info.tcpi_bytes_received;
  }
  return total;
}

}  // namespace corvella::bench
