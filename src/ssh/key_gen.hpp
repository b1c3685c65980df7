#pragma once
// Making a new Ed25519 key pair in the user's ~/.ssh with ssh-keygen, under
// a free file name so that no existing key is ever touched. The passphrase
// reaches ssh-keygen through an askpass helper and its environment, never
// through its command line, which every local user can read.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace corvella::ssh {

struct GeneratedKey {
  std::string private_path;
  std::string public_key;  // the .pub file's text, trimmed
};

// The file name a key of `name` gets: letters and digits of any script and
// "-" kept, everything else "_"; "corvella_ed25519" for an empty name.
std::string key_base_name(std::string_view name);

// The first of base, base_2, base_3, ... in `folder` for which neither the
// file nor its ".pub" exists.
std::filesystem::path free_key_path(const std::filesystem::path& folder, std::string_view base);

struct KeyGenTools {
  std::filesystem::path home;
  std::filesystem::path keygen;  // empty: "ssh-keygen" found on PATH
};

KeyGenTools current_key_gen_tools();

// Blocking. Errors: "mkdir .ssh: {}", "ssh-keygen not found: {}",
// "ssh-keygen failed: {stderr}", "read pub: {}".
std::expected<GeneratedKey, std::string> generate_key_pair(std::string_view name, std::string_view comment,
                                                           std::string_view passphrase,
                                                           const KeyGenTools& tools);

}  // namespace corvella::ssh
