// The front-end commands of the daemon link, and where the link plugs into
// its neighbours. Each handler reads its arguments and shapes the answer.

#include "commands/registry.hpp"
#include "common/json.hpp"
#include "config/settings_commands.hpp"
#include "daemon_link/client.hpp"
#include "daemon_link/daemon_link.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

namespace corvella::daemon_link {

namespace json = boost::json;
namespace asio = boost::asio;
using commands::Call;
using commands::Result;

namespace {

json::value to_json(const SessionInfo& s) {
  json::object o;
  o["id"] = s.id;
  o["ageSecs"] = s.age_secs;
  o["attached"] = s.attached;
  // The folder the page takes the session back in: its bytes beside the text when it is not UTF-8.
  if (s.cwd)
    corvella::json::put_text(o, "cwd", *s.cwd);
  else
    o["cwd"] = nullptr;
  return o;
}

json::value to_json(const AttachReply& r) {
  json::object o;
  o["from"] = r.from;
  o["position"] = r.position;
  o["lost"] = r.lost;
  return o;
}

}  // namespace

void register_commands(commands::Registry& registry, std::shared_ptr<DaemonLink> link) {
  registry.add("session_is_daemon", [](const Call& c) -> Result {
    return json::value(is_daemon_session(std::string(c.args.text("sessionId"))));
  });
  registry.add_async("daemon_sessions", [link](const Call&) -> asio::awaitable<Result> {
    json::array out;
    for (const auto& s : co_await link->daemon_sessions()) out.push_back(to_json(s));
    co_return json::value(std::move(out));
  });
  registry.add_async("daemon_close", [link](const Call& c) -> asio::awaitable<Result> {
    co_await link->daemon_close(std::string(c.args.text("sessionId")));
    co_return json::value(nullptr);
  });
  registry.add_async("local_reattach", [link](const Call& c) -> asio::awaitable<Result> {
    auto reply =
        co_await link->local_reattach(std::string(c.args.text("sessionId")), c.args.opt_u64("since"));
    if (!reply) co_return std::unexpected(reply.error());
    co_return to_json(*reply);
  });
}

void connect_panes(panes::LocalConnectDeps& deps, std::shared_ptr<DaemonLink> link) {
  deps.open_in_daemon = [link](const panes::LocalParams& params) { return link->open_in_daemon(params); };
}

void install_settings_hook(std::shared_ptr<DaemonLink> link) {
  std::weak_ptr<DaemonLink> weak = link;
  config::set_daemon_shutdown_request([weak] {
    if (auto l = weak.lock()) l->request_shutdown();
  });
}

}  // namespace corvella::daemon_link
