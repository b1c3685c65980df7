/*
 * Turns a link record into the text a person sees for the PC behind it, and builds pane names,
 * inbox senders and failure strings from that text. Two names clash when they read the same after
 * trimming, lower-casing and look-alike folding while their first links differ; a piece of the
 * link id is then added. The functions that take a table lock nothing, so the caller must keep the
 * table unchanged during the call. The pane relabelling takes the peer state instead and does its
 * own locking.
 */
#include "peer/pc_label.hpp"

#include "common/unicode.hpp"
#include "common/visible_text.hpp"
#include "coord/coord_state.hpp"
#include "peer/errors.hpp"
#include "peer/peer_state.hpp"

#include <algorithm>
#include <vector>

namespace corvella::peer {

namespace {

// Identifies the PC rather than the link: a link whose parent is "a1b2" and the link "a1b2" itself
// both give "a1b2", so they count as one PC.
std::string_view pc_link_of(const NamedLink& link) {
  return link.parent.empty() ? link.linkId : link.parent;
}

// What a reader takes the name for: case and blanks around it aside, and
// each look-alike letter as the letter it passes for.
std::u32string reading_of(std::string_view name) {
  return common::skeleton(common::to_lower_full(common::trim_white_space(name)));
}

// The entries are views into the table's own strings, so the result must not outlive the table or
// a change to it.
std::vector<NamedLink> named_links(const std::unordered_map<std::string, Link>& table) {
  std::vector<NamedLink> out;
  out.reserve(table.size());
  for (const auto& [id, link] : table) out.push_back({id, link.cfg.name, link.cfg.parent});
  return out;
}

// `links` may contain `link` itself: it shares its own PC link and so never matches. A blank name
// has no twin, which leaves several unnamed PCs without a suffix.
bool has_twin(const NamedLink& link, std::span<const NamedLink> links) {
  if (common::trim_white_space(link.name).empty()) return false;
  const auto reading = reading_of(link.name);
  const auto mine = pc_link_of(link);
  return std::any_of(links.begin(), links.end(), [&](const NamedLink& other) {
    return pc_link_of(other) != mine && reading_of(other.name) == reading;
  });
}

std::string id_part(std::string_view pc_link) {
  return " #" + std::string(pc_link.substr(0, kLabelIdChars));
}

}  // namespace

std::string pc_label(const NamedLink& link, std::span<const NamedLink> links) {
  if (!has_twin(link, links)) return std::string(link.name);
  return std::string(link.name) + id_part(pc_link_of(link));
}

std::string pc_label_of(const std::unordered_map<std::string, Link>& table, std::string_view link_id) {
  const auto it = table.find(std::string(link_id));
  // With the entry gone there is no name to show: " #7f3a" loses its leading blank and becomes
  // "#7f3a".
  if (it == table.end()) return id_part(link_id).substr(1);
  const std::string label =
      pc_label({it->first, it->second.cfg.name, it->second.cfg.parent}, named_links(table));
  return label.empty() ? std::string("PC") : label;
}

namespace {

// The failures whose first argument names a linked PC.
constexpr std::string_view kPcErrors[] = {"noReply", "peerOffline", "moreOff", "moreFull"};

}  // namespace

std::string pc_error(const std::unordered_map<std::string, Link>& table, std::string_view link_id,
                     std::string_view code, std::initializer_list<std::string_view> more) {
  const std::string label = pc_label_of(table, link_id);
  std::string out = peer_err(code, {label});
  for (std::string_view a : more) {
    out += '|';
    out += a;
  }
  return out;
}

// With "peer.err.peerOffline|laptop|x" the code is "peerOffline" and the arguments are "laptop|x";
// "laptop" gives way to the label, and "|x" is kept with its bar. A text without the prefix,
// without an argument or with a code outside kPcErrors comes back unchanged.
std::string relabel_pc_error(const std::unordered_map<std::string, Link>& table, std::string_view link_id,
                             std::string_view error) {
  constexpr std::string_view kPrefix = "peer.err.";
  if (!error.starts_with(kPrefix)) return std::string(error);
  const std::string_view rest = error.substr(kPrefix.size());
  const std::size_t bar = rest.find('|');
  if (bar == std::string_view::npos) return std::string(error);
  const std::string_view code = rest.substr(0, bar);
  if (std::find(std::begin(kPcErrors), std::end(kPcErrors), code) == std::end(kPcErrors))
    return std::string(error);
  const std::string_view args = rest.substr(bar + 1);
  const std::size_t next = args.find('|');
  std::string out = peer_err(code, {pc_label_of(table, link_id)});
  if (next != std::string_view::npos) out += args.substr(next);
  return out;
}

std::string linked_pane_name(std::string_view pc_label, std::string_view pane_name) {
  std::string out(pc_label);
  out += ':';
  out += pane_name;
  return out;
}

std::string linked_inbox_sender(const std::unordered_map<std::string, Link>& table, std::string_view link_id,
                                std::string_view tab, InboxRoad road) {
  const auto it = table.find(std::string(link_id));
  // A link that is not in the table counts as having a twin, so the function returns before `it`
  // is dereferenced further down.
  const bool twin = it == table.end() ||
                    has_twin({it->first, it->second.cfg.name, it->second.cfg.parent}, named_links(table));
  if (twin) return linked_pane_name(pc_label_of(table, link_id), tab);
  if (road == InboxRoad::fetched) return std::string(tab);
  return linked_pane_name(it->second.cfg.name, tab);
}

void relabel_linked_panes(PeerState& state) {
  if (!state.deps.coord) return;
  struct Named {
    std::string label, plain;
  };
  // Labels are copied out first, so the lock on the links is released before the one on the panes
  // is taken.
  std::unordered_map<std::string, Named> labels;
  state.links.with([&](auto& table) {
    for (const auto& [id, link] : table) labels.emplace(id, Named{pc_label_of(table, id), link.cfg.name});
  });
  state.deps.coord->panes.with([&](auto& panes) {
    for (auto& [_, pane] : panes) {
      if (pane.kind != "peer") continue;
      const auto it = labels.find(pane.serverId);
      if (it == labels.end()) continue;
      pane.name = linked_pane_name(it->second.label, pane.peerTab);
      pane.peerPc = it->second.plain;
    }
  });
}

}  // namespace corvella::peer
