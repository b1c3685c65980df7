#pragma once
// Listing ~/.ssh/config's hosts against the saved servers and adding them
// as saved servers.

#include "ssh/ssh_config.hpp"

#include <cstddef>
#include <expected>

namespace corvella::ssh {

// The real file system: files up to 4 MiB of valid UTF-8, folders' regular files.
SshConfigFiles real_config_files();

// Where the import looks, so tests can point it at a fixture home.
struct SshConfigEnv {
  std::filesystem::path home;
  std::string login;  // the user name of hosts that set none
  SshConfigFiles files;
};

// This user's passwd home and login name, and the real file system.
SshConfigEnv current_ssh_config_env();

// The hosts of home/.ssh/config and the blocks they name (refusal empty):
// nothing without the file; "read config: {err}" when it cannot be read or
// its Includes refuse it; `saved` set by the saved servers' names, and a
// "jump" note on each ProxyJump that names neither a saved SSH server nor a
// host listed before it.
std::expected<SshConfigRead, std::string> list_ssh_config(const SshConfigEnv& env);

// Adds the listed hosts (only those in `aliases` when given) that no saved
// server names yet, in the group "SSH config"; answers how many. The store
// is read and written under STORE_LOCK.
std::expected<std::size_t, std::string> import_ssh_config(
    const SshConfigEnv& env, const std::optional<std::vector<std::string>>& aliases);

// The listing as the page reads it: {"hosts": [alias, host, user, port,
// key, jump, saved, notes (each kind, detail, file, line), blocks (indices
// into "blocks"), moreBlocks], "blocks": [kind, detail, file, line]}.
std::string ssh_config_hosts_json(const SshConfigRead& listing);

}  // namespace corvella::ssh
