/*
 * Feeds a ProcTable from a map of made-up processes and a steady clock that stands still until a
 * test moves it. A test fills the source, asks the table, then checks the answer and the read
 * counters. Detail reads first match both pid and start time, so a ProcInfo of an ended process
 * gets nothing even when its pid is in use again. FakeTable joins source, clock and table.
 */
#pragma once
// A process-list facility the tests fill by hand, with a clock they move:
// processes in any shape, details that cannot be read, counted reads.

#include "proctable/proc_source.hpp"
#include "proctable/proc_table.hpp"

#include <chrono>
#include <map>
#include <memory>
#include <stdexcept>

namespace corvella::proctable::testing {

struct FakeProc {
  std::uint32_t pid = 0;
  std::optional<std::uint32_t> parent{};
  std::string name{};
  std::uint64_t start = 1000;
  std::vector<std::string> cmd{};
  std::optional<std::string> exe{};
  std::vector<std::string> env{};
  std::optional<std::string> cwd{};
  bool env_refused = false;  // another user's process
};

class FakeSource final : public ProcSource {
 public:
  // Replaces an entry with the same pid whole: with a new start it is another process, with the
  // same start it looks like an exec.
  void add(FakeProc p) { procs[p.pid] = std::move(p); }
  void remove(std::uint32_t pid) { procs.erase(pid); }

  std::expected<std::vector<ProcEntry>, std::string> list() override {
    // Counted before the failures below, so a listing that throws or returns an error counts too.
    ++lists;
    if (throw_on_list) throw std::runtime_error("list blew up");
    if (list_error) return std::unexpected(*list_error);
    std::vector<ProcEntry> out;
    for (const auto& [pid, p] : procs) out.push_back({pid, p.parent, p.name, p.start});
    return out;
  }
  std::optional<std::vector<std::string>> command_line(const ProcInfo& p) override {
    ++cmd_reads;
    auto* f = live(p);
    if (!f) return std::nullopt;
    return f->cmd;
  }
  std::optional<std::string> executable(const ProcInfo& p) override {
    auto* f = live(p);
    return f ? f->exe : std::nullopt;
  }
  std::optional<std::vector<std::string>> environment(const ProcInfo& p) override {
    ++env_reads;
    auto* f = live(p);
    if (!f || f->env_refused) return std::nullopt;
    return f->env;
  }
  std::optional<std::string> working_folder(const ProcInfo& p) override {
    ++cwd_reads;
    auto* f = live(p);
    return f ? f->cwd : std::nullopt;
  }

  std::map<std::uint32_t, FakeProc> procs;
  std::optional<std::string> list_error;
  bool throw_on_list = false;
  int lists = 0;
  int cmd_reads = 0;
  int env_reads = 0;
  int cwd_reads = 0;

 private:
  const FakeProc* live(const ProcInfo& p) const {
    auto it = procs.find(p.pid);
    if (it == procs.end() || it->second.start != p.start_time) return nullptr;
    return &it->second;
  }
};

// A steady clock the test moves by hand.
struct FakeClock {
  std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};
  ProcTable::Clock fn() {
    // The function keeps a pointer to this clock, so the clock must stay in place for as long as
    // the table uses it.
    return [this] { return now; };
  }
  void advance(std::chrono::milliseconds d) { now += d; }
};

// A table over a fake source and a fake clock.
struct FakeTable {
  std::shared_ptr<FakeSource> source = std::make_shared<FakeSource>();
  FakeClock clock;
  std::shared_ptr<ProcTable> table = std::make_shared<ProcTable>(source, clock.fn());
};

}  // namespace corvella::proctable::testing
