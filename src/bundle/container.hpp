#pragma once
// The sealed file of a settings bundle: "KXEX", the version byte "1", a
// 16-byte salt, a 12-byte nonce, the cipher text and its 16-byte tag. The
// key comes from the master password through Argon2id (19456 KiB, two
// passes, one lane); the cipher is ChaCha20-Poly1305 (RFC 8439) with no
// associated data. Nothing tells a wrong password from a damaged file.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace corvella::bundle {

inline constexpr std::string_view kMagic = "KXEX";
inline constexpr char kContainerVersion = '1';
inline constexpr std::size_t kSaltBytes = 16;
inline constexpr std::size_t kNonceBytes = 12;
inline constexpr std::size_t kTagBytes = 16;
inline constexpr std::size_t kKeyBytes = 32;
inline constexpr std::size_t kHeaderBytes = 5 + kSaltBytes + kNonceBytes;  // 33
inline constexpr std::size_t kMinFileBytes = kHeaderBytes + kTagBytes;     // 49

inline constexpr std::uint64_t kKdfPasses = 2;
inline constexpr std::size_t kKdfMemoryKiB = 19456;

inline constexpr std::string_view kNotABundle = "not a Corvella export file";
inline constexpr std::string_view kWrongPassword = "wrong master password (or corrupted file)";
inline constexpr std::string_view kEncryptionFailed = "encryption failed";

// The whole file for `plain`, with a fresh salt and nonce; or
// "key derivation failed: {}" / "encryption failed".
std::expected<std::string, std::string> seal_bundle(std::string_view plain, std::string_view password);

// The plain text of a sealed file; or "not a Corvella export file",
// "key derivation failed: {}", "wrong master password (or corrupted file)".
// The password is used exactly as given: an empty one fails at the tag.
std::expected<std::string, std::string> open_bundle(std::string_view file, std::string_view password);

}  // namespace corvella::bundle
