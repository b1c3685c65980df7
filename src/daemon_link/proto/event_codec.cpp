// Events from the daemon to the desktop program.

#include "daemon_link/proto/json_members.hpp"
#include "daemon_link/proto/messages.hpp"

#include "common/json.hpp"

#include <fmt/format.h>

namespace corvella::daemon_link {

namespace bj = boost::json;
namespace m = members;

namespace {

constexpr std::string_view kTag = "event";

// An absent pid stays absent instead of turning into 0. decode_event reads the field back as 32
// bits, which the widened value still fits.
std::optional<std::uint64_t> widen(std::optional<std::uint32_t> v) {
  return v ? std::optional<std::uint64_t>(*v) : std::nullopt;
}

// Has one overload for each kind of event, so std::visit stops compiling when Event gains a type
// that no overload accepts. The overloads leave the outer object open, and encode_event closes it.
struct EventWriter {
  std::string& out;
  void operator()(const event::Hello& e) const {
    m::open(out, kTag, "hello");
    m::number(out, "version", e.version);
    m::number(out, "pid", e.pid);
    m::opt_number(out, "inputWindow", e.input_window);
  }
  void operator()(const event::InputWritten& e) const {
    m::open(out, kTag, "inputWritten");
    m::number(out, "bytes", e.bytes);
  }
  void operator()(const event::Opened& e) const {
    m::open(out, kTag, "opened");
    m::text(out, "req", e.req);
    m::text(out, "id", e.id);
    m::opt_number(out, "pid", widen(e.pid));
  }
  void operator()(const event::Closed& e) const {
    m::open(out, kTag, "closed");
    m::text(out, "reason", e.reason);
  }
  void operator()(const event::Sessions& e) const {
    m::open(out, kTag, "sessions");
    // The array is put together by hand, commas included: this one follows the tag member, and the
    // one in the loop goes before each entry but the first. With no sessions the result is an
    // empty array, not a missing field, which read_sessions would refuse.
    out.append(",\"sessions\":[");
    for (std::size_t i = 0; i < e.sessions.size(); ++i) {
      const SessionInfo& s = e.sessions[i];
      if (i) out.push_back(',');
      // The first member is spelled out without a comma because its brace has only just been
      // opened.
      out.append("{\"id\":");
      m::string(out, s.id);
      m::number(out, "ageSecs", s.age_secs);
      m::boolean(out, "attached", s.attached);
      // The folder a session is taken back in: bytes and all (see op Open).
      m::opt_exact_text(out, "cwd", s.cwd);
      m::close(out);
    }
    out.push_back(']');
  }
  void operator()(const event::Attached& e) const {
    m::open(out, kTag, "attached");
    m::number(out, "from", e.from);
    m::number(out, "position", e.position);
    m::boolean(out, "lost", e.lost);
    m::opt_number(out, "pid", widen(e.pid));
  }
  void operator()(const event::Error& e) const {
    m::open(out, kTag, "error");
    m::opt_text(out, "req", e.req);
    m::text(out, "message", e.message);
  }
};

// Puts the entry's index, counted from 0, before its errors, so a third entry that is a plain
// number gives "session 2: not an object".
m::Got<SessionInfo> read_session(const bj::value& v, std::size_t index) {
  if (!v.is_object()) return std::unexpected(fmt::format("session {}: not an object", index));
  const bj::object& o = v.get_object();
  auto id = m::text(o, "id");
  auto cwd = m::opt_exact_text(o, "cwd");
  auto age = m::u64(o, "ageSecs");
  auto attached = m::boolean(o, "attached");
  // The dereferences below are valid only past this check, so a field added to the entry has to be
  // listed here too.
  if (auto e = m::first_error(id, cwd, age, attached))
    return std::unexpected(fmt::format("session {}: {}", index, *e));
  // Filled by position: the order must stay that of SessionInfo's members.
  return SessionInfo{*id, *cwd, *age, *attached};
}

// One bad entry refuses the whole list, so a caller never takes a shortened list for the full one.
// An empty array is a valid answer.
m::Got<Event> read_sessions(const bj::object& o) {
  auto it = o.find("sessions");
  if (it == o.end()) return std::unexpected(std::string("missing field `sessions`"));
  if (!it->value().is_array())
    return std::unexpected(std::string("invalid type for `sessions`, expected a sequence"));
  event::Sessions out;
  const auto& list = it->value().get_array();
  for (std::size_t i = 0; i < list.size(); ++i) {
    auto s = read_session(list[i], i);
    if (!s) return std::unexpected(s.error());
    out.sessions.push_back(std::move(*s));
  }
  return out;
}

}  // namespace

// Returns the bare JSON text; the frame around it is added separately by append_frame.
std::string encode_event(const Event& ev) {
  std::string out;
  std::visit(EventWriter{out}, ev);
  m::close(out);
  return out;
}

// The reverse of encode_event: the tag decides which fields are read. The tags are spelled out
// here and again in EventWriter, so a new or renamed event has to be changed in both places.
std::expected<Event, std::string> decode_event(std::string_view text) {
  auto msg = m::parse_tagged(text, kTag);
  if (!msg) return std::unexpected(msg.error());
  const bj::object& o = msg->object();
  const std::string& tag = msg->tag;
  if (tag == "hello") {
    auto version = m::u32(o, "version");
    auto pid = m::u32(o, "pid");
    // May be absent, and the event then carries no window, which InputWindows::set_window takes to
    // mean that input is not held back.
    auto window = m::opt_u64(o, "inputWindow");
    if (auto e = m::first_error(version, pid, window)) return std::unexpected(*e);
    return event::Hello{*version, *pid, *window};
  }
  if (tag == "inputWritten") {
    auto bytes = m::u64(o, "bytes");
    if (!bytes) return std::unexpected(bytes.error());
    return event::InputWritten{*bytes};
  }
  if (tag == "opened") {
    // Required, unlike the pid: open_in_daemon files its waiter under the req it sent, so an
    // answer without one could not be matched to its slot.
    auto req = m::text(o, "req");
    auto id = m::text(o, "id");
    auto pid = m::opt_u32(o, "pid");
    if (auto e = m::first_error(req, id, pid)) return std::unexpected(*e);
    return event::Opened{*req, *id, *pid};
  }
  if (tag == "closed") {
    auto reason = m::text(o, "reason");
    if (!reason) return std::unexpected(reason.error());
    return event::Closed{*reason};
  }
  if (tag == "sessions") return read_sessions(o);
  if (tag == "attached") {
    auto from = m::u64(o, "from");
    auto position = m::u64(o, "position");
    auto lost = m::boolean(o, "lost");
    auto pid = m::opt_u32(o, "pid");
    if (auto e = m::first_error(from, position, lost, pid)) return std::unexpected(*e);
    return event::Attached{*from, *position, *lost, *pid};
  }
  if (tag == "error") {
    // An error that names no request is still decoded; only the message has to be there.
    auto req = m::opt_text(o, "req");
    auto message = m::text(o, "message");
    if (auto e = m::first_error(req, message)) return std::unexpected(*e);
    return event::Error{*req, *message};
  }
  // An unknown tag is reported as an error and not skipped, so the caller decides whether the link
  // goes on.
  return std::unexpected(fmt::format("unknown event `{}`", tag));
}

}  // namespace corvella::daemon_link
