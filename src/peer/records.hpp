#pragma once
// The stored record of one link between two PCs, the short description of
// one pane that linked PCs exchange, and the file `peers.json` that keeps
// the records of every link: its strict reader and its pretty writer.

#include "common/strict_read.hpp"
#include "coord/coord_pane.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvella::peer {

// Field names are the JSON keys of `peers.json`, in the order the file
// lists them; the positional (array) form of a record follows it too.
struct LinkCfg {
  std::string linkId;
  std::string role;   // "host" or "guest"; other texts are kept as they are
  std::string state;  // "inviting" or "linked"
  std::string name;
  std::string myName;
  std::string serverId;
  std::string serverName;
  std::string addr;
  std::uint16_t port = 0;
  std::string user;
  std::vector<std::string> hostFps;
  std::string leadName;
  std::string leadSid;
  bool leadBound = false;
  std::string helperName;
  bool helperNamed = false;
  bool mouse = false;
  std::uint64_t until = 0;  // seconds since 1970
  std::string guestPub;
  std::string invitePub;
  std::string lanAddr;
  std::uint16_t lanPort = 0;
  std::string lanFp;
  std::uint64_t created = 0;  // seconds since 1970
  std::string joinName;
  std::string joinPub;
  std::string joinOs;
  bool noMore = false;
  std::string parent;
  std::string helperCwd;
  bool operator==(const LinkCfg&) const = default;
};

struct RemotePane {
  std::string sid;
  std::string name;
  std::string state;
  bool agent = false;
  std::string cwd;
  bool operator==(const RemotePane&) const = default;
};

// One record in object form: unknown keys skipped, a repeated key refused
// ("duplicate field `k`"), missing keys at their defaults; numbers only as
// plain integers in range, texts never null.
strict::Read<LinkCfg> read_link_cfg(const strict::Node& n);

// The whole text of `peers.json`: one array whose elements are records in
// object form or in positional form (at most one value per field). One bad
// element fails the whole text, so no record is ever half read.
std::expected<std::vector<LinkCfg>, std::string> read_peers_text(std::string_view text);

// The pretty text of `peers.json`: two blanks per level, every field of
// every record in order, "[]" for no records, no line break at the end.
std::string peers_text(std::span<const LinkCfg> links);

// Replaces `path` with `peers_text(links)` so that a crash leaves the old
// or the new whole file; the folder is made when missing.
std::expected<void, std::string> write_peers_file(const std::filesystem::path& path,
                                                  std::span<const LinkCfg> links);

// Appends the key "hostFps" and its list at `indent` blanks, as the pretty
// files of the links print it (one fingerprint a line, "[]" when empty).
void write_host_fps_field(std::string& out, std::span<const std::string> fps, int indent);

strict::Read<RemotePane> read_remote_pane(const strict::Node& n);
// Compact JSON of a list of panes, keys in the order sid, name, state, agent, cwd.
std::string write_remote_pane(std::span<const RemotePane> panes);
RemotePane pane_summary(const coord::CoordPane& pane);

// Two names are the same when their lower-case forms without white space
// agree; a blank first name matches nothing.
std::string normalize_path(std::string_view text);
bool same_path(std::string_view candidate, std::string_view sought);

// The type word ("ssh-ed25519") and the base64 word of a link's public key
// line; nothing for any other key type or a second word that a command line
// could not carry unquoted.
struct PublicKeyWords {
  std::string type;
  std::string base64;
};
std::optional<PublicKeyWords> parse_ssh_public_key(std::string_view line);

// The first 12 characters of a text; a new link id is this of a fresh
// version-4 UUID's 32 hexadecimal digits.
std::string short_link_id(std::string_view text);
std::string new_link_id();
// A link id the mailbox script takes: one or more ASCII letters, digits
// and '-'. Any other id could reach a server's shell or name another file.
bool is_link_id(std::string_view id);

}  // namespace corvella::peer
