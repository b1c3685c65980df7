#include "peer/identity.hpp"

#include "common/file_read.hpp"
#include "common/unicode.hpp"

#include <fmt/format.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace corvella::peer {

namespace {

// Any stable public IPv4 address serves: a UDP connect only picks the route.
constexpr const char* kRouteProbe = "1.1.1.1";

// The C0 and C1 controls (and DEL), which a name loses on cleaning.
bool is_control_char(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

bool usable_env(const char* v) {
  return v != nullptr && common::is_valid_utf8(v);
}

}  // namespace

// Each character judged in its place, as the page judges it
// (common::judged_chars).
using common::judged_chars;
using Char = common::JudgedChar;

bool has_hidden_chars(std::string_view text) {
  for (const Char& ch : judged_chars(text))
    if (ch.hidden) return true;
  return false;
}

std::string show_hidden_chars(std::string_view text) {
  std::string out;
  for (const Char& ch : judged_chars(text))
    if (ch.hidden)
      out += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(ch.c));
    else
      out.append(ch.bytes);
  return out;
}

namespace {

std::string cleaned(std::string_view text, std::size_t limit, bool name_hidden) {
  std::string kept;
  std::size_t count = 0;
  for (const Char& ch : judged_chars(text)) {
    if (count == limit) break;
    if (ch.hidden && !name_hidden) continue;
    // A control character is dropped; any other character not drawn as
    // itself is written by the name it is shown by, so that "Hel" U+200B
    // "per" stays another name than "Helper" in every list, folder and
    // line that shows it, and an override cannot turn the text around.
    if (ch.hidden && is_control_char(ch.c)) continue;
    if (ch.hidden)
      kept += common::shown_char_name(ch.c);
    else if (ch.c == common::kReplacementChar)
      common::append_utf8(kept, ch.c);
    else
      kept.append(ch.bytes);
    ++count;
  }
  return std::string(common::trim_white_space(kept));
}

}  // namespace

std::string clean_text(std::string_view text, std::size_t limit) {
  return cleaned(text, limit, true);
}

std::string plain_text(std::string_view text, std::size_t limit) {
  return cleaned(text, limit, false);
}

std::string clean_pane_name(std::string_view text) {
  return clean_text(text, 80);
}

std::string clean_pc_name(std::string_view text) {
  std::string s(text);
  for (char& c : s)
    if (c == ':') c = ' ';
  return clean_text(s, 40);
}

std::string pc_name_from(const char* computername, const char* hostname, std::string_view hostname_file) {
  std::string chosen;
  const char* var = usable_env(computername) ? computername : hostname;
  if (usable_env(var) && *var != '\0')
    chosen = var;
  else if (common::is_valid_utf8(hostname_file))
    chosen = std::string(hostname_file);
  const std::string_view trimmed = common::trim_white_space(chosen);
  return trimmed.empty() ? "PC" : std::string(trimmed);
}

std::string pc_name() {
  const char* computername = std::getenv("COMPUTERNAME");
  const char* hostname = std::getenv("HOSTNAME");
  const char* var = usable_env(computername) ? computername : hostname;
  std::string file;
  if (!usable_env(var) || *var == '\0') {
    auto text = common::read_whole_file("/etc/hostname", 4096);
    if (text) file = *text;
  }
  return pc_name_from(computername, hostname, file);
}

bool is_private_address(std::string_view ip) {
  const std::string s(ip);
  in_addr v4{};
  if (::inet_pton(AF_INET, s.c_str(), &v4) == 1) {
    const std::uint32_t a = ntohl(v4.s_addr);
    return (a >> 24) == 10 || (a >> 20) == ((172u << 4) | 1) || (a >> 16) == ((192u << 8) | 168) ||
           (a >> 24) == 127 || (a >> 16) == ((169u << 8) | 254);
  }
  in6_addr v6{};
  if (::inet_pton(AF_INET6, s.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return (v6.s6_addr[0] & 0xFE) == 0xFC || (v6.s6_addr[0] == 0xFE && (v6.s6_addr[1] & 0xC0) == 0x80);
  }
  return false;
}

std::optional<std::string> lan_address() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  sockaddr_in probe{};
  probe.sin_family = AF_INET;
  probe.sin_port = htons(80);
  ::inet_pton(AF_INET, kRouteProbe, &probe.sin_addr);
  sockaddr_in local{};
  socklen_t len = sizeof local;
  char text[INET_ADDRSTRLEN] = {};
  if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 &&
      ::connect(fd, reinterpret_cast<sockaddr*>(&probe), sizeof probe) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 &&
      ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) != nullptr && is_private_address(text))
    out = text;
  ::close(fd);
  return out;
}

}  // namespace corvella::peer
