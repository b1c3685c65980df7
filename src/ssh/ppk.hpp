#pragma once
// PuTTY private key files (.ppk), format versions 2 and 3, read by our own
// parser: the key is checked against its MAC, decrypted when protected
// (AES-256-CBC; version 2 derives the key with SHA-1, version 3 with
// Argon2), and re-encoded as an unencrypted OpenSSH private key that libssh
// can import. The decrypted text is a secret: callers wipe it after use.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace corvella::ssh {

bool is_ppk(std::string_view text);

// The key as an OpenSSH "openssh-key-v1" PEM text, or why not:
// "wrong passphrase" (MAC mismatch on an encrypted file), "passphrase
// required", "unsupported PuTTY key ...", "malformed PuTTY key: ...".
std::expected<std::string, std::string> ppk_to_openssh(std::string_view text,
                                                       std::optional<std::string_view> passphrase);

}  // namespace corvella::ssh
