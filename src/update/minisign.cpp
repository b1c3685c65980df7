/*
 * Turns minisign key and signature texts into fixed-size byte arrays and checks Ed25519 signatures
 * over them with libsodium. The parsers settle every length and the algorithm tag up front, so the
 * checking code can work on the arrays without further tests. Both verify functions go through
 * check_signer first, which also starts libsodium, and then follow the prehashed flag set by
 * parse_signature: either the content itself or its digest goes to check_message. Failures come
 * back as text for the caller to prefix.
 */
#include "update/minisign.hpp"

#include "common/base64.hpp"
#include "common/file_error.hpp"
#include "common/file_read.hpp"

#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace corvella::update {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";
// A legacy signature covers the file itself, which must then be read whole.
constexpr std::size_t kLegacyCap = std::size_t{1} << 30;

// sodium_init returns 0 on first start, 1 when already started and -1 on failure, hence the test
// for zero or more. The static makes it run once, even with several threads calling.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// The views point into `text`, which must outlive them. A final newline adds no empty line:
// "a\r\nb\n" gives "a" and "b", while "a\n\n" gives "a" and an empty line.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    // Without a newline `nl` is npos, and substr then takes the whole rest.
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// Copies exactly N bytes and does not look at the length of `from`, so callers must have checked
// the decoded size first.
template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& to, std::string_view from) {
  std::memcpy(to.data(), from.data(), N);
}

std::string hex_id(const std::array<std::uint8_t, 8>& id) {
  // Minisign prints key ids as the little-endian number they encode.
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  // Walks from the last byte to the first; testing before the decrement keeps the unsigned index
  // from wrapping. Bytes 01 02 03 04 05 06 07 08 print as "0807060504030201".
  for (std::size_t i = id.size(); i-- > 0;) {
    out += kDigits[id[i] >> 4];
    out += kDigits[id[i] & 15];
  }
  return out;
}

// `msg` is whatever was signed: the file's bytes for a legacy signature, the digest for a
// prehashed one. Relies on check_signer having started libsodium.
std::expected<void, std::string> check_message(const PublicKey& key, const Signature& sig,
                                               const unsigned char* msg, std::size_t len) {
  if (crypto_sign_verify_detached(sig.sig.data(), msg, len, key.key.data()) != 0)
    return std::unexpected(std::string("signature verification failed"));
  return {};
}

}  // namespace

// Comment and blank lines are skipped and exactly one key line may remain. Text with no key line
// leaves `line` empty, which cannot yield the 42 bytes required below and is refused.
std::expected<PublicKey, std::string> parse_public_key(std::string_view text) {
  std::string_view line;
  for (auto l : lines_of(text)) {
    if (l.empty() || l.starts_with(kUntrusted)) continue;
    if (!line.empty()) return std::unexpected(std::string("public key: more than one key line"));
    line = l;
  }
  auto raw = base64::decode(line);
  if (!raw) return std::unexpected("public key: " + raw.error());
  // 2 bytes of algorithm, 8 of key id and 32 of Ed25519 key make 42; the offsets 2 and 10 below
  // follow from this.
  if (raw->size() != 42) return std::unexpected(std::string("public key: not a minisign key"));
  if (raw->substr(0, 2) != "Ed") return std::unexpected(std::string("public key: unsupported algorithm"));
  PublicKey key;
  copy_into(key.key_id, std::string_view(*raw).substr(2, 8));
  copy_into(key.key, std::string_view(*raw).substr(10, 32));
  return key;
}

// Two layers of base64: the outer one gives the key file's text, whose key line parse_public_key
// decodes again. The result holds copies, so it does not depend on `file`.
std::expected<PublicKey, std::string> public_key_from_setting(std::string_view base64_of_file) {
  auto file = base64::decode(base64_of_file);
  if (!file) return std::unexpected("public key: " + file.error());
  return parse_public_key(*file);
}

// The order is fixed: untrusted comment, signature, trusted comment, signature over the trusted
// comment. Blank lines at the end are dropped before counting, but one in the middle makes five
// lines and is refused.
std::expected<Signature, std::string> parse_signature(std::string_view text) {
  auto lines = lines_of(text);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return std::unexpected(std::string("signature: not a minisign signature file"));
  auto raw = base64::decode(lines[1]);
  if (!raw) return std::unexpected("signature: " + raw.error());
  // 2 bytes of algorithm, 8 of key id and 64 of signature.
  if (raw->size() != 74) return std::unexpected(std::string("signature: not a minisign signature"));
  Signature sig;
  // The tags differ only in the case of the second letter, and that decides what the verify
  // functions feed to the signature check.
  const std::string_view alg = std::string_view(*raw).substr(0, 2);
  if (alg == "ED")
    sig.prehashed = true;
  else if (alg != "Ed")
    return std::unexpected(std::string("signature: unsupported algorithm"));
  copy_into(sig.key_id, std::string_view(*raw).substr(2, 8));
  copy_into(sig.sig, std::string_view(*raw).substr(10, 64));
  // Kept byte for byte after the prefix, since check_signer verifies a signature over exactly
  // these bytes.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = base64::decode(lines[3]);
  if (!global) return std::unexpected("signature: trusted comment: " + global.error());
  if (global->size() != 64) return std::unexpected(std::string("signature: trusted comment: bad signature"));
  copy_into(sig.global_sig, *global);
  return sig;
}

// Comparing ids first gives an error that names both keys. A matching id proves nothing by itself;
// the signature check that follows does.
std::expected<void, std::string> check_signer(const PublicKey& key, const Signature& sig) {
  if (!sodium_ready()) return std::unexpected(std::string("libsodium could not start"));
  if (key.key_id != sig.key_id)
    return std::unexpected("signed by key " + hex_id(sig.key_id) + ", not by the trusted key " +
                           hex_id(key.key_id));
  // The signed message is the 64 signature bytes directly followed by the comment, so a 20-byte
  // comment gives 84 bytes. A comment moved over from another signature therefore fails.
  std::string signed_part(reinterpret_cast<const char*>(sig.sig.data()), sig.sig.size());
  signed_part += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_sig.data(),
                                  reinterpret_cast<const unsigned char*>(signed_part.data()),
                                  signed_part.size(), key.key.data()) != 0)
    return std::unexpected(std::string("the trusted comment's signature does not verify"));
  return {};
}

std::expected<void, std::string> verify_bytes(const PublicKey& key, const Signature& sig,
                                              std::string_view bytes) {
  if (auto signer = check_signer(key, sig); !signer) return signer;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  if (!sig.prehashed) return check_message(key, sig, data, bytes.size());
  // The maximum is 64 bytes, which is BLAKE2b-512, here without a key. The length enters the hash
  // itself, so a shorter digest would not be a prefix of this one and would not verify.
  unsigned char digest[crypto_generichash_BYTES_MAX];
  crypto_generichash(digest, sizeof digest, data, bytes.size(), nullptr, 0);
  return check_message(key, sig, digest, sizeof digest);
}

// Reads through a single descriptor in 1 MiB pieces. A prehashed file is hashed as it goes, so
// memory use does not grow with its size; a legacy one is collected in `whole`.
std::expected<void, std::string> verify_file(const PublicKey& key, const Signature& sig,
                                             const std::filesystem::path& file) {
  if (auto signer = check_signer(key, sig); !signer) return signer;
  auto fd = common::RegularFile::open(file, common::Links::refuse);
  if (!fd) return std::unexpected("open " + file.string() + ": " + common::os_error(fd.error()));

  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::string whole;  // legacy signatures only
  std::vector<unsigned char> buf(1 << 20);
  for (;;) {
    const ssize_t n = ::read(fd->fd(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected("read " + file.string() + ": " + std::strerror(errno));
    if (n == 0) break;
    if (sig.prehashed) {
      crypto_generichash_update(&state, buf.data(), static_cast<std::size_t>(n));
    } else {
      // Tested before appending, so `whole` never grows past the cap; a file of exactly 1 GiB
      // still passes.
      if (whole.size() + static_cast<std::size_t>(n) > kLegacyCap)
        return std::unexpected(std::string("file too large for a legacy signature"));
      whole.append(reinterpret_cast<const char*>(buf.data()), static_cast<std::size_t>(n));
    }
  }
  if (!sig.prehashed)
    return check_message(key, sig, reinterpret_cast<const unsigned char*>(whole.data()), whole.size());
  unsigned char digest[crypto_generichash_BYTES_MAX];
  // The length must equal the one given to crypto_generichash_init.
  crypto_generichash_final(&state, digest, sizeof digest);
  return check_message(key, sig, digest, sizeof digest);
}

}  // namespace corvella::update
