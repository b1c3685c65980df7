#pragma once
// One running copy per user: a later start hands its arguments to the copy
// that runs and ends, before it has made any window.
//
// The running copy serves the socket "corvella-desktop.sock" in the user's
// private runtime folder. A later start sends one line, the JSON object
// {"argv":[...],"cwd":"..."} with every value in base64 (arguments are
// bytes of any value), and waits for "ok". Starts with "--multi"
// take no part on either side.

#include "platform/unique_fd.hpp"

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace corvella::shell {

inline constexpr std::string_view kInstanceSocket = "corvella-desktop.sock";

struct Handover {
  std::vector<std::string> argv;  // the later start's whole argument list, program first
  std::string cwd;                // its working folder
};

// The wire form of a hand-over, and its reading (a line without its newline).
std::string encode_handover(const Handover& h);
std::expected<Handover, std::string> decode_handover(std::string_view line);

// We are the running copy now; the listener is ours to serve.
struct FirstInstance {
  platform::UniqueFd listener;
};
// Our arguments went to the running copy; this start should end.
struct HandedOver {};

// Claims the instance socket at `socket` or hands `h` to its owner, waiting
// at most `timeout` for the owner's answer.
std::expected<std::variant<FirstInstance, HandedOver>, std::string> claim_or_hand_over(
    const std::filesystem::path& socket, const Handover& h,
    std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Serves hand-overs on the GLib main loop of the calling thread: every
// complete hand-over from a process of this user is passed to `on_handover`
// on that thread, then answered. A client that sends more than 1 MiB or
// stays silent past the time-out is dropped.
class InstanceServer {
 public:
  using OnHandover = std::function<void(Handover)>;
  InstanceServer(platform::UniqueFd listener, OnHandover on_handover,
                 std::chrono::milliseconds client_timeout = std::chrono::seconds(5));
  ~InstanceServer();
  InstanceServer(const InstanceServer&) = delete;
  InstanceServer& operator=(const InstanceServer&) = delete;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvella::shell
