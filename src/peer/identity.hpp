#pragma once
// The cleaner of every text that comes from another PC, an invite code or
// the user before the links store or show it, and this PC's own name and
// address on the local network.

#include "common/visible_text.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvella::peer {

// The characters not drawn as themselves, and the emoji sequences a
// selector or joiner belongs to, from the generated tables
// (common/visible_text.hpp).
using common::is_emoji_keycap_base;
using common::is_emoji_modifier;
using common::is_emoji_pictograph;
using common::is_emoji_selector;
using common::is_hidden_char;
// A variation selector or a joiner that continues an emoji sequence is part
// of a drawn glyph and is kept; anywhere else it is hidden like the others.
// The three functions below judge each character in its place.
bool has_hidden_chars(std::string_view text);
// `text` with each of those characters written as a backslash, "u" and four
// hexadecimal digits (as JSON writes them), for an error that names the text.
std::string show_hidden_chars(std::string_view text);

// Drops the control characters and writes each other one of those
// characters by the name it is shown by ("⟨U+200B⟩"), so a hostile name
// cannot reverse itself on a card and two names that differ only by a
// hidden character stay apart; keeps at most `limit` characters (a named
// one counts as one), then trims white space at both ends.
std::string clean_text(std::string_view text, std::size_t limit);

// The same bound and trim, but every hidden character dropped: for the
// fields of a request that are matched or used as paths and keys (a
// project's folder, a remote, a link id), never for a name that is shown.
std::string plain_text(std::string_view text, std::size_t limit);

// A tab's name that comes from another PC (in its presence or as who asks),
// as stored and shown: at most 80 characters.
std::string clean_pane_name(std::string_view text);

// A PC name as stored and shown: ":" becomes a blank, at most 40 characters.
std::string clean_pc_name(std::string_view text);

// The name this PC introduces itself with: COMPUTERNAME, else HOSTNAME,
// else /etc/hostname, trimmed; "PC" when that leaves nothing. The choice
// looks at the untrimmed value, so blanks alone give "PC".
std::string pc_name();
// The same choice over given sources (null for an unset variable).
std::string pc_name_from(const char* computername, const char* hostname, std::string_view hostname_file);

// The private or local address of this PC on its route to the internet,
// found without sending anything; none when there is no route or the
// address is public.
std::optional<std::string> lan_address();
bool is_private_address(std::string_view ip);

}  // namespace corvella::peer
