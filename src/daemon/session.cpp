#include "daemon/session.hpp"

#include "daemon/replay.hpp"
#include "daemon_link/proto/frame.hpp"
#include "panes/local_command.hpp"
#include "platform/process_tree.hpp"
#include "platform/pty.hpp"

#include <boost/asio/post.hpp>

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

namespace corvella::daemon {

namespace asio = boost::asio;
namespace dl = daemon_link;

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

void pty_reader(std::shared_ptr<platform::Pty> pty, std::shared_ptr<ReadGate> gate,
                asio::any_io_executor events, std::weak_ptr<Session> session,
                std::function<void(const std::shared_ptr<Session>&, std::string)> output,
                std::function<void(const std::shared_ptr<Session>&, std::string_view)> end) {
  std::string buf(kReadChunk, '\0');
  std::string_view why = reason::kEof;
  while (gate->wait_open()) {
    auto n = pty->read(buf.data(), buf.size());
    if (!n) {
      why = reason::kClosed;
      break;
    }
    if (*n == 0) break;
    gate->add_inflight(*n);
    asio::post(events, [gate, session, output, chunk = buf.substr(0, *n)]() mutable {
      gate->done_inflight(chunk.size());
      if (auto s = session.lock()) output(s, std::move(chunk));
    });
  }
  asio::post(events, [session, end, why] {
    if (auto s = session.lock()) end(s, why);
  });
}

// Each piece, once written, is counted off on the event thread, which
// tells the client that sent it.
template <typename Piece>
void pty_writer(std::shared_ptr<platform::Pty> pty, panes::Receiver<Piece> in, asio::any_io_executor events,
                std::weak_ptr<Session> session,
                std::function<void(const std::shared_ptr<Session>&, const Piece&)> written) {
  while (auto piece = in.recv()) {
    if (!pty->write_all(piece->bytes)) return;
    asio::post(events, [session, written, piece = std::move(*piece)]() mutable {
      if (auto s = session.lock()) written(s, piece);
    });
  }
}

std::optional<std::string> current_folder(pid_t pid) {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/cwd", ec);
  if (ec) return std::nullopt;
  return p.string();
}

}  // namespace

Session::Session(asio::any_io_executor events, std::string id, ShellProcess shell, SessionLimits limits)
    : events_(events),
      id_(std::move(id)),
      pty_(std::move(shell.pty)),
      pid_(shell.pid),
      shell_fd_(std::move(shell.pidfd)),
      start_cwd_(std::move(shell.cwd)),
      startup_(std::move(shell.startup)),
      started_(std::chrono::steady_clock::now()),
      limits_(limits),
      ring_(limits.ring_bytes),
      gate_(std::make_shared<ReadGate>(limits.inflight_bytes)),
      batching_(limits.coalesce),
      flush_timer_(events),
      silence_timer_(events) {}

void Session::start(EndHandler on_end) {
  on_end_ = std::move(on_end);
  auto [tx, rx] = panes::make_channel<PendingInput>();
  input_ = std::move(tx);
  // Typed before the reader starts, as for a local pane; the writer thread
  // carries it, so a long line never holds up the event thread.
  if (startup_) {
    unwritten_input_ += startup_->size();
    input_.try_send(PendingInput{std::move(*startup_), {}});
  }
  std::thread(pty_writer<PendingInput>, pty_, std::move(rx), events_, weak_from_this(),
              [](const std::shared_ptr<Session>& s, const PendingInput& p) {
                s->input_written(p.from, p.bytes.size());
              })
      .detach();
  std::thread(
      pty_reader, pty_, gate_, events_, weak_from_this(),
      [](const std::shared_ptr<Session>& s, std::string chunk) { s->on_output(std::move(chunk)); },
      [](const std::shared_ptr<Session>& s, std::string_view why) { s->on_stream_end(why); })
      .detach();
}

dl::SessionInfo Session::info() const {
  const auto age =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started_);
  auto cwd = reaped_ ? std::nullopt : current_folder(pid_);
  return dl::SessionInfo{id_, cwd ? cwd : std::optional<std::string>(start_cwd_),
                         static_cast<std::uint64_t>(age.count()), attached_ != nullptr};
}

void Session::attach_opener(std::shared_ptr<Connection> conn) {
  attached_ = std::move(conn);
  stream_start_ = 0;
}

void Session::attach(const std::shared_ptr<Connection>& conn, std::optional<std::uint64_t> since) {
  // Live output read so far goes to whoever holds the session now, so the
  // ring and what each client was sent agree at this point.
  flush();
  const bool same = attached_ == conn;
  const auto plan = plan_replay(since, ring_.start(), ring_.position(),
                                same ? std::optional<std::uint64_t>(stream_start_) : std::nullopt);
  if (!same) stream_start_ = plan.from;
  attached_ = conn;
  flow_.reset();
  resume();
  conn->send_event(id_, dl::event::Attached{plan.from, ring_.position(), plan.lost,
                                            reaped_ ? std::nullopt : std::optional<std::uint32_t>(pid_)});
  std::string replay;
  ring_.copy_from(plan.from, replay);
  send_output(replay);
}

void Session::detach(const Connection* conn) {
  if (!attached_ || attached_.get() != conn) return;
  // What was read but not sent stays in the ring for the next attach.
  batch_.clear();
  attached_.reset();
  flow_.reset();
  resume();
}

void Session::write_input(const std::shared_ptr<Connection>& from, std::string bytes) {
  if (bytes.empty() || ended_) return;
  if (unwritten_input_ >= limits_.input_bytes) {
    // Only a client that sends past its window comes here; holding its
    // whole connection would hold its other panes as well.
    from->send_event(id_, dl::event::Error{std::nullopt, std::string(dl::kInputRefused)});
    return;
  }
  const auto n = bytes.size();
  if (input_.try_send(PendingInput{std::move(bytes), from})) unwritten_input_ += n;
}

void Session::input_written(const std::weak_ptr<Connection>& from, std::size_t n) {
  unwritten_input_ -= std::min<std::uint64_t>(n, unwritten_input_);
  if (auto conn = from.lock(); conn && conn->is_open()) conn->send_event(id_, dl::event::InputWritten{n});
}

void Session::resize(std::uint32_t cols, std::uint32_t rows) {
  (void)pty_->resize({static_cast<std::uint16_t>(cols), static_cast<std::uint16_t>(rows)});
}

void Session::ack(const Connection* conn, std::uint64_t bytes) {
  if (!attached_ || attached_.get() != conn) return;
  flow_.acknowledged(bytes);
  if (!paused_) return;
  if (owed() < limits_.flow.low)
    resume();
  else
    arm_silence();
}

void Session::close(std::span<const pid_t> spared) {
  if (ended_) return;
  closing_ = true;
  kill_shell(spared);
  gate_->stop();
  pty_->shutdown();
}

void Session::kill_shell(std::span<const pid_t> spared) {
  const std::string mark = std::string(panes::kSessionVar) + "=" + id_;
  platform::kill_processes([&] {
    // Reaping runs on this thread too, so an unreaped shell keeps its pid
    // (and its session id) for the whole kill. Once reaped, that pid may
    // name any process at all; only this session's mark on the daemon's
    // own children finds what the shell left behind.
    auto procs = reaped_ ? std::vector<platform::ProcStat>() : platform::collect_process_tree(pid_);
    auto left = platform::collect_marked_children(::getpid(), mark, spared);
    procs.insert(procs.end(), left.begin(), left.end());
    return procs;
  });
  // The pidfd reaches the shell and nothing else, whoever holds its pid now.
  if (shell_fd_)
    ::syscall(SYS_pidfd_send_signal, shell_fd_.get(), SIGKILL, nullptr, 0);
  else if (!reaped_)
    ::kill(pid_, SIGKILL);
}

void Session::on_output(std::string chunk) {
  if (ended_) return;
  ring_.append(chunk);
  if (!attached_) return;
  batch_.append(chunk);
  if (batch_.size() >= limits_.frame_bytes) {
    flush();
    return;
  }
  if (flush_armed_) return;
  const auto wait = batching_.wait_at(std::chrono::steady_clock::now());
  if (wait == std::chrono::steady_clock::duration::zero()) {
    flush();
    return;
  }
  flush_armed_ = true;
  flush_timer_.expires_after(wait);
  flush_timer_.async_wait([self = shared_from_this(), gen = ++flush_gen_](boost::system::error_code ec) {
    if (ec || gen != self->flush_gen_) return;
    self->flush();
  });
}

void Session::flush() {
  if (flush_armed_) {
    flush_armed_ = false;
    ++flush_gen_;
    flush_timer_.cancel();
  }
  if (batch_.empty()) return;
  std::string batch;
  batch.swap(batch_);
  if (attached_) send_output(batch);
}

void Session::send_output(std::string_view bytes) {
  if (!attached_ || bytes.empty()) return;
  for (std::size_t pos = 0; pos < bytes.size(); pos += limits_.frame_bytes)
    attached_->send(dl::FrameType::output, id_, bytes.substr(pos, limits_.frame_bytes));
  batching_.sent(std::chrono::steady_clock::now());
  count_sent(bytes.size());
}

void Session::count_sent(std::size_t n) {
  flow_.delivered(static_cast<std::int64_t>(n));
  if (!paused_ && owed() > limits_.flow.high) {
    paused_ = true;
    gate_->set_paused(true);
    arm_silence();
  }
}

std::int64_t Session::owed() const {
  const auto queued = attached_ ? static_cast<std::int64_t>(attached_->backlog()) : 0;
  return std::max(flow_.unacked(), queued);
}

void Session::arm_silence() {
  // A client that stops acknowledging must not freeze the shell: after a
  // quiet spell its count is forgotten, as a local pane does.
  silence_timer_.expires_after(limits_.flow.silence);
  silence_timer_.async_wait([self = shared_from_this(), gen = ++silence_gen_](boost::system::error_code ec) {
    if (ec || gen != self->silence_gen_) return;
    // A client that does not even read keeps the shell waiting: forgetting
    // its count would only pile its output up in this process.
    if (self->attached_ && self->attached_->backlog() >= static_cast<std::size_t>(self->limits_.flow.high)) {
      self->arm_silence();
      return;
    }
    // A client that still owes what an earlier silence put aside is
    // waited for, however slow; otherwise a silent one is let go.
    if (!self->flow_.silence()) {
      self->arm_silence();
      return;
    }
    self->resume();
  });
}

void Session::resume() {
  if (!paused_) return;
  paused_ = false;
  ++silence_gen_;
  silence_timer_.cancel();
  gate_->set_paused(false);
}

void Session::on_stream_end(std::string_view why) {
  if (ended_) return;
  flush();
  ended_ = true;
  if (attached_)
    attached_->send_event(id_, dl::event::Closed{std::string(closing_ ? reason::kDisconnected : why)});
  attached_.reset();
  input_.reset();
  gate_->stop();
  pty_->shutdown();
  ++silence_gen_;
  silence_timer_.cancel();
  if (on_end_) on_end_(id_);
}

}  // namespace corvella::daemon
