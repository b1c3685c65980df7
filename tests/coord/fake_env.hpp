#pragma once
// A coordination environment for tests: records the events it is given,
// answers window round trips through a hook, and keeps panes' input and
// output in memory.

#include "common/base64.hpp"
#include "common/sorted_json.hpp"
#include "coord/coord_env.hpp"
#include "coord/coord_state.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json.hpp>

#include <functional>
#include <mutex>

namespace corvella::coord::testing {

struct Event {
  std::string name;
  boost::json::value payload;
};

class FakeEnv : public CoordEnv {
 public:
  explicit FakeEnv(boost::asio::any_io_executor blocking) : blocking_(blocking) {}

  // Runs for every event, after it is recorded (answers round trips).
  std::function<void(const Event&)> on_emit;

  void emit(std::string_view event, const boost::json::value& payload) override {
    // The payload travels as the sorted text the window would receive.
    Event e{std::string(event), boost::json::parse(json::to_sorted_string(payload))};
    {
      std::lock_guard l(mu_);
      events_.push_back(e);
    }
    if (on_emit) on_emit(e);
  }

  std::vector<Event> events() const {
    std::lock_guard l(mu_);
    return events_;
  }
  std::vector<Event> events_named(std::string_view name) const {
    std::vector<Event> out;
    for (auto& e : events())
      if (e.name == name) out.push_back(e);
    return out;
  }

  std::optional<std::set<std::string>> live;
  std::optional<std::set<std::string>> snapshot_panes() override { return live; }

  std::map<std::string, std::string> typed;     // everything sent per pane
  std::set<std::string> closed_inputs;          // panes whose input fails
  std::optional<std::string> close_after_text;  // fails the Enter of this pane
  // Runs after each send is recorded, outside the lock (pane, bytes).
  std::function<void(const std::string&, const std::string&)> on_input;
  std::expected<void, std::string> send_input(const InputPass&, const std::string& id,
                                              std::string bytes) override {
    {
      std::lock_guard l(mu_);
      if (closed_inputs.contains(id)) return std::unexpected(std::string("session closed"));
      if (!live || !live->contains(id)) return std::unexpected(std::string("no such session"));
      if (close_after_text && *close_after_text == id && bytes == "\r")
        return std::unexpected(std::string("session closed"));
      typed[id] += bytes;
    }
    if (on_input) on_input(id, bytes);
    return {};
  }
  std::string typed_into(const std::string& id) const {
    std::lock_guard l(mu_);
    auto it = typed.find(id);
    return it == typed.end() ? std::string() : it->second;
  }

  std::map<std::string, std::chrono::steady_clock::duration> unanswered;
  std::optional<std::chrono::steady_clock::duration> input_unanswered_for(const std::string& id) override {
    std::lock_guard l(mu_);
    auto it = unanswered.find(id);
    if (it == unanswered.end()) return std::nullopt;
    return it->second;
  }

  std::map<std::string, std::string> output;  // plain text per pane
  std::map<std::string, std::uint64_t> lost;  // bytes no longer kept per pane
  std::optional<panes::OutputSince> pane_output_since(const std::string& id, std::uint64_t since) override {
    std::lock_guard l(mu_);
    auto it = output.find(id);
    if (it == output.end()) return std::nullopt;
    const std::uint64_t first = lost[id];
    const std::uint64_t total = first + it->second.size();
    const bool dropped = since < first;
    const std::uint64_t from = std::max(since, first) - first;
    return panes::OutputSince{from < it->second.size() ? it->second.substr(from) : "", total, dropped};
  }
  std::optional<std::string> pane_tail_text(const std::string& id, std::uint64_t n) override {
    std::lock_guard l(mu_);
    auto it = output.find(id);
    if (it == output.end()) return std::nullopt;
    return it->second.size() > n ? it->second.substr(it->second.size() - n) : it->second;
  }
  std::uint64_t pane_output_total(const std::string& id) override {
    std::lock_guard l(mu_);
    auto it = output.find(id);
    return it == output.end() ? 0 : lost[id] + it->second.size();
  }
  void append_output(const std::string& id, std::string_view text) {
    std::lock_guard l(mu_);
    output[id] += text;
  }

  std::map<std::string, std::uint32_t> pids;
  void set_pane_pid(const std::string& id, std::uint32_t pid) override { pids[id] = pid; }

  std::expected<StoreView, std::string> store = StoreView{};
  int store_reads = 0;
  std::expected<StoreView, std::string> read_store() override {
    ++store_reads;
    return store;
  }

  boost::json::object diagnose_agent_session(const std::string& id) override {
    return boost::json::object{{"found", false}, {"pane", id}};
  }
  std::map<std::string, agents::AgentAttribution> attributions;
  std::map<std::string, agents::AgentAttribution> attribute_agent_sessions(
      std::span<const std::string> ids) override {
    std::map<std::string, agents::AgentAttribution> out;
    for (const auto& id : ids)
      if (auto it = attributions.find(id); it != attributions.end()) out.emplace(id, it->second);
    return out;
  }
  std::function<ReplyRead(const agents::SincePromptRequest&)> replies;
  std::vector<agents::SincePromptRequest> reply_requests;
  ReplyRead reply_since_prompt(const agents::SincePromptRequest& r) override {
    {
      std::lock_guard l(mu_);
      reply_requests.push_back(r);
    }
    return replies ? replies(r) : ReplyRead(std::optional<std::string>());
  }
  // What the remote road was asked, and its answer (none: not connected).
  struct RemoteRead {
    std::string server_id, agent, conversation_id, cwd;
    std::optional<std::string> anchor;
    std::chrono::milliseconds limit{};
  };
  std::vector<RemoteRead> remote_reads;
  std::optional<ReplyRead> remote_answer;
  boost::asio::awaitable<std::optional<ReplyRead>> read_remote_transcript(
      std::string server_id, std::string agent, std::string conversation_id, std::string cwd,
      std::optional<std::string> anchor, std::chrono::milliseconds limit) override {
    {
      std::lock_guard l(mu_);
      remote_reads.push_back({std::move(server_id), std::move(agent), std::move(conversation_id),
                              std::move(cwd), std::move(anchor), limit});
    }
    co_return remote_answer;
  }
  boost::asio::any_io_executor blocking_executor() override { return blocking_; }
  std::vector<std::string> pcs;
  std::vector<std::string> linked_pcs() override { return pcs; }
  // Asks for one more helper on a linked PC: (pc, lead), and the answer.
  std::vector<std::pair<std::string, std::string>> more_asks;
  boost::json::value more_answer = boost::json::object{{"ok", true}, {"exists", false}, {"cwd", "/far"}};
  boost::asio::awaitable<boost::json::value> open_more(std::string pc, std::string lead_sid) override {
    {
      std::lock_guard l(mu_);
      more_asks.emplace_back(std::move(pc), std::move(lead_sid));
    }
    co_return more_answer;
  }
  // Requests handed to a linked PC, and that PC's answer (a reply naming
  // the pane when none is set).
  struct PeerAsk {
    boost::json::object request;
    std::string entry;
    std::string from;
  };
  std::vector<PeerAsk> peer_asks;
  std::optional<boost::json::value> peer_answer;
  boost::asio::awaitable<boost::json::value> peer_request(const RequestContext&, boost::json::object request,
                                                          CoordPane entry, std::string from) override {
    {
      std::lock_guard l(mu_);
      peer_asks.push_back({request, entry.sessionId, from});
    }
    if (peer_answer) co_return *peer_answer;
    co_return boost::json::object{{"ok", true}, {"servedBy", entry.sessionId}};
  }

  // The updater: its version, portability and the answer of its check.
  struct FakeUpdater : Updater {
    std::string version = "2.40.3";
    bool is_portable = false;
    UpdateCheck answer = std::optional<UpdateOffer>();
    std::string current_version() override { return version; }
    bool portable() override { return is_portable; }
    UpdateCheck check(std::chrono::steady_clock::duration) override { return answer; }
  } fake_updater;
  Updater& updater() override { return fake_updater; }

  // The transfer engine: records what it is asked and answers a plan of the
  // given items, or an error.
  struct TransferAsk {
    TransferSide from;
    TransferSide to;
    std::vector<std::string> paths;
    std::string dest;
    std::uint64_t limit = 0;
  };
  std::vector<TransferAsk> transfer_asks;
  std::optional<std::string> prepare_error;
  std::vector<PlannedItem> plan_items;
  int transfers_run = 0;
  boost::asio::awaitable<TransferPlanned> prepare_transfer(TransferSide from, TransferSide to,
                                                           std::vector<std::string> paths, std::string dest,
                                                           std::uint64_t limit) override {
    if (paths.empty())
      co_return std::unexpected(std::string("nothing to transfer — name at least one file or folder"));
    auto plan = std::make_unique<PlannedTransfer>();
    plan->items = plan_items;
    plan->dest = dest.empty() ? "/inbox/" + from.name : dest;
    plan->count = plan_items.size();
    plan->bytes = 10 * plan_items.size();
    plan->same_host = from.serverId == to.serverId;
    {
      std::lock_guard l(mu_);
      transfer_asks.push_back({std::move(from), std::move(to), std::move(paths), std::move(dest), limit});
    }
    if (prepare_error) co_return std::unexpected(*prepare_error);
    co_return plan;
  }
  boost::asio::awaitable<TransferDone> run_transfer(std::unique_ptr<PlannedTransfer> plan) override {
    ++transfers_run;
    TransferOutcome out{.dest = plan->dest,
                        .files = {},
                        .count = plan->count,
                        .bytes = plan->bytes,
                        .same_host = plan->same_host};
    for (const auto& item : plan->items) out.files.push_back({plan->dest + "/" + item.name, 10});
    co_return out;
  }

  // Staging for a linked PC: each name becomes one item whose bytes are
  // the name, unless an error is set.
  std::vector<std::pair<TransferSide, std::vector<std::string>>> stage_asks;
  std::optional<std::string> stage_error;
  boost::asio::awaitable<std::expected<Staged, std::string>> stage_files(TransferSide source,
                                                                         std::vector<std::string> names) override {
    Staged out;
    // As real staging names a named file: by its last name, below the staging folder.
    for (const auto& n : names) {
      const std::string last = n.substr(n.rfind('/') + 1);
      out.items.push_back({last, base64::encode(last)});
    }
    {
      std::lock_guard l(mu_);
      stage_asks.emplace_back(std::move(source), std::move(names));
    }
    if (stage_error) co_return std::unexpected(*stage_error);
    co_return out;
  }

 private:
  boost::asio::any_io_executor blocking_;
  mutable std::mutex mu_;
  std::vector<Event> events_;
};

// The request id an event carries.
inline std::string req_id_of(const Event& e) {
  return std::string(e.payload.at("reqId").as_string());
}

// The person's answer to an approval card, when the test gives one.
inline void answer_card(CoordState& st, const Event& e, const std::optional<std::string>& decision) {
  if (e.name == "coord-approve" && decision) st.approved(req_id_of(e), *decision);
}

// Waits for a coroutine run on `ex` and answers its result.
template <typename T>
T run_on(boost::asio::any_io_executor ex, boost::asio::awaitable<T> aw) {
  return boost::asio::co_spawn(ex, std::move(aw), boost::asio::use_future).get();
}

// Short waits, so tests never sit out the program's real ones.
// Whatever happens, no request is left waiting on a card or the window at
// the end of a test: declared after what serves the requests, it ends their
// waits before the pool is joined.
struct DropCards {
  CoordState& st;
  ~DropCards() { st.reset(); }
};

inline CoordTimings quick_timings() {
  CoordTimings t;
  t.approval_wait = std::chrono::milliseconds(400);
  t.screen_wait = std::chrono::milliseconds(200);
  t.window_wait = std::chrono::milliseconds(400);
  t.poll = std::chrono::milliseconds(5);
  t.echo_interval = std::chrono::milliseconds(2);
  t.enter_pause = std::chrono::milliseconds(1);
  t.lead_busy_wait = std::chrono::milliseconds(100);
  t.ready_wait = std::chrono::milliseconds(200);
  t.prompt_grace = std::chrono::hours(1);  // a state before the prompt never counts by age here
  return t;
}

// A pane as the window would report it.
inline PaneReport report(std::string id, std::string name, std::string state = "idle", bool agent = true) {
  PaneReport r;
  r.sessionId = std::move(id);
  r.name = std::move(name);
  r.cwd = "/work";
  r.agentState = std::move(state);
  r.kind = "local";
  r.tui = true;
  r.agent = agent;
  r.allowOverride = true;
  return r;
}

}  // namespace corvella::coord::testing
