#pragma once
// Writing frames, and the names both ends of the daemon socket share.

#include "daemon_link/proto/frame_decoder.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace corvella::daemon_link {

// The socket's name in the user's runtime folder.
inline constexpr std::string_view kDaemonSocket = "corvella-daemon";
inline constexpr std::uint32_t kProtocolVersion = 2;

inline constexpr std::string_view kSessionIdTooLong = "session id too long";
// The daemon's error for input that came while the session's shell had not
// read what it was sent before.
inline constexpr std::string_view kInputRefused =
    "input refused: the shell has not read what was typed before";

// Appends one whole frame to `out`; refuses an id over 255 bytes without
// appending anything. The payload length is the caller's to keep within
// the reader's cap.
std::expected<void, std::string> append_frame(std::string& out, std::uint8_t type,
                                              std::string_view session_id, std::string_view payload);
std::expected<void, std::string> append_frame(std::string& out, FrameType type, std::string_view session_id,
                                              std::string_view payload);

}  // namespace corvella::daemon_link
