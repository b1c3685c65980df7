// The link's reader: output into the panes, answers to the waiters, the
// end of sessions, and the loss of the whole connection. Frames are handled
// strictly in the order they arrive.

#include "daemon_link/client.hpp"
#include "daemon_link/hosted_sessions.hpp"
#include "platform/process_tree.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdio>

namespace corvella::daemon_link {

namespace asio = boost::asio;

namespace {

constexpr std::size_t kReadBytes = 256 * 1024;

template <typename T>
std::optional<T> take(std::unordered_map<std::string, T>& table, const std::string& key) {
  auto it = table.find(key);
  if (it == table.end()) return std::nullopt;
  T value = std::move(it->second);
  table.erase(it);
  return value;
}

// The shell the linked daemon reports for a session. The protocol carries
// no start time, so it is read here, once: only from a child of the linked
// daemon, so that a shell that ended and whose pid went to an unrelated
// process before this read is never taken for the pane's.
void record_daemon_shell(ClientCore& core, const std::string& session, std::uint32_t pid) {
  core.panes.pids->set_pane_pid(session, pid);
  const auto st = platform::read_proc_stat(static_cast<pid_t>(pid));
  const std::uint32_t daemon = daemon_pid();
  if (st && daemon != 0 && st->ppid == static_cast<pid_t>(daemon))
    core.panes.pids->record_spawned_shell(session, {pid, st->start_ticks});
}

void on_hello(ClientCore& core, const event::Hello& e) {
  set_daemon_pid(e.pid);
  core.inputs.set_window(e.input_window);
  std::lock_guard lock(core.waiters_mu);
  if (core.hello_waiter) core.hello_waiter->give(e.version);
  core.hello_waiter.reset();
}

void on_opened(ClientCore& core, const event::Opened& e) {
  bool taken = false;
  {
    std::lock_guard lock(core.waiters_mu);
    if (auto waiter = take(core.pending_opens, e.req)) {
      // The shell is recorded before the opener wakes: whoever gets the
      // pane from it may ask for the pane's shell at once.
      if (e.pid) record_daemon_shell(core, e.id, *e.pid);
      waiter->give(e.id);
      taken = true;
    }
  }
  if (!taken) {
    // Nobody waits for this shell any more: end it rather than leave it
    // running unseen.
    core.queue_op(e.id, op::Close{});
    return;
  }
  std::lock_guard lock(core.positions_mu);
  core.positions.try_emplace(e.id, 0);
}

void on_closed(ClientCore& core, const std::string& session, const event::Closed& e) {
  {
    std::lock_guard lock(core.positions_mu);
    core.positions.erase(session);
  }
  core.inputs.forget(session);
  core.panes.pids->forget_pane_pid(session);
  core.panes.road->emit_pane_closed(session, e.reason);
}

void on_sessions(ClientCore& core, const event::Sessions& e) {
  std::lock_guard lock(core.waiters_mu);
  for (const auto& w : core.pending_lists) w.give(e.sessions);
  core.pending_lists.clear();
}

void on_attached(ClientCore& core, const std::string& session, const event::Attached& e) {
  if (e.pid) record_daemon_shell(core, session, *e.pid);
  {
    std::lock_guard lock(core.positions_mu);
    core.positions[session] = e.position;
  }
  std::lock_guard lock(core.waiters_mu);
  if (auto w = take(core.pending_attaches, session)) w->give(AttachReply{e.from, e.position, e.lost});
}

void on_error(ClientCore& core, const std::string& session, const event::Error& e) {
  std::lock_guard lock(core.waiters_mu);
  // An error while greeting refuses the connection.
  if (core.hello_waiter) core.hello_waiter->give(0);
  core.hello_waiter.reset();
  if (auto w = take(core.pending_attaches, session)) {
    w->give(std::unexpected(e.message));
    return;
  }
  if (e.req) {
    if (auto w = take(core.pending_opens, *e.req)) w->give(std::unexpected(e.message));
    return;
  }
  // Nobody waits for it (input the daemon refused, say): it is said, not lost.
  std::fprintf(stderr, "[daemon] session %s: %s\n", session.c_str(), e.message.c_str());
  std::fflush(stderr);
}

void on_output(ClientCore& core, const std::string& session, std::string_view bytes) {
  {
    std::lock_guard lock(core.positions_mu);
    core.positions[session] += bytes.size();
  }
  // One frame, one delivery: the daemon has batched already, and the
  // terminal view acknowledges to the daemon, so nothing waits here.
  core.panes.road->emit_pane_output(session, bytes);
}

}  // namespace

void route_frame(ClientCore& core, DaemonFrame&& frame) {
  if (frame.is(FrameType::output)) {
    on_output(core, frame.session_id, frame.payload);
    return;
  }
  if (!frame.is(FrameType::json)) return;  // input frames and unknown types are not ours to read
  auto ev = decode_event(frame.payload);
  if (!ev) return;  // a message we cannot read leaves the connection working
  std::visit(
      [&](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, event::Hello>) on_hello(core, e);
        if constexpr (std::is_same_v<T, event::Opened>) on_opened(core, e);
        if constexpr (std::is_same_v<T, event::Closed>) on_closed(core, frame.session_id, e);
        if constexpr (std::is_same_v<T, event::Sessions>) on_sessions(core, e);
        if constexpr (std::is_same_v<T, event::Attached>) on_attached(core, frame.session_id, e);
        if constexpr (std::is_same_v<T, event::InputWritten>) core.inputs.written(frame.session_id, e.bytes);
        if constexpr (std::is_same_v<T, event::Error>) on_error(core, frame.session_id, e);
      },
      *ev);
}

void handle_loss(ClientCore& core) {
  core.alive.store(false);
  core.end_link();
  {
    std::lock_guard lock(core.waiters_mu);
    for (const auto& [_, w] : core.pending_attaches) w.give(std::unexpected(std::string(kConnectionLost)));
    core.pending_attaches.clear();
    // A greeting that never came is a refusal, not a wait for the limit.
    if (core.hello_waiter) core.hello_waiter->give(0);
    core.hello_waiter.reset();
  }
  std::unordered_map<std::string, std::uint64_t> hosted;
  {
    std::lock_guard lock(core.positions_mu);
    hosted.swap(core.positions);
  }
  for (const auto& [id, _] : hosted) {
    if (!is_daemon_session(id)) continue;
    core.panes.pids->forget_pane_pid(id);
    core.panes.road->emit_pane_closed(id, kConnectionLost);
  }
  // Open and list waiters run into their own limits.
}

asio::awaitable<void> daemon_reader_loop(std::shared_ptr<ClientCore> core) {
  FrameDecoder decoder;
  for (;;) {
    char* room = decoder.prepare(kReadBytes);
    auto [ec, n] = co_await core->reading.async_read_some(asio::buffer(room, kReadBytes),
                                                          asio::as_tuple(asio::use_awaitable));
    decoder.commit(n);
    if (ec) break;
    DaemonFrame frame;
    FrameDecoder::Status status;
    while ((status = decoder.next(frame)) == FrameDecoder::Status::frame)
      route_frame(*core, std::move(frame));
    // Over the cap: the stream cannot be trusted past this header.
    if (status == FrameDecoder::Status::over_cap) break;
  }
  handle_loss(*core);
}

}  // namespace corvella::daemon_link
