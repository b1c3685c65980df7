#pragma once
// The JSON messages of the daemon socket: requests (`DaemonOp`, tag "op")
// from the desktop program, and events (`Event`, tag "event") from the
// daemon. Writers emit compact JSON with the members in a fixed order and
// every optional member present (null when it has no value); an open's
// folder that is not UTF-8 also carries its bytes (`cwdBytes`, base64), so
// the shell opens in exactly it; so does each folder of the session list, so
// a session taken back keeps its folder for later splits. Readers take
// the tag from anywhere in the object, ignore unknown members and refuse a
// missing required member, a repeated member, a wrong type, a number out of
// range, an unknown tag, and anything but whitespace after the value.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace corvella::daemon_link {

struct SessionInfo {
  std::string id;
  std::optional<std::string> cwd;
  std::uint64_t age_secs = 0;
  bool attached = false;

  bool operator==(const SessionInfo&) const = default;
};

namespace op {
struct Hello {
  std::uint32_t version = 2;
  bool operator==(const Hello&) const = default;
};
struct Open {
  std::string req;
  std::optional<std::string> shell;
  std::optional<std::string> cwd;
  std::uint32_t cols = 80;
  std::uint32_t rows = 24;
  std::optional<std::string> startup;
  std::vector<std::pair<std::string, std::string>> env;
  std::optional<std::string> path_prepend;
  bool operator==(const Open&) const = default;
};
struct Resize {
  std::uint32_t cols = 0;
  std::uint32_t rows = 0;
  bool operator==(const Resize&) const = default;
};
struct Ack {
  std::uint64_t bytes = 0;
  bool operator==(const Ack&) const = default;
};
struct Close {
  bool operator==(const Close&) const = default;
};
struct List {
  bool operator==(const List&) const = default;
};
struct Attach {
  std::optional<std::uint64_t> since;
  bool operator==(const Attach&) const = default;
};
struct Detach {
  bool operator==(const Detach&) const = default;
};
struct Shutdown {
  bool operator==(const Shutdown&) const = default;
};
}  // namespace op

using DaemonOp = std::variant<op::Hello, op::Open, op::Resize, op::Ack, op::Close, op::List, op::Attach,
                              op::Detach, op::Shutdown>;

namespace event {
struct Hello {
  std::uint32_t version = 0;
  std::uint32_t pid = 0;
  // How many bytes of input a client may have sent a session and not yet
  // seen `InputWritten` for. A daemon that does not say writes no
  // `InputWritten`, and its client sends input as it comes.
  std::optional<std::uint64_t> input_window;
  bool operator==(const Hello&) const = default;
};
struct Opened {
  std::string req;
  std::string id;
  std::optional<std::uint32_t> pid;
  bool operator==(const Opened&) const = default;
};
struct Closed {
  std::string reason;
  bool operator==(const Closed&) const = default;
};
struct Sessions {
  std::vector<SessionInfo> sessions;
  bool operator==(const Sessions&) const = default;
};
struct Attached {
  std::uint64_t from = 0;
  std::uint64_t position = 0;
  bool lost = false;
  std::optional<std::uint32_t> pid;
  bool operator==(const Attached&) const = default;
};
// `bytes` more of the input this client sent the session have been written
// to its shell.
struct InputWritten {
  std::uint64_t bytes = 0;
  bool operator==(const InputWritten&) const = default;
};
struct Error {
  std::optional<std::string> req;
  std::string message;
  bool operator==(const Error&) const = default;
};
}  // namespace event

using Event = std::variant<event::Hello, event::Opened, event::Closed, event::Sessions, event::Attached,
                           event::InputWritten, event::Error>;

std::string encode_op(const DaemonOp& op);
std::expected<DaemonOp, std::string> decode_op(std::string_view text);

std::string encode_event(const Event& ev);
std::expected<Event, std::string> decode_event(std::string_view text);

}  // namespace corvella::daemon_link
