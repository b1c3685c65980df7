#pragma once
// What coordination needs of the rest of the program: window events, the
// panes (input, output tails, pending input, shell pids), the store file,
// the agents' conversations and the process table. The desktop program
// gives the real one (desktop_env.hpp); tests give fakes.

#include "agents/pane_process_services.hpp"
#include "agents/since_prompt.hpp"
#include "panes/pane_tails.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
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
};

// A conversation read on a pane's server: the answer, "no answer yet"
// (none) or an error text.
using ReplyRead = std::expected<std::optional<std::string>, std::string>;

class CoordEnv {
 public:
  virtual ~CoordEnv() = default;

  // To every window; the payload is written with sorted keys.
  virtual void emit(std::string_view event, const boost::json::value& payload) = 0;

  // The session ids the session manager holds; none without one.
  virtual std::optional<std::set<std::string>> snapshot_panes() = 0;
  // "no such session" / "session closed" on failure.
  virtual std::expected<void, std::string> send_input(const std::string& session_id, std::string bytes) = 0;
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
  // A conversation on the pane's saved server; none when that server has
  // no live connection.
  virtual std::optional<ReplyRead> read_remote_transcript(const std::string& server_id,
                                                          const std::string& agent,
                                                          const std::string& conversation_id,
                                                          const std::string& cwd,
                                                          const std::optional<std::string>& anchor) = 0;
  virtual boost::asio::any_io_executor blocking_executor() = 0;

  // The names of the linked PCs (role host, state linked).
  virtual std::vector<std::string> linked_pcs() = 0;
};

}  // namespace corvella::coord
