/*
 * Packs an invite into a code that can be pasted, reads it back, and does the small steps around
 * joining with it. encode_invite writes JSON as base64 behind a prefix; decode_invite undoes this
 * and stops at the first check that fails, and join_preview builds on its result. A code found in
 * the program's arguments waits in a slot under a mutex until take_deep_link empties it.
 * join_emoji derives three pictures from a link id and a guest key.
 */
#include "peer/invite.hpp"

#include "common/base64.hpp"
#include "common/json.hpp"
#include "common/strict_json.hpp"
#include "common/strict_read.hpp"
#include "common/unicode.hpp"
#include "peer/errors.hpp"
#include "peer/identity.hpp"

#include <sodium.h>

#include <array>
#include <mutex>

namespace corvella::peer {

namespace {

// The positions are the case numbers in read_invite, and the first kRequired entries are the
// fields that must be present. Moving a key here without its case would fill the wrong field.
constexpr std::array<std::string_view, 15> kKeys = {"v",  "l", "a", "p",  "u",  "hk", "k", "n",
                                                    "ld", "e", "m", "sn", "la", "lp", "lf"};
constexpr std::size_t kRequired = 11;

// One code point each with emoji presentation by default, so no variation
// selector or joiner is needed and every PC draws the same picture.
constexpr std::array<std::string_view, 64> kPictures = {
    "🐶",    "🐱", "🐭", "🐹",    "🐰",    "🦊", "🐻",    "🐼",    "🐨", "🐯",    "🦁", "🐮", "🐷", "🐸", "🐵", "🐔",
    "🐧",    "🐦", "🐤", "🦆", "🦉", "🐴",    "🦄", "🐝",    "🐛", "🦋", "🐌",    "🐞", "🐢", "🐍", "🐙", "🦑",
    "🦀", "🐠", "🐬", "🐳",    "🦈", "🐊",    "🐘",    "🦒", "🍎", "🍐",    "🍊",    "🍋", "🍌", "🍉", "🍇", "🍓",
    "🍒",    "🍑", "🍍", "🥝", "🍅",    "🥑", "🥕", "🌽",    "🍄", "🌵",    "🌻",    "🌈", "⚽", "🏀", "🎸", "🚀",
};

std::mutex g_deep_link_mutex;
std::optional<std::string> g_deep_link;

strict::Read<Invite> read_invite(const strict::Node& n) {
  Invite inv;
  auto text = [](std::string& slot, const strict::Node& v) {
    return strict::assign(slot, strict::read_string(v));
  };
  auto seen = strict::read_fields(
      n, "struct Invite", [](std::string_view key) { return strict::match_key(kKeys, key); },
      [&](std::size_t i, const strict::Node& v) -> strict::Read<void> {
        switch (i) {
          case 0:
            return strict::assign(inv.v, strict::read_u32(v));
          case 1:
            return text(inv.l, v);
          case 2:
            return text(inv.a, v);
          case 3:
            return strict::assign(inv.p, strict::read_u16(v));
          case 4:
            return text(inv.u, v);
          case 5:
            return strict::assign(inv.hk, strict::read_string_list(v));
          case 6:
            return text(inv.k, v);
          case 7:
            return text(inv.n, v);
          case 8:
            return text(inv.ld, v);
          case 9:
            return strict::assign(inv.e, strict::read_u64(v));
          case 10:
            return strict::assign(inv.m, strict::read_bool(v));
          case 11:
            return text(inv.sn, v);
          case 12:
            return text(inv.la, v);
          case 13:
            return strict::assign(inv.lp, strict::read_u16(v));
          default:
            return text(inv.lf, v);
        }
      });
  if (!seen) return std::unexpected(std::move(seen.error()));
  // A missing sn, la, lp or lf is no error; those four keep the values that Invite starts with.
  for (std::size_t i = 0; i < kRequired; ++i)
    if (!seen->test(i)) return std::unexpected(strict::missing_field(n, kKeys[i]));
  return inv;
}

bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

std::string encode_invite(const Invite& inv) {
  boost::json::array hk;
  for (const auto& f : inv.hk) hk.emplace_back(f);
  const boost::json::object o = {
      {"v", inv.v},          {"l", inv.l},   {"a", inv.a},   {"p", inv.p},   {"u", inv.u},
      {"hk", std::move(hk)}, {"k", inv.k},   {"n", inv.n},   {"ld", inv.ld}, {"e", inv.e},
      {"m", inv.m},          {"sn", inv.sn}, {"la", inv.la}, {"lp", inv.lp}, {"lf", inv.lf},
  };
  std::string out(kInvitePrefix);
  out += base64::encode_url(json::to_string(o));
  return out;
}

std::expected<Invite, std::string> decode_invite(std::string_view text) {
  // White space goes wherever it stands; runs of other bytes are copied whole.
  std::string code;
  code.reserve(std::min(text.size(), kMaxInviteBytes + 1));
  std::size_t pos = 0;
  std::size_t run = 0;
  // The start of the text not yet copied is kept in run. For "ab cd" the blank at 2 appends "ab"
  // and moves run to 3, and the append after the loop adds "cd". The loop also ends once the
  // copied code is over the limit, however long the paste is.
  while (pos < text.size() && code.size() <= kMaxInviteBytes) {
    const std::size_t start = pos;
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      ++pos;
      // The blank and bytes 9 to 13 count as white space; other ASCII bytes stay in the run
      // without being decoded.
      if (byte != ' ' && (byte < '\t' || byte > '\r')) continue;
    } else if (!common::is_white_space(common::next_code_point(text, pos))) {
      continue;
    }
    code.append(text.substr(run, start - run));
    run = pos;
  }
  if (code.size() <= kMaxInviteBytes) code.append(text.substr(run, pos - run));
  // Tested before the length, so a long text that is no invite at all is reported as such.
  if (!code.starts_with(kInvitePrefix)) return std::unexpected(peer_err("notInvite"));
  if (code.size() > kMaxInviteBytes) return std::unexpected(peer_err("inviteUnreadable"));
  // Padding at the end is cut first, so a code decodes alike with or without its "=".
  std::string_view rest = std::string_view(code).substr(kInvitePrefix.size());
  while (!rest.empty() && rest.back() == '=') rest.remove_suffix(1);
  auto bytes = base64::decode_url(rest);
  if (!bytes) return std::unexpected(peer_err("inviteCut"));
  auto doc = strict::parse_json_unique_keys(*bytes);
  if (!doc) return std::unexpected(peer_err("inviteUnreadable"));
  auto inv = read_invite(strict::Node::of_json(*doc));
  if (!inv) return std::unexpected(peer_err("inviteUnreadable"));
  if (inv->v != 1) return std::unexpected(peer_err("inviteNewer"));
  // The empty id needs its own test, because all_of holds for an empty text.
  if (inv->l.empty() || !std::ranges::all_of(inv->l, is_ascii_alnum))
    return std::unexpected(peer_err("inviteBad"));
  inv->n = clean_pc_name(inv->n);
  inv->ld = clean_text(inv->ld, 80);
  inv->sn = clean_text(inv->sn, 80);
  inv->u = clean_text(inv->u, 64);
  return std::move(*inv);
}

std::expected<boost::json::object, std::string> join_preview(std::string_view code,
                                                             std::uint64_t now_seconds) {
  auto inv = decode_invite(code);
  if (!inv) return std::unexpected(std::move(inv.error()));
  const bool lan_only = inv->a.empty();
  std::string server;
  if (lan_only)
    server = "같은 네트워크 · " + inv->la;
  else
    server = inv->u + "@" + inv->a + ":" + std::to_string(inv->p);
  // An expired code still gives a preview, only marked as expired, and the second e itself still
  // counts as valid. With e at 1700000000, expiresAt is 1700000000000.
  return boost::json::object{
      {"hostName", inv->n},
      {"leadName", inv->ld},
      {"server", server},
      {"serverName", inv->sn},
      {"lanOnly", lan_only},
      {"lanAddr", inv->la},
      // Milliseconds for the page's dates; saturated rather than wrapped.
      {"expiresAt", inv->e > UINT64_MAX / 1000 ? UINT64_MAX : inv->e * 1000},
      {"expired", now_seconds > inv->e},
      {"mouse", inv->m},
  };
}

std::span<const std::string_view> join_picture_table() {
  return kPictures;
}

std::vector<std::string> join_emoji(std::string_view link_id, std::string_view guest_public_line) {
  // The key line is hashed byte for byte, so even a trailing blank changes the pictures.
  std::string joined(link_id);
  joined += '\n';
  joined += guest_public_line;
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(joined.data()), joined.size());
  std::vector<std::string> out;
  // The mask keeps six bits, an index from 0 to 63 into the 64 pictures: a byte of 71 gives index
  // 7. Reordering the table would change the pictures for the same key.
  for (std::size_t i = 0; i < 3; ++i) out.emplace_back(kPictures[digest[i] & 63]);
  return out;
}

// Returns the first argument that still has characters after filtering. Whether they form an
// invite is left to decode_invite.
std::optional<std::string> join_code_in(std::span<const std::string> args) {
  for (const auto& arg : args) {
    std::string_view rest = arg;
    if (!rest.starts_with(kDeepLinkPrefix)) continue;
    rest.remove_prefix(kDeepLinkPrefix.size());
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    // The link may carry the code with or without the invite prefix; it is cut here and put back
    // once below.
    if (rest.starts_with(kInvitePrefix)) rest.remove_prefix(kInvitePrefix.size());
    std::string kept;
    for (char c : rest)
      if (is_ascii_alnum(c) || c == '-' || c == '_') kept.push_back(c);
    if (kept.empty()) continue;
    return std::string(kInvitePrefix) + kept;
  }
  return std::nullopt;
}

void handle_join_deep_link(std::span<const std::string> args,
                           const std::function<void(const std::string& code)>& announce) {
  auto code = join_code_in(args);
  if (!code) return;
  {
    // Stored before the announcement, so a listener can fetch the code at once. The block releases
    // the mutex first, because take_deep_link locks it too and a second lock by the same thread
    // would hang.
    std::lock_guard lock(g_deep_link_mutex);
    g_deep_link = *code;
  }
  if (announce) announce(*code);
}

std::optional<std::string> take_deep_link() {
  std::lock_guard lock(g_deep_link_mutex);
  return std::exchange(g_deep_link, std::nullopt);
}

}  // namespace corvella::peer
