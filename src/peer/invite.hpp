#pragma once
// Invite codes: the one text an inviting PC hands to a joining PC, its
// reader and writer, the preview shown while the user pastes it, the three
// pictures both users compare, and join links that start the program.

#include <boost/json/object.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvella::peer {

inline constexpr std::string_view kInvitePrefix = "corvella-join:";
inline constexpr std::string_view kDeepLinkPrefix = "corvella://join/";
// A pasted code longer than this (white space removed) is refused unread:
// real codes are a few kilobytes.
inline constexpr std::size_t kMaxInviteBytes = 64 * 1024;

struct Invite {
  std::uint32_t v = 1;
  std::string l;  // link id
  std::string a;  // mailbox server address, empty for the LAN route alone
  std::uint16_t p = 0;
  std::string u;
  std::vector<std::string> hk;  // the mailbox server's host-key fingerprints
  std::string k;                // the one-time private key text
  std::string n;                // the inviting PC's name
  std::string ld;               // the lead tab's name
  std::uint64_t e = 0;          // expiry, seconds since 1970
  bool m = false;
  std::string sn;
  std::string la;
  std::uint16_t lp = 0;
  std::string lf;
  bool operator==(const Invite&) const = default;
};

std::string encode_invite(const Invite& invite);
// The invite, or "peer.err." with notInvite, inviteCut, inviteUnreadable,
// inviteNewer or inviteBad; white space anywhere in the text is ignored.
std::expected<Invite, std::string> decode_invite(std::string_view text);

// What the join tab shows of a pasted code; an expired code is not an error.
std::expected<boost::json::object, std::string> join_preview(std::string_view code,
                                                             std::uint64_t now_seconds);

// The 64 pictures, each one emoji code point drawn as colour by default.
std::span<const std::string_view> join_picture_table();
// Three pictures from the link id and the guest's public key line: the
// same on both PCs exactly when they agree on both.
std::vector<std::string> join_emoji(std::string_view link_id, std::string_view guest_public_line);

// The code of the first join link among `args`, or none.
std::optional<std::string> join_code_in(std::span<const std::string> args);
// Keeps the first join link's code for the page to take and, when
// `announce` is given, tells the window about it.
void handle_join_deep_link(std::span<const std::string> args,
                           const std::function<void(const std::string& code)>& announce = nullptr);
// The kept code, emptied by taking it.
std::optional<std::string> take_deep_link();

}  // namespace corvella::peer
