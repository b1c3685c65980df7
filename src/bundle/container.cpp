/*
 * Seals a text under a password into the bytes of a bundle file and opens such bytes again, all in
 * memory. Both directions derive the key from the password and the salt in the header, then run
 * the authenticated cipher over the part after the header. The offsets are fixed: magic at 0,
 * version at 4, salt at 5, nonce at 21, cipher text and tag from 33. Failures come back as message
 * texts.
 */
#include "bundle/container.hpp"

#include <sodium.h>

#include <fmt/format.h>

#include <array>

namespace corvella::bundle {

namespace {

// The derived key, zeroed however the caller leaves.
struct DerivedKey {
  std::array<unsigned char, kKeyBytes> bytes{};
  ~DerivedKey() { sodium_memzero(bytes.data(), bytes.size()); }
};

std::expected<void, std::string> derive_key(std::string_view password, const unsigned char* salt,
                                            DerivedKey& key) {
  // sodium_init is idempotent and thread-safe; it fails only when the
  // library cannot start at all.
  static const bool ready = sodium_init() >= 0;
  if (!ready) return std::unexpected(std::string("key derivation failed: the crypto library did not start"));
  static_assert(kSaltBytes == crypto_pwhash_SALTBYTES);
  // The library takes the memory in bytes: 19456 KiB is 19922944. Neither this nor the pass count
  // is stored in the file, so changing either one makes files sealed before impossible to open.
  if (crypto_pwhash(key.bytes.data(), key.bytes.size(), password.data(), password.size(), salt, kKdfPasses,
                    kKdfMemoryKiB * 1024, crypto_pwhash_ALG_ARGON2ID13) != 0)
    return std::unexpected(
        fmt::format("key derivation failed: Argon2id could not take {} KiB of memory", kKdfMemoryKiB));
  return {};
}

const unsigned char* bytes_of(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}
unsigned char* bytes_of(std::string& s) {
  return reinterpret_cast<unsigned char*>(s.data());
}

}  // namespace

std::expected<std::string, std::string> seal_bundle(std::string_view plain, std::string_view password) {
  static_assert(kNonceBytes == crypto_aead_chacha20poly1305_ietf_NPUBBYTES);
  static_assert(kTagBytes == crypto_aead_chacha20poly1305_ietf_ABYTES);
  std::string file(kHeaderBytes, '\0');
  file.replace(0, kMagic.size(), kMagic);
  file[kMagic.size()] = kContainerVersion;
  unsigned char* salt = bytes_of(file) + 5;
  unsigned char* nonce = salt + kSaltBytes;
  randombytes_buf(salt, kSaltBytes);

  DerivedKey key;
  if (auto ok = derive_key(password, salt, key); !ok) return std::unexpected(ok.error());
  // Fresh random bytes for each file: ChaCha20-Poly1305 loses its protection when one pair of key
  // and nonce seals two different texts.
  randombytes_buf(nonce, kNonceBytes);

  if (plain.size() > crypto_aead_chacha20poly1305_ietf_MESSAGEBYTES_MAX)
    return std::unexpected(std::string(kEncryptionFailed));
  // 100 bytes of plain text make a file of 33 + 100 + 16 = 149 bytes.
  file.resize(kHeaderBytes + plain.size() + kTagBytes);
  // resize may have moved the buffer.
  nonce = bytes_of(file) + 5 + kSaltBytes;
  unsigned long long written = 0;
  if (crypto_aead_chacha20poly1305_ietf_encrypt(bytes_of(file) + kHeaderBytes, &written, bytes_of(plain),
                                                plain.size(), nullptr, 0, nullptr, nonce,
                                                key.bytes.data()) != 0 ||
      written != plain.size() + kTagBytes)
    return std::unexpected(std::string(kEncryptionFailed));
  return file;
}

std::expected<std::string, std::string> open_bundle(std::string_view file, std::string_view password) {
  // The size test comes first: it keeps the fixed offsets inside the file and stops `sealed.size()
  // - kTagBytes` below from wrapping around. An empty plain text gives the smallest file, 49
  // bytes, which passes.
  if (file.size() < kMinFileBytes || file.substr(0, kMagic.size()) != kMagic ||
      file[kMagic.size()] != kContainerVersion)
    return std::unexpected(std::string(kNotABundle));
  const unsigned char* salt = bytes_of(file) + 5;
  const unsigned char* nonce = salt + kSaltBytes;

  DerivedKey key;
  if (auto ok = derive_key(password, salt, key); !ok) return std::unexpected(ok.error());

  const std::string_view sealed = file.substr(kHeaderBytes);
  std::string plain(sealed.size() - kTagBytes, '\0');
  unsigned long long plain_len = 0;
  // The tag is checked in constant time before any plain text is released.
  if (crypto_aead_chacha20poly1305_ietf_decrypt(bytes_of(plain), &plain_len, nullptr, bytes_of(sealed),
                                                sealed.size(), nullptr, 0, nonce, key.bytes.data()) != 0)
    return std::unexpected(std::string(kWrongPassword));
  plain.resize(plain_len);
  return plain;
}

}  // namespace corvella::bundle
