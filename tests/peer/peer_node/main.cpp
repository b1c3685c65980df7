// One PC's peer links for the two-process tests: the desktop's peer
// assembly (link table, supervisors, LAN server) and its command registry
// in a process of its own. Commands come in on standard input, one JSON
// object a line; answers and the window's events go out on standard
// output, one JSON object a line. Standard input's end ends the process.
//
//   {"cmd": "<registry command>", "args": {...}}  -> {"to": cmd, "answer": ...} or {"to": cmd, "error": ...}
//                                                    (a task command answers once its task ends)
//   {"cmd": "ask", "link": id, "req": {...}}      -> the other PC's answer to a request
//   {"cmd": "lan"}                                -> {"to": "lan", "answer": {"port", "fp"} or null}
//   {"cmd": "panes"}                              -> the coordination state's pane ids
//   {"cmd": "add_pane", "sid": id, "name": text}  -> registers a local tab of this PC
//
// Requests of the other PC are answered {"ok": true, "by": <PEER_NODE_NAME>, "echo": request}.
// PEER_NODE_DIAL_MS shortens a guest's dial limit, and PEER_NODE_LAN_SILENCE_MS
// the silence after which its LAN channel counts as lost (heartbeats come
// three times as often).

#include "commands/events.hpp"
#include "commands/managed_state.hpp"
#include "commands/registry.hpp"
#include "config/store.hpp"
#include "coord/coord_state.hpp"
#include "peer/peer.hpp"
#include "peer/transport/lan_server.hpp"
#include "peer/transport/letters.hpp"
#include "peer/transport/supervisor.hpp"
#include "ssh/exec.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json.hpp>

#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>

namespace {

using namespace corvella;
namespace json = boost::json;

std::mutex out_mu;
void put_line(const json::value& v) {
  std::lock_guard lock(out_mu);
  std::cout << json::serialize(v) << '\n' << std::flush;
}

class LineEvents final : public commands::EventSink {
 public:
  void emit(std::string_view event, commands::PageJson payload_page) override {
    std::string payload = std::move(payload_page).take();
    put_line(json::object{{"event", event}, {"payload", json::parse(payload)}});
  }
  void emit_to(std::string_view, std::string_view event, commands::PageJson payload) override {
    emit(event, std::move(payload));
  }
};

}  // namespace

int main() {
  const char* name_env = std::getenv("PEER_NODE_NAME");
  const std::string name = name_env ? name_env : "node";
  boost::asio::thread_pool pool(3);
  LineEvents events;
  auto coord = std::make_shared<coord::CoordState>();
  auto lan = peer::LanServer::create(pool.get_executor());
  peer::SupervisorSettings roads;
  if (const char* dial = std::getenv("PEER_NODE_DIAL_MS")) roads.dial_limit = std::chrono::milliseconds(std::atol(dial));
  if (const char* silence = std::getenv("PEER_NODE_LAN_SILENCE_MS")) {
    roads.lines.silence = std::chrono::milliseconds(std::atol(silence));
    roads.lines.heartbeat = roads.lines.silence / 3;
  }
  roads.servers = {ssh::default_server_reach(pool.get_executor(), pool.get_executor()),
                   std::make_shared<peer::OwedCleanups>(config::data_dir() / "peers-cleanup.json")};
  auto state = peer::start_peer_links(
      {.events = &events,
       .coord = coord,
       .io = pool.get_executor(),
       .blocking = pool.get_executor(),
       .peers_file = config::data_dir() / "peers.json",
       .supervisor = peer::make_link_supervisor(std::move(roads)),
       .lan_listen = [lan](std::shared_ptr<peer::PeerState> s) { return lan->listen(s); },
       .handle_request = [name](std::shared_ptr<peer::PeerState>, std::string,
                                peer::Letter letter) -> boost::asio::awaitable<json::value> {
         co_return json::object{{"ok", true}, {"by", name}, {"echo", letter}};
       },
       .version = name + "-version"});
  commands::Registry registry;
  peer::register_commands(registry);
  commands::ManagedState managed;
  managed.add<peer::PeerState>(state);

  std::string line;
  while (std::getline(std::cin, line)) {
    boost::system::error_code ec;
    auto in = json::parse(line, ec);
    if (ec || !in.is_object() || !in.as_object().contains("cmd") || !in.at("cmd").is_string()) {
      put_line(json::object{{"error", "not a command line"}});
      continue;
    }
    const std::string cmd(in.at("cmd").as_string());
    json::object out{{"to", cmd}};
    if (cmd == "ask") {
      auto answer = boost::asio::co_spawn(pool,
                                          peer::request_on_link(state, std::string(in.at("link").as_string()),
                                                                in.at("req"), 60),
                                          boost::asio::use_future)
                        .get();
      if (answer)
        out["answer"] = *answer;
      else
        out["error"] = answer.error();
    } else if (cmd == "lan") {
      auto info = state->lanInfo.copy();
      out["answer"] = info ? json::value(json::object{{"port", info->port}, {"fp", info->fp}}) : json::value(nullptr);
    } else if (cmd == "add_pane") {
      const std::string sid(in.at("sid").as_string());
      coord->panes.with([&](auto& panes) {
        panes[sid] = coord::CoordPane{.sessionId = sid, .name = std::string(in.at("name").as_string()), .kind = "local"};
      });
      out["answer"] = nullptr;
    } else if (cmd == "panes") {
      json::array ids;
      coord->panes.with([&](auto& panes) {
        for (const auto& [id, pane] : panes) ids.emplace_back(id);
      });
      out["answer"] = std::move(ids);
    } else {
      const commands::CommandSpec* row = commands::find_command(cmd);
      const commands::Handler* handler = row ? registry.find(*row) : nullptr;
      if (!handler) {
        out["error"] = "no such command";
      } else {
        const json::value args = in.as_object().contains("args") ? in.at("args") : json::value(json::object{});
        const commands::Call call{*row, commands::Args(*row, args), "main", managed};
        commands::Result r;
        if (const auto* sync = std::get_if<commands::SyncHandler>(&handler->fn)) {
          r = (*sync)(call);
        } else {
          // The line waits for the task's answer, as the window would.
          const auto& async = std::get<commands::AsyncHandler>(handler->fn);
          r = boost::asio::co_spawn(pool, async(call), boost::asio::use_future).get();
        }
        if (r)
          out["answer"] = *r;
        else
          out["error"] = r.error();
      }
    }
    put_line(out);
  }
  lan->stop();
  state->stop_all();
  pool.stop();
  pool.join();
  return 0;
}
