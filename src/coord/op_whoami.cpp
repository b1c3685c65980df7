// whoami: the caller's own pane, its role, its lead and its helpers, and on
// which machine each of them runs.

#include "coord/machine.hpp"
#include "coord/matching.hpp"
#include "coord/ops.hpp"
#include "coord/request_keys.hpp"

#include <boost/json/array.hpp>

#include <algorithm>

namespace corvella::coord::ops {

namespace bj = boost::json;

namespace {

// This build runs on Linux; a local pane's helper runs on the same system.
constexpr std::string_view kLocalOs = "linux";

// A linked PC says whether an agent runs in its tab, not which one: such a
// helper runs "agent", as the window words an agent it saw but cannot name.
std::string agent_of(const CoordPane& p) {
  if (!p.agent) return "";
  return p.agentKind.empty() ? "agent" : p.agentKind;
}

std::vector<CoordPane> helpers_of(CoordState& st, const std::string& caller) {
  std::vector<CoordPane> out;
  st.spawnedLeads.with([&](const auto& spawned) {
    st.panes.with([&](const auto& t) {
      for (const auto& [id, p] : t) {
        const auto s = spawned.find(id);
        if (p.lead == caller || (p.lead.empty() && s != spawned.end() && s->second == caller))
          out.push_back(p);
      }
    });
  });
  std::stable_sort(out.begin(), out.end(),
                   [](const CoordPane& a, const CoordPane& b) { return compare_names_ci(a.name, b.name); });
  return out;
}

}  // namespace

boost::asio::awaitable<bj::value> whoami(const OpCall& c) {
  const auto self = c.st.find_pane(c.from);
  const std::string lead_id = c.from.empty() ? "" : c.st.effective_lead(c.from).value_or("");
  const std::string lead_name = lead_id.empty() ? "" : c.st.pane_name(lead_id);
  const auto helpers = c.from.empty() ? std::vector<CoordPane>{} : helpers_of(c.st, c.from);
  const ServerNames names = server_names(c.env);
  const CoordPane* caller = self ? &*self : nullptr;

  std::string lead_on;
  if (!lead_id.empty() && !lead_name.empty())
    if (auto lead = c.st.find_pane(lead_id)) lead_on = describe_machine(caller, *lead, names);

  std::vector<std::string> helper_names, helpers_on;
  bj::array helper_info;
  for (const auto& h : helpers) {
    const std::string on = describe_machine(caller, h, names);
    helper_names.push_back(h.name);
    helpers_on.push_back(on);
    helper_info.push_back(bj::object{
        {"name", h.name},
        {"id", h.sessionId.substr(0, 8)},
        {"state", h.state},
        {"agent", agent_of(h)},
        {"on", on},
        {"os", h.kind == "local" ? kLocalOs : ""},
        {"cwd", h.cwd},
        {"conversation", !h.resumed   ? ""
                         : *h.resumed ? "resumed"
                                      : "new"},
    });
  }
  const std::string code_sync =
      lead_on.empty() ? code_sync_mode(helpers_on) : code_sync_mode(std::vector<std::string>{lead_on});

  std::string role;
  if (c.st.is_chief(c.from))
    role = "chief";
  else if (!lead_name.empty())
    role = "helper";
  else if (!helpers.empty())
    role = "lead";

  const bool peer_caller = c.from.size() >= 5 && c.from.starts_with("peer:");
  co_return bj::object{
      {"ok", true},
      {"sessionId", c.from},
      {"name", self ? self->name : ""},
      {"cwd", self ? self->cwd : ""},
      {"allowed", c.st.pane_allowed(c.from)},
      {"role", role},
      {"lead", lead_name},
      {"leadId", lead_id},
      {"helpers", string_array(helper_names)},
      {"leadOn", lead_on},
      {"helpersOn", string_array(helpers_on)},
      {"helperInfo", std::move(helper_info)},
      {"codeSync", code_sync},
      {"otherPcs", peer_caller ? bj::array{} : string_array(c.env.linked_pcs())},
  };
}

}  // namespace corvella::coord::ops
