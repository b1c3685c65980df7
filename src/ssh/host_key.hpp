#pragma once
// How a server key is named in known_hosts and in the HOST_KEY_ codes: its
// protocol algorithm name and "SHA256:" + unpadded base64 of the SHA-256
// of its public-key blob (the form OpenSSH prints).

#include <libssh/libssh.h>

#include <expected>
#include <string>

namespace corvella::ssh {

struct HostKeyIdentity {
  std::string algorithm;
  std::string fingerprint;
  // "algorithm fingerprint": the detail of the HOST_KEY_ codes.
  std::string detail() const { return algorithm + " " + fingerprint; }
};

std::expected<HostKeyIdentity, std::string> host_key_identity(ssh_key key);

// "SHA256:" + unpadded standard base64 of the SHA-256 of `blob`.
std::string sha256_fingerprint(std::string_view blob);

}  // namespace corvella::ssh
