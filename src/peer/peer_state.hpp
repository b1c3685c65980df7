#pragma once
// Everything this PC knows about its links while it runs: the link table
// (each link's stored record and its live status, route, panes and
// queues), the requests that wait for the other PC's reply, and the
// operations that start, report, drop and save links.

#include "common/answer_slot.hpp"
#include "coord/guarded.hpp"
#include "coord/requester.hpp"
#include "peer/channels.hpp"
#include "peer/records.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>
#include <boost/json/value.hpp>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace corvella::commands {
class EventSink;
}
namespace corvella::coord {
class CoordState;
}

namespace corvella::peer {

using Letter = boost::json::value;
using Instant = std::chrono::steady_clock::time_point;

// The LAN connection serving a link right now.
struct Carrier {
  QueueSender<Letter> letters;
  std::uint64_t id = 0;
  StopSender stop;
};

struct JoinAsk {
  std::string name;
  std::string pub;
};

struct Link {
  LinkCfg cfg;
  std::string status = "connecting";  // what the window shows
  std::string error;
  std::vector<RemotePane> panes;
  std::string version;
  std::string helperSid;
  bool helperSkips = false;  // the person let this link's helper act on the other PC's prompts unasked
  std::deque<std::string> recentIds;
  std::string carrierStatus = "connecting";  // what the transport last reported
  std::string carrierError;
  std::string route = "ssh";
  std::optional<JoinAsk> joinAsk;
  std::optional<Instant> helperPromptedAt;
  std::optional<Instant> lastLetterAt;
  std::optional<Instant> presenceResentAt;
  RequestSlots requestSlots;
  std::uint64_t lastSeen = 0;  // ms since 1970
  QueueSender<Letter> outbox;
  StopSender stopSignal;
  std::uint64_t joinCarrier = 0;
  std::optional<Carrier> carrier;
  // The other PC's requests served here watch this: the cards they set
  // before the person go once the link stops carrying (a fresh one then
  // serves the requests that come after).
  std::shared_ptr<coord::Requester> asks = std::make_shared<coord::Requester>();
  std::uint64_t otherRun = 0;  // when the other PC's program started, as its presence says
};

// This PC's LAN server, once it listens: invites and presence letters
// announce its port and its host key's print.
struct LanInfo {
  std::uint16_t port = 0;
  std::string fp;
};

struct PendingRequest {
  std::string linkId;
  common::AnswerSlot<boost::json::value> answer;
};

class PeerState;
struct MailboxServers;
class OwedLeaves;
struct HelperPlaces;

// A link's own task: it carries the link's letters until its stop signal
// is raised. The transport provides it; until then a link only waits.
using Supervisor = std::function<boost::asio::awaitable<void>(std::shared_ptr<PeerState>, std::string link_id,
                                                              QueueReceiver<Letter>, StopReceiver)>;

// Works out the answer to a request letter of the other PC of a link.
using RequestHandler = std::function<boost::asio::awaitable<boost::json::value>(std::shared_ptr<PeerState>,
                                                                                std::string link_id, Letter)>;

struct PeerDeps {
  commands::EventSink* events = nullptr;
  std::shared_ptr<coord::CoordState> coord;
  boost::asio::any_io_executor io;        // the links' tasks
  boost::asio::any_io_executor blocking;  // file writes
  std::filesystem::path peers_file;
  Supervisor supervisor;  // empty: wait for the stop signal
  // Starts this PC's LAN channel when it does not run yet (empty: nothing).
  std::function<boost::asio::awaitable<void>(std::shared_ptr<PeerState>)> lan_listen;
  // Answers requests of linked PCs (empty: each is refused).
  RequestHandler handle_request;
  // Removes a link's key (empty: the keyring and the key file).
  std::function<void(const std::string&)> delete_key;
  std::string version;  // this program's version, told to linked PCs
  // The host's own login on its saved servers (none: no mailbox work).
  std::shared_ptr<const MailboxServers> servers;
  // A guest's leaves of mailbox servers that failed (none: not recorded).
  std::shared_ptr<OwedLeaves> leaves;
  // Where helper tabs that a linked PC asks for work (none: the saved
  // local folders, the home folder and peer-folders.json of this user).
  std::shared_ptr<const HelperPlaces> places;
};

class PeerState {
 public:
  explicit PeerState(PeerDeps deps);
  PeerState(const PeerState&) = delete;
  PeerState& operator=(const PeerState&) = delete;

  const PeerDeps deps;
  coord::Guarded<std::unordered_map<std::string, Link>> links;
  coord::Guarded<std::unordered_map<std::string, PendingRequest>> pendingRequests;
  QueueSender<LinkCfg> startQueue;
  std::atomic<std::uint64_t> nextCarrierId{1};
  coord::Guarded<std::optional<LanInfo>> lanInfo;
  const std::uint64_t startedAt;  // ms since 1970
  std::atomic<bool> loaded{false};
  std::atomic<bool> noSave{false};
  // Helper links this PC accepted whose start is still queued: they count
  // towards one helper per lead and the cap before they reach the table.
  coord::Guarded<std::vector<LinkCfg>> moreAccepted;
  // Records of `peers.json` that are never started because their link id
  // would reach a server's shell; every save writes them back, so the
  // file loses nothing the person may want to look at.
  coord::Guarded<std::vector<LinkCfg>> setAside;

  // Why `peers.json` could not be read at start, when it could not: new
  // links are refused with it rather than made and lost at the next start.
  std::optional<std::string> read_failure() const { return readFailure_.copy(); }
  void set_read_failure(std::string why) {
    readFailure_.with([&](auto& v) { v = std::move(why); });
  }

  // The receiving end of the start queue, taken once by the start-queue task.
  QueueReceiver<LinkCfg> take_start_queue();

  // Closes the start queue and stops every link's tasks (the program's end).
  void stop_all();

  // Saves are written in the order of their generations; an older copy of
  // the table never replaces a newer one on disk.
  boost::asio::strand<boost::asio::any_io_executor> saveStrand;
  std::uint64_t saveGeneration = 0;     // under the link table's lock
  std::uint64_t writtenGeneration = 0;  // on the save strand only

 private:
  coord::Guarded<std::optional<std::string>> readFailure_;
  std::optional<QueueReceiver<LinkCfg>> startReceiver_;
};

std::uint64_t now_ms();
// Tells the window that something it shows of the links changed.
void emit_peer_changed(const PeerState& state);
std::uint64_t now_seconds();

Link new_link_entry(const LinkCfg& cfg);
// Puts the link into the table (restarting it when it is there) and starts its supervisor.
void start_link(const LinkCfg& cfg, const std::shared_ptr<PeerState>& state);
void set_link_online(const std::shared_ptr<PeerState>& state, const std::string& link_id,
                     const std::string& status, const std::string& error);
// Ends what waits on the link: the replies this PC waits for get the
// offline answer, and the cards of the other PC's requests go.
void end_link_waits(const std::shared_ptr<PeerState>& state, const std::string& link_id);
// The link being removed carries nothing from now on: what the other PC
// asked of this one stops (its cards go, its files are not kept) and the
// replies this PC waits for end with "that PC is no longer linked". The
// link stays in the table until drop_link.
void stop_link_work(const std::shared_ptr<PeerState>& state, const std::string& link_id);
// The answer to a request for a PC the link does not reach now.
boost::json::value link_offline_reply(const std::unordered_map<std::string, Link>& table,
                                      std::string_view link_id);
// Removes the link, its key, its waiting requests and its panes, then saves.
boost::asio::awaitable<void> drop_link(std::shared_ptr<PeerState> state, std::string link_id);
// Writes every link's record; returns once that copy, or a newer one, is on disk.
boost::asio::awaitable<void> save_peers(std::shared_ptr<PeerState> state);

// Start-up: reads peers.json, brings the links back, saves, tells the window.
boost::asio::awaitable<void> peer_start_task(std::shared_ptr<PeerState> state);
// Starts the links handed over on the start queue, one at a time.
boost::asio::awaitable<void> start_link_task(std::shared_ptr<PeerState> state, QueueReceiver<LinkCfg> queue);
// Which stored records come back at start-up.
enum class Comeback : std::uint8_t { start, leave_out, leave_out_and_delete_key };
Comeback comeback_of(const LinkCfg& cfg, std::uint64_t now_seconds);

}  // namespace corvella::peer
