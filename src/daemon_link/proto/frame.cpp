/*
 * Writes a frame as a fixed header, the session id and the payload, the order in which
 * FrameDecoder cuts them out again.
 */
#include "daemon_link/proto/frame.hpp"

namespace corvella::daemon_link {

std::expected<void, std::string> append_frame(std::string& out, std::uint8_t type,
                                              std::string_view session_id, std::string_view payload) {
  // The header has one byte for the id's length: 256 would be stored as 0, and the reader would
  // take the id for payload.
  if (session_id.size() > kMaxSessionIdBytes) return std::unexpected(std::string(kSessionIdTooLong));
  const auto len = static_cast<std::uint32_t>(payload.size());
  // Shifts put the low byte first whatever the host's byte order: a payload of 300 bytes gives 44,
  // 1, 0, 0.
  const char head[kFrameHeaderBytes] = {
      static_cast<char>(type),
      static_cast<char>(len & 0xFF),
      static_cast<char>((len >> 8) & 0xFF),
      static_cast<char>((len >> 16) & 0xFF),
      static_cast<char>((len >> 24) & 0xFF),
      static_cast<char>(session_id.size()),
  };
  out.reserve(out.size() + kFrameHeaderBytes + session_id.size() + payload.size());
  out.append(head, kFrameHeaderBytes);
  out.append(session_id);
  out.append(payload);
  return {};
}

std::expected<void, std::string> append_frame(std::string& out, FrameType type, std::string_view session_id,
                                              std::string_view payload) {
  return append_frame(out, static_cast<std::uint8_t>(type), session_id, payload);
}

}  // namespace corvella::daemon_link
