// list and servers: the panes the caller may address, and the saved
// targets a helper can be spawned on.

#include "coord/machine.hpp"
#include "coord/ops.hpp"

#include <boost/json/array.hpp>

namespace corvella::coord::ops {

namespace bj = boost::json;

namespace {

// `resumed` is sent as null when the pane has no value for it, which keeps unknown apart from
// false.
bj::object pane_entry(const CoordPane& p, const std::string& on) {
  return bj::object{
      {"sessionId", p.sessionId},
      {"name", p.name},
      {"cwd", p.cwd},
      {"state", p.state},
      {"kind", p.kind},
      {"tui", p.tui},
      {"agent", p.agent},
      {"lead", p.lead},
      {"allowed", p.allowed},
      {"serverId", p.serverId},
      {"agentSession", p.agentSession},
      {"agentKind", p.agentKind},
      {"resumed", p.resumed ? bj::value(*p.resumed) : bj::value(nullptr)},
      {"on", on},
  };
}

}  // namespace

boost::asio::awaitable<bj::value> list(const OpCall& c) {
  const auto panes = c.st.addressable_panes(c.from);
  // Points into `panes`, which must not change while this is in use. It stays null if the caller
  // is not among its addressable panes, and then describe_machine never answers "this machine".
  const CoordPane* caller = nullptr;
  for (const auto& p : panes)
    if (p.sessionId == c.from) {
      caller = &p;
      break;
    }
  // Read once for the whole reply, so the store is not read again for each pane.
  const ServerNames names = server_names(c.env);
  bj::array out;
  out.reserve(panes.size());
  for (const auto& p : panes) out.push_back(pane_entry(p, describe_machine(caller, p, names)));
  co_return bj::object{{"ok", true}, {"panes", std::move(out)}};
}

boost::asio::awaitable<bj::value> servers(const OpCall& c) {
  bj::array out;
  // Only name, kind and cwd are sent for each saved target.
  for (const auto& s : c.st.servers.copy())
    out.push_back(bj::object{{"name", s.name}, {"kind", s.kind}, {"cwd", s.cwd}});
  co_return bj::object{{"ok", true}, {"servers", std::move(out)}};
}

}  // namespace corvella::coord::ops
