#pragma once
// The keys of the links: fresh Ed25519 pairs made here, each link's own
// key (the desktop's credential store, else an owner-only file) and the
// host key of this PC's LAN channel.

#include "ssh/private_key.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvella::peer {

struct KeyPair {
  std::string private_text;  // OpenSSH private-key text, unencrypted, LF lines, empty comment
  std::string public_line;   // "ssh-ed25519 " and the base64 of the public key's wire form
};

// A new pair from the system's randomness; "no randomness: ..." when there is none.
std::expected<KeyPair, std::string> generate_ed25519_key();

// <data folder>/peer-keys/<name>.key
std::filesystem::path peer_key_path(std::string_view name);

// Into the credential store under "peer-" + id when it reads back the same,
// else into the key file (folder 0700, file 0600 from its first byte).
// Fails only when the file fails too, with the file's error.
std::expected<void, std::string> save_link_key(std::string_view link_id, std::string_view private_text);
// The credential entry, else the key file (made owner-only when others
// may read it), else none.
std::optional<std::string> load_link_key(std::string_view link_id);
// Removes both places; missing entries and failures are ignored.
void delete_link_key(std::string_view link_id);

// <data folder>/peer-lan.key
std::filesystem::path lan_host_key_path();
// The LAN host key; a missing or damaged file is replaced by a new key,
// written whole so a crash never leaves half a key. A link is read through
// and never replaced: one that gives no key is an error, and so is a file
// open to other users whose mode cannot be made owner-only.
std::expected<ssh::UniqueKey, std::string> load_lan_host_key();

}  // namespace corvella::peer
