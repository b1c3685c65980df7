#pragma once
// Reading a private key file for sign-in: OpenSSH, PEM (PKCS#1, SEC1,
// PKCS#8, plain or encrypted) through libssh, PuTTY .ppk through our own
// parser.

#include <libssh/libssh.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace corvella::ssh {

struct KeyDeleter {
  void operator()(ssh_key k) const { ssh_key_free(k); }
};
using UniqueKey = std::unique_ptr<std::remove_pointer_t<ssh_key>, KeyDeleter>;

// The decoded key, or the reader's or decoder's error text (without the
// "failed to load key" prefix, which the caller adds with the path).
std::expected<UniqueKey, std::string> load_private_key(const std::filesystem::path& path,
                                                       const std::optional<std::string>& passphrase);

}  // namespace corvella::ssh
