#pragma once
// How this PC names a linked PC, and the panes and inbox folders that come
// from it. Two linked PCs may carry one name ("laptop" twice, or "Аlpha"
// beside "Alpha"); the person then tells them apart only by what the views
// and the tool add after the name, so every place that names a linked PC
// asks here, and the page follows the same rule (pcLabel, tested against the
// same table of cases).

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace corvella::peer {

struct Link;

// One link as the rule reads it: its id, the other PC's name, and the link it
// was made through (a further helper's link to the same PC), "" for none.
struct NamedLink {
  std::string_view linkId;
  std::string_view name;
  std::string_view parent;
};

// The part of the id that tells two PCs of one name apart: the first four
// characters of the PC's first link, after " #".
inline constexpr std::size_t kLabelIdChars = 4;

// `name` of the link `link` as the views show it: with " #" and the first
// characters of the PC's first link after it when another linked PC's name
// reads the same (to the letter, but for case and blanks around it, or by
// look-alike letters); the plain name otherwise. Further links to one PC are
// that PC, never its twin.
std::string pc_label(const NamedLink& link, std::span<const NamedLink> links);
// The same for the link `link_id` of the table; "PC" for a PC of no name,
// and the id's part alone for a link no longer there.
std::string pc_label_of(const std::unordered_map<std::string, Link>& table, std::string_view link_id);

// The failure `code` of a request to the linked PC of `link_id`, naming that
// PC by its label (pc_label_of) and followed by `more` of the code's
// arguments: every failure that names a linked PC ("didn't answer", "not
// connected", "set not to open more helpers") is built here, so two "laptop"s
// are told apart in it.
std::string pc_error(const std::unordered_map<std::string, Link>& table, std::string_view link_id,
                     std::string_view code, std::initializer_list<std::string_view> more = {});
// A failure the linked PC of `link_id` sent about itself, naming itself by its
// own name: that name is put back by this PC's label for it. Any other text
// stays as it is.
std::string relabel_pc_error(const std::unordered_map<std::string, Link>& table, std::string_view link_id,
                             std::string_view error);

// A pane of a linked PC as the tool names it: the PC's label, ":", the
// pane's own name there.
std::string linked_pane_name(std::string_view pc_label, std::string_view pane_name);

// The sender a linked PC's files are filed under in this PC's inbox. A send
// from that PC has always been filed under "<PC>:<tab>", a fetch from it
// under the tab's name alone; both stay as they were while no other linked
// PC's name reads the same, so the folders already in use keep filling and
// nothing in them moves. A PC with a twin files under its label and the tab,
// which no other PC's files share.
enum class InboxRoad { sent_here, fetched };
std::string linked_inbox_sender(const std::unordered_map<std::string, Link>& table, std::string_view link_id,
                                std::string_view tab, InboxRoad road);

// Sets the name of every registered pane of a linked PC from its link's
// label: a link added, renamed or removed can give another PC a twin or take
// it away.
struct PeerState;
void relabel_linked_panes(PeerState& state);

}  // namespace corvella::peer
