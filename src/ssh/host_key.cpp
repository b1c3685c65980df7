/*
 * Derives a key's identity from its public-key blob: libssh exports the blob as base64, and the
 * decoded bytes give both the fingerprint and the algorithm name.
 */
#include "ssh/host_key.hpp"

#include "common/base64.hpp"

#include <openssl/sha.h>

namespace corvella::ssh {

std::string sha256_fingerprint(std::string_view blob) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(blob.data()), blob.size(), digest);
  // 32 digest bytes encode to 44 characters ending in one '=', so 43 remain after the padding is
  // stripped.
  std::string b64 = base64::encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
  while (!b64.empty() && b64.back() == '=') b64.pop_back();
  return "SHA256:" + b64;
}

std::expected<HostKeyIdentity, std::string> host_key_identity(ssh_key key) {
  char* b64 = nullptr;
  if (ssh_pki_export_pubkey_base64(key, &b64) != SSH_OK || !b64)
    return std::unexpected(std::string("cannot read the server's key"));
  auto decoded = base64::decode(b64);
  // Freed before the result is checked, so the failure return does not leak it.
  ssh_string_free_char(b64);
  if (!decoded) return std::unexpected(std::string("cannot read the server's key"));
  const std::string_view bytes = *decoded;
  HostKeyIdentity id;
  id.fingerprint = sha256_fingerprint(bytes);
  // The name the blob itself carries: what the protocol calls the key
  // ("ssh-rsa" for every RSA key), also for types libssh has no name for.
  if (bytes.size() >= 4) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    // A big-endian length precedes the name: 00 00 00 07 gives n = 7, and "ssh-rsa" follows at
    // offset 4.
    const std::size_t n = (std::size_t(p[0]) << 24) | (std::size_t(p[1]) << 16) | (std::size_t(p[2]) << 8) | p[3];
    if (n <= bytes.size() - 4) id.algorithm.assign(bytes.substr(4, n));
  }
  if (id.algorithm.empty()) {
    const char* name = ssh_key_type_to_char(ssh_key_type(key));
    id.algorithm = name ? name : "unknown";
  }
  return id;
}

}  // namespace corvella::ssh
