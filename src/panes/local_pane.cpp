#include "panes/local_pane.hpp"

#include "panes/channel.hpp"
#include "panes/output_batching.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <thread>

namespace corvella::panes {

namespace asio = boost::asio;

namespace {

struct Flags {
  std::atomic<bool> input_closed{false};
  std::atomic<bool> read_failed{false};
  std::atomic<bool> output_seen{false};
};

void local_pty_reader(std::shared_ptr<LocalTerminal> term, Sender<std::string> out, std::shared_ptr<Flags> flags) {
  std::string buf(kReadChunk, '\0');
  for (;;) {
    auto n = term->read(buf.data(), buf.size());
    if (!n) {
      flags->read_failed.exchange(true);
      return;
    }
    if (*n == 0) return;
    flags->output_seen.exchange(true);
    if (!out.send(buf.substr(0, *n))) return;  // the pump has gone
  }
}

void local_pty_writer(std::shared_ptr<LocalTerminal> term, Receiver<std::string> in) {
  while (auto chunk = in.recv())
    if (!term->write_all(*chunk)) return;
  // A pty needs no flush: a completed write is in the terminal's queue.
}

void local_pane_pump(PaneRuntime rt, std::string id, Receiver<std::string> queue, std::shared_ptr<PaneFlow> flow,
                     std::shared_ptr<Flags> flags) {
  using Clock = std::chrono::steady_clock;
  // A batch never passes kPumpBatchBytes, so the pump stops at most one
  // batch past the high-water mark; what a read brought beyond it starts
  // the next batch.
  std::string carry;
  OutputBatching batching(kPumpCoalesce);
  for (;;) {
    std::string batch;
    if (!carry.empty()) {
      batch = std::move(carry);
      carry.clear();
    } else {
      auto first = queue.recv();
      if (!first) break;
      batch = std::move(*first);
    }
    if (batch.size() > kPumpBatchBytes) {
      carry.assign(batch, kPumpBatchBytes);
      batch.resize(kPumpBatchBytes);
    }
    const auto deadline = Clock::now() + batching.wait_at(Clock::now());
    bool closed = false;
    while (carry.empty() && batch.size() < kPumpBatchBytes) {
      if (Clock::now() >= deadline) break;
      std::string more;
      const auto got = queue.recv_until(deadline, more);
      if (got == Receiver<std::string>::Wait::timeout) break;
      if (got == Receiver<std::string>::Wait::closed) {
        closed = true;
        break;
      }
      const std::size_t room = kPumpBatchBytes - batch.size();
      if (more.size() > room) carry.assign(more, room);
      batch.append(more, 0, std::min(room, more.size()));
    }
    rt.road->emit_pane_output(id, batch);
    batching.sent(Clock::now());
    if (closed) break;  // the last batch is delivered, not counted
    flow->add_delivered(static_cast<std::int64_t>(batch.size()));
    flow->wait_for_ack();
  }
  const std::string_view why = flags->input_closed.load()  ? reason::kDisconnected
                               : flags->read_failed.load() ? reason::kClosed
                                                           : reason::kEof;
  rt.road->emit_pane_closed(id, why);
  rt.manager->forget_pane(id);
}

void admin_startup_typer(Sender<std::string> writes, std::string line, std::shared_ptr<Flags> flags) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
  while (!flags->output_seen.load()) {
    if (std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  writes.try_send(std::move(line));
}

asio::awaitable<void> local_pane_input(PaneRuntime rt, std::string id, PaneInputReceiver inputs,
                                       std::shared_ptr<LocalTerminal> term, Sender<std::string> writes,
                                       std::shared_ptr<Flags> flags) {
  while (auto msg = co_await inputs.async_recv()) {
    if (auto* data = std::get_if<input::Data>(&*msg)) {
      if (!writes.try_send(std::move(data->bytes))) break;  // the writer has ended
    } else if (auto* size = std::get_if<input::Resize>(&*msg)) {
      // Sizes are cut to the terminal's 16 bits, as the page may send more.
      term->resize(static_cast<std::uint16_t>(size->cols), static_cast<std::uint16_t>(size->rows));
    } else if (std::holds_alternative<input::Close>(*msg)) {
      flags->input_closed.exchange(true);
      break;
    }
    // Ack: the count lives in the pane's PaneFlow, kept by the manager.
  }
  const bool closed = flags->input_closed.load();
  rt.pids->forget_pane_pid(id);
  // The job is a named local, not a temporary of the co_await expression:
  // g++ 12 destroys such a temporary twice, and the second time drops a
  // reference to the terminal that this task still uses below.
  auto end_child = [term, closed]() -> asio::awaitable<void> {
    if (closed) term->kill_tree();
    term->wait_child();
    co_return;
  };
  co_await asio::co_spawn(rt.blocking, std::move(end_child), asio::use_awaitable);
  writes.reset();
  inputs.close();
  term->close();
}

}  // namespace

OpenedPane start_local_pane(const PaneRuntime& rt, LocalPaneStart start) {
  auto flags = std::make_shared<Flags>();
  auto flow = std::make_shared<PaneFlow>(rt.flow_limits);
  auto [out_tx, out_rx] = make_channel<std::string>(kOutputQueueChunks);
  auto [write_tx, write_rx] = make_channel<std::string>();

  std::thread(local_pty_reader, start.terminal, std::move(out_tx), flags).detach();
  std::thread(local_pane_pump, rt, start.session_id, std::move(out_rx), flow, flags).detach();
  std::thread(local_pty_writer, start.terminal, std::move(write_rx)).detach();
  if (start.admin_startup && !start.admin_startup->empty())
    std::thread(admin_startup_typer, write_tx, *start.admin_startup + "\r", flags).detach();

  auto [in_tx, in_rx] = make_pane_input_channel();
  asio::co_spawn(rt.io, local_pane_input(rt, start.session_id, std::move(in_rx), start.terminal, std::move(write_tx), flags),
                 asio::detached);
  return OpenedPane{std::move(start.session_id), std::move(in_tx), std::move(flow)};
}

}  // namespace corvella::panes
