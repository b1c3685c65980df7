#pragma once
// The one shared record behind agent coordination, in memory for the life
// of the process: the pane registry and its side tables, the switches the
// person sets, and the questions to the person and the window that are
// still open. Every table has its own lock, held only for one look-up or
// change; where two are held together the order is fixed: `pendingSpawns`
// before `spawnedPanes` and `spawnLeads`, `spawnLeads` before
// `spawnedLeads`, `spawnedLeads` before `panes`.

#include "common/answer_slot.hpp"
#include "coord/coord_pane.hpp"
#include "coord/guarded.hpp"
#include "coord/typing_lines.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace corvella::coord {

struct StoreView;

// The waits of the coordination code. The defaults are the program's;
// tests shorten them rather than wait them out.
struct CoordTimings {
  Clock::duration approval_wait = std::chrono::seconds(300);
  Clock::duration screen_wait = std::chrono::seconds(3);
  Clock::duration window_wait = std::chrono::seconds(30);
  Clock::duration poll = std::chrono::milliseconds(300);
  Clock::duration echo_interval = std::chrono::milliseconds(100);
  int echo_checks = 20;
  Clock::duration enter_pause = std::chrono::milliseconds(120);
  Clock::duration lead_busy_wait = std::chrono::seconds(45);
  Clock::duration ready_wait = std::chrono::seconds(180);
  Clock::duration prompt_grace = std::chrono::seconds(8);
  Clock::duration remote_transcript_wait = std::chrono::seconds(25);
  Clock::duration spawn_wait = std::chrono::seconds(60);
  Clock::duration app_run_wait = std::chrono::seconds(1800);
  Clock::duration update_check = std::chrono::seconds(15);
  Clock::duration update_notice = std::chrono::seconds(3);
};

template <typename T>
using Table = Guarded<std::unordered_map<std::string, T>>;
using IdSet = Guarded<std::unordered_set<std::string>>;
template <typename T>
using Pending = Table<common::AnswerSlot<T>>;

// A card the gate shows and a request waits on: who asked (a pane of this
// PC, a linked PC's tab, the gateway) and the answer key it may be kept
// under ("" for a card whose answer is never kept).
struct AskedCard {
  std::string asker;
  std::string key;
};

// What coord_update hands over for one pane.
struct PaneReport {
  std::string sessionId;
  std::string name;
  std::string cwd;
  std::string agentState;
  std::string kind;
  bool tui = false;
  std::optional<bool> agent;
  std::optional<std::string> lead;
  std::optional<std::string> serverId;
  std::optional<bool> allowOverride;
  std::optional<std::string> agentSession;
  std::optional<std::string> agentKind;
  std::optional<bool> resumed;
};

enum class ReadyWait : std::uint8_t { ready, timed_out, gone };

class CoordState {
 public:
  explicit CoordState(CoordTimings timings = {});
  CoordState(const CoordState&) = delete;
  CoordState& operator=(const CoordState&) = delete;

  const CoordTimings timings;

  // Switches, read and written without a lock.
  std::atomic<bool> enabled{false};
  std::atomic<bool> approveRequired{true};
  std::atomic<bool> sessionAllow{false};
  std::atomic<bool> autoApprove{false};
  std::atomic<bool> gatewayForever{false};
  std::atomic<bool> gatewaySession{false};
  std::atomic<bool> chiefTrust{false};

  std::atomic<std::uint64_t> nextReqId{0};
  std::atomic<std::uint64_t> updateRequestedAt{0};

  Guarded<std::string> chief;
  Guarded<std::optional<std::string>> joinAsking;
  Guarded<std::vector<ServerMeta>> servers;

  Table<CoordPane> panes;
  Table<Clock::time_point> lastSeen;
  Table<PromptMark> promptMarks;
  Table<std::string> lastPrompts;
  Table<std::uint64_t> readMarks;
  Table<std::vector<std::string>> screenMarks;
  Table<std::string> ties;
  Pending<std::string> pendingSpawns;
  Table<std::string> spawnLeads;
  IdSet spawnedPanes;
  IdSet readyPanes;
  Table<std::string> spawnedLeads;
  Pending<std::string> pendingApprovals;
  Table<AskedCard> askedCards;  // by reqId, while the card waits
  Table<bool> approvalMemory;
  IdSet joinAllowed;
  IdSet joinRefused;
  Pending<std::optional<std::vector<std::string>>> pendingScreens;
  Pending<boost::json::value> pendingWindow;
  // Who types into which pane now, and who waits to.
  TypingLines typing;

  // Where op "assist" goes: the assistant's bridge, set once its state is
  // registered. Empty until then, and such requests are refused.
  using AssistRoad = std::function<boost::asio::awaitable<boost::json::value>(boost::json::value)>;
  Guarded<AssistRoad> assistRoad;

  // "{prefix}{n}" with the next value of the one shared counter.
  std::string next_request_id(std::string_view prefix);

  // Look-ups, one lock each.
  std::optional<CoordPane> find_pane(const std::string& id) const;
  std::string pane_name(const std::string& id) const;
  std::optional<bool> has_agent(const std::string& id) const;
  std::optional<std::string> agent_state_of(const std::string& id) const;
  // Ready for a prompt: an agent runs, it does not wait on a question, and
  // a spawned pane has shown its first idle screen. None when unknown.
  std::optional<bool> pane_ready(const std::string& id) const;
  bool is_chief(const std::string& id) const;

  // Drops a pane and everything that names it as a target.
  void forget_pane(const std::string& id);
  // Forgets the panes that `is_live` denies, that are not of a linked PC,
  // and whose last window report is at least 120 s old.
  void prune_stale_panes(const std::function<bool(const std::string&)>& is_live);
  void mark_prompted(const std::string& id, bool held);
  // The caller's last prompt to the target, white space collapsed, its
  // first 120 characters.
  void remember_prompt(const std::string& caller, const std::string& target, std::string_view text);

  // Ties between helpers and leads.
  void tie_helper(const std::string& helper, const std::string& lead);
  void untie_link(std::string_view link_id);
  void forget_link(std::string_view link_id);
  std::optional<std::string> lead_of(const std::string& id) const;
  std::optional<std::string> effective_lead(const std::string& id) const;
  bool leads(const std::string& a, const std::string& b) const;
  bool connected(const std::string& a, const std::string& b) const;
  bool lead_helper_op(std::string_view op, const std::string& caller, const std::string& target) const;

  // Who takes part and whom a caller may address.
  bool pane_allowed(const std::string& id) const;
  std::vector<CoordPane> addressable_panes(const std::string& caller) const;
  std::expected<CoordPane, std::string> resolve_target(const std::string& caller, std::string_view target,
                                                       bool loose) const;

  // The window's report of one pane; answers whether it takes part.
  // `read_store` is consulted only for a pane whose participation is not
  // settled yet.
  bool update_pane(const PaneReport& report,
                   const std::function<std::expected<StoreView, std::string>()>& read_store);
  // A fresh page: drops what the window fed in, keeps what linked PCs and
  // long-lived ties put there.
  void reset();
  void set_servers(std::vector<ServerMeta> list);

  // Answers of the window and the person, by request id; true when a
  // request still waited for it (a late or unknown id changes nothing,
  // except that a spawn answered late still ties its pane to the lead it
  // was opened for).
  bool window_reply(const std::string& req_id, boost::json::value reply);
  bool screen_reply(const std::string& req_id, std::optional<std::vector<std::string>> lines);
  bool spawned(const std::string& req_id, const std::string& session_id);
  bool approved(const std::string& req_id, std::string decision);
};

// "{caller}\n{target}", the key of the per-caller memories.
std::string pair_key(std::string_view caller, std::string_view target);

}  // namespace corvella::coord
