#include "peer/link_settings.hpp"

#include "common/unicode.hpp"
#include "coord/coord_state.hpp"
#include "peer/errors.hpp"
#include "peer/identity.hpp"
#include "peer/remote/presence.hpp"

namespace corvella::peer {

namespace asio = boost::asio;

namespace {

using Done = std::expected<void, std::string>;

std::unexpected<std::string> not_started() { return std::unexpected(std::string("peer link not started")); }

// Runs `change` on the link under the table's lock; false when the link is
// missing or `change` refuses it.
template <typename Change>
bool change_link(PeerState& state, const std::string& link_id, Change change) {
  return state.links.with([&](auto& table) {
    auto it = table.find(link_id);
    return it != table.end() && change(it->second, table);
  });
}

}  // namespace

std::string lead_name_of(const coord::CoordPane& lead) { return clean_pane_name(lead.name); }

std::optional<std::string> link_name_of(std::string_view asked) {
  std::string name = clean_text(asked, 40);
  if (name.empty() || name.find(':') != std::string::npos) return std::nullopt;
  return name;
}

asio::awaitable<std::expected<std::string, std::string>> peer_rename_body(std::shared_ptr<PeerState> state,
                                                                          std::string link_id, std::string name) {
  if (!state) co_return not_started();
  const auto cleaned = link_name_of(name);
  if (!cleaned) co_return std::unexpected(peer_err("badName"));
  if (!change_link(*state, link_id, [&](Link& link, auto&) {
        link.cfg.name = *cleaned;
        return true;
      }))
    co_return std::unexpected(peer_err("noLinkThat"));
  co_await save_peers(state);
  // The other PC's panes were known under the old name.
  if (state->deps.coord) state->deps.coord->forget_link(link_id);
  co_await send_presence(state, link_id);
  emit_peer_changed(*state);
  co_return *cleaned;
}

asio::awaitable<Done> peer_set_more_body(std::shared_ptr<PeerState> state, std::string link_id, bool allow) {
  if (!state) co_return not_started();
  if (!change_link(*state, link_id, [&](Link& link, auto& table) {
        if (link.cfg.role != "guest") return false;
        // Every link to the same PC follows: the other PC asks over any of them.
        const std::string name = link.cfg.name;
        for (auto& [id, other] : table)
          if (other.cfg.role == "guest" && other.cfg.name == name) other.cfg.noMore = !allow;
        return true;
      }))
    co_return std::unexpected(peer_err("noLinkThat"));
  co_await save_peers(state);
  emit_peer_changed(*state);
  co_return Done();
}

asio::awaitable<Done> peer_lead_ready_body(std::shared_ptr<PeerState> state, std::string link_id,
                                           std::string session_id, std::string name) {
  if (!state) co_return not_started();
  auto pane = state->deps.coord ? state->deps.coord->find_pane(session_id) : std::nullopt;
  if (pane && pane->kind == "peer") pane.reset();
  if (!change_link(*state, link_id, [&](Link& link, auto&) {
        if (link.cfg.role != "host") return false;
        link.cfg.leadSid = session_id;
        // The registry's name for the pane, as an invite sent it; what the
        // page reports only stands in while the registry does not know it.
        const std::string lead = pane ? lead_name_of(*pane) : clean_pane_name(name);
        if (!lead.empty()) link.cfg.leadName = lead;
        link.cfg.leadBound = true;
        return true;
      }))
    co_return std::unexpected(peer_err("noLinkThat"));
  co_await save_peers(state);
  co_await send_presence(state, link_id);
  emit_peer_changed(*state);
  co_return Done();
}

asio::awaitable<Done> peer_helper_ready_body(std::shared_ptr<PeerState> state, std::string link_id,
                                             std::string session_id, std::string name, bool skip) {
  if (!state) co_return not_started();
  // The name comes from the window's tab title: it is cleaned like every shown name.
  const std::string helper_name = clean_text(name, 40);
  if (!change_link(*state, link_id, [&](Link& link, auto&) {
        if (!helper_name.empty()) {
          link.cfg.helperName = helper_name;
          link.cfg.helperNamed = true;
        }
        link.helperSid = session_id;
        link.helperSkips = skip;
        return true;
      }))
    co_return std::unexpected(peer_err("noLinkThat"));
  co_await save_peers(state);
  const auto lead = state->links.with([&](auto& table) -> std::optional<std::string> {
    auto it = table.find(link_id);
    if (it == table.end() || it->second.panes.empty()) return std::nullopt;
    return it->second.panes.front().sid;
  });
  if (lead && state->deps.coord) {
    state->deps.coord->untie_link(link_id);
    state->deps.coord->tie_helper(session_id, remote_pane_id(link_id, *lead));
  }
  co_await send_presence(state, link_id);
  co_return Done();
}

}  // namespace corvella::peer
