#pragma once
// Minisign signatures, checked with libsodium: the public key file, the
// signature file (legacy "Ed" signs the file itself, "ED" its BLAKE2b-512
// digest), and the trusted comment, whose own signature ties it to the
// file's. The key id and the trusted comment are checked from the texts
// alone, so a signature made by another key is refused before a byte of the
// file is fetched or read.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace corvella::update {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": the file's BLAKE2b-512 digest was signed
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> sig{};
  std::string trusted_comment;  // after "trusted comment: "
  std::array<std::uint8_t, 64> global_sig{};
};

// The text of a public key file, or its base64 line alone.
std::expected<PublicKey, std::string> parse_public_key(std::string_view text);
// The key as the program's settings carry it: base64 of the key file's text.
std::expected<PublicKey, std::string> public_key_from_setting(std::string_view base64_of_file);

// The text of a ".minisig" file.
std::expected<Signature, std::string> parse_signature(std::string_view text);

// What can be checked before the file: the key id and the trusted
// comment's signature.
std::expected<void, std::string> check_signer(const PublicKey& key, const Signature& sig);

// The whole check of a file on disk (signer first, then the file's bytes).
std::expected<void, std::string> verify_file(const PublicKey& key, const Signature& sig,
                                             const std::filesystem::path& file);

// The same check of bytes in memory.
std::expected<void, std::string> verify_bytes(const PublicKey& key, const Signature& sig,
                                              std::string_view bytes);

}  // namespace corvella::update
