#pragma once
// What coordination needs of the rest of the program: window events, the
// panes (input, output tails, pending input, shell pids), the store file,
// the agents' conversations and the process table. The desktop program
// gives the real one (desktop_env.hpp); tests give fakes.

#include "agents/pane_process_services.hpp"
#include "agents/since_prompt.hpp"
#include "coord/request_context.hpp"
#include "panes/pane_tails.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvella::coord {

// What coordination reads of the store file.
struct StoreServer {
  std::string id;
  std::string name;
  bool coordAllowed = false;
};
struct StoreProject {
  std::string path;
  bool coord = false;
};
struct StoreView {
  std::vector<StoreServer> servers;
  std::vector<StoreProject> projects;
  bool allowAdminPanes = true;
  std::uint32_t dropUploadMaxMb = 100;
};

// The program's own update: what runs, whether this copy may replace
// itself, and the check for an offered version (blocking, bounded by
// `timeout`): nothing offered, an offer, or the updater's error text.
struct UpdateOffer {
  std::string version;
  std::string notes;
};
using UpdateCheck = std::expected<std::optional<UpdateOffer>, std::string>;
class Updater {
 public:
  virtual ~Updater() = default;
  virtual std::string current_version() = 0;
  virtual bool portable() = 0;
  virtual UpdateCheck check(std::chrono::steady_clock::duration timeout) = 0;
};

// One side of a file transfer between panes: the pane's folder, its name,
// and its computer's saved server (none for this PC).
struct TransferSide {
  std::string cwd;
  std::string name;
  std::optional<std::string> serverId;
};
// One named item of a planned transfer.
struct PlannedItem {
  std::string name;
  bool folder = false;
};
// A planned transfer as the ops see it; the transfer engine keeps the rest.
class PlannedTransfer {
 public:
  virtual ~PlannedTransfer() = default;
  std::vector<PlannedItem> items;
  std::string dest;
  std::uint64_t count = 0;
  std::uint64_t bytes = 0;
  bool same_host = false;
};
struct TransferredFile {
  std::string path;
  std::uint64_t bytes = 0;
};
struct TransferOutcome {
  std::string dest;
  std::vector<TransferredFile> files;
  std::uint64_t count = 0;
  std::uint64_t bytes = 0;
  bool same_host = false;
};
// Files of a pane copied into a staging folder of this PC and read back,
// so that they can travel inside a letter to a linked PC.
struct StagedItem {
  std::string rel;  // below the staging folder, "/" separators
  std::string b64;  // the whole file, standard base64
};
struct Staged {
  std::vector<StagedItem> items;
  std::string folder;  // the caller removes it
};
using TransferPlanned = std::expected<std::unique_ptr<PlannedTransfer>, std::string>;
using TransferDone = std::expected<TransferOutcome, std::string>;

// A conversation read on a pane's server: the answer, "no answer yet"
// (none) or an error text.
using ReplyRead = std::expected<std::optional<std::string>, std::string>;

// Leave to write a pane's input. Only the typing road (pane_typing.cpp)
// makes one, so every write for a caller passes its readiness check and its
// gate; the person's own keys reach the pane by the session commands.
class InputPass {
  friend struct TypingRoad;
  InputPass() = default;
};

class CoordEnv {
 public:
  virtual ~CoordEnv() = default;

  // To every window; the payload is written with sorted keys.
  virtual void emit(std::string_view event, const boost::json::value& payload) = 0;

  // The session ids the session manager holds; none without one.
  virtual std::optional<std::set<std::string>> snapshot_panes() = 0;
  // "no such session" / "session closed" on failure.
  virtual std::expected<void, std::string> send_input(const InputPass& pass, const std::string& session_id,
                                                      std::string bytes) = 0;
  virtual std::optional<std::chrono::steady_clock::duration> input_unanswered_for(
      const std::string& session_id) = 0;
  virtual std::optional<panes::OutputSince> pane_output_since(const std::string& session_id,
                                                              std::uint64_t since) = 0;
  virtual std::optional<std::string> pane_tail_text(const std::string& session_id,
                                                    std::uint64_t max_bytes) = 0;
  virtual std::uint64_t pane_output_total(const std::string& session_id) = 0;
  virtual void set_pane_pid(const std::string& session_id, std::uint32_t pid) = 0;

  // The store file, read afresh without its lock.
  virtual std::expected<StoreView, std::string> read_store() = 0;

  // Blocking work; the ops run these on blocking_executor().
  virtual boost::json::object diagnose_agent_session(const std::string& session_id) = 0;
  virtual std::map<std::string, agents::AgentAttribution> attribute_agent_sessions(
      std::span<const std::string> session_ids) = 0;
  virtual ReplyRead reply_since_prompt(const agents::SincePromptRequest& request) = 0;
  // A conversation on the pane's saved server, over a pane's connection
  // within `limit` (past it: "reading its transcript timed out"); none when
  // that server has no live connection.
  virtual boost::asio::awaitable<std::optional<ReplyRead>> read_remote_transcript(
      std::string server_id, std::string agent, std::string conversation_id, std::string cwd,
      std::optional<std::string> anchor, std::chrono::milliseconds limit) = 0;
  virtual boost::asio::any_io_executor blocking_executor() = 0;

  // The names of the linked PCs (role host, state linked).
  virtual std::vector<std::string> linked_pcs() = 0;
  // Hands a request aimed at `entry`, a pane of a linked PC, over to that
  // PC; its reply is the op's reply. Never fails: failures are replies.
  virtual boost::asio::awaitable<boost::json::value> peer_request(const RequestContext& ctx,
                                                                  boost::json::object request, CoordPane entry,
                                                                  std::string from) = 0;
  // Asks the linked PC named `pc` for one more helper of the lead pane
  // `lead_sid`: its result object (`ok` true) or a refusal.
  virtual boost::asio::awaitable<boost::json::value> open_more(std::string pc, std::string lead_sid) = 0;

  virtual Updater& updater() = 0;

  // The file transfer: plan (the names as the source side names them, the
  // destination folder, blank for the inbox, and a size limit), then run.
  virtual boost::asio::awaitable<TransferPlanned> prepare_transfer(TransferSide from, TransferSide to,
                                                                   std::vector<std::string> paths,
                                                                   std::string dest, std::uint64_t limit) = 0;
  virtual boost::asio::awaitable<TransferDone> run_transfer(std::unique_ptr<PlannedTransfer> plan) = 0;
  // `names` of `source` staged for a linked PC, under the letters' 48 MiB.
  virtual boost::asio::awaitable<std::expected<Staged, std::string>> stage_files(TransferSide source,
                                                                                 std::vector<std::string> names) = 0;
};

}  // namespace corvella::coord
