/*
 * Makes, stores and checks the one secret that callers present to the gateway. Loading and
 * regenerating both hold the state's storage lock from start to end, and both save a new token
 * before the state holds it, so a failed save never leaves an unsaved token in use. Saving tries
 * the keyring first and falls back to the file. The marker carries one fact from run to run, that
 * the keyring took the token, so that a keyring that cannot be read is told apart from a first
 * start.
 */
#include "gateway/token.hpp"

#include "common/file_error.hpp"
#include "common/file_read.hpp"
#include "common/private_folder.hpp"
#include "common/random.hpp"
#include "common/unicode.hpp"
#include "common/write_all.hpp"
#include "config/secrets.hpp"
#include "platform/home.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace corvella::gateway {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kTokenBytes = 32;
// A token file is 64 characters; anything far longer is not ours.
constexpr std::size_t kTokenFileLimit = 4096;

// A blank file counts as no token, and white space around the text, such as a final newline, is
// dropped.
std::optional<std::string> file_token() {
  auto text = common::read_whole_file(gateway_token_file(), kTokenFileLimit, common::Links::refuse);
  if (!text) return std::nullopt;
  const auto trimmed = common::trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// lstat looks at a link itself, so even a dangling link counts as present. Any failure of the call
// reads as absent.
bool exists_no_follow(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

void create_empty_marker() {
  const int fd =
      ::open(gateway_token_marker().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  // A marker that cannot be made only costs the keychain hint on a later
  // failure; the token itself is saved.
  if (fd >= 0) ::close(fd);
}

// The token as a new file, 0600 from its first byte; an existing file or a
// link in its place is refused rather than followed.
std::expected<void, std::string> write_token_file(const std::string& token) {
  const auto path = gateway_token_file();
  // O_EXCL fails when anything already has this name, which is why save_gateway_token unlinks the
  // old file before it calls this.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected("could not save the gateway token: " + common::os_error(errno));
  auto wrote = common::write_all(fd, token);
  // close can be the first to report a failed write, so its result counts as much as the write's
  // own.
  const int closed = ::close(fd);
  if (!wrote || closed != 0) {
    // When only close failed, errno still holds its reason here. It has to be read before unlink,
    // which may overwrite it.
    const int err = wrote ? errno : wrote.error();
    ::unlink(path.c_str());
    return std::unexpected("could not save the gateway token: " + common::os_error(err));
  }
  return {};
}

// The caller must hold the storage lock.
std::expected<std::string, std::string> load_locked(GatewayState& state) {
  if (auto held = state.token()) return *held;
  const auto from_file = file_token();
  std::optional<std::string> from_store;
  std::optional<std::string> store_error;
  // Only an error is remembered. A keyring that answers without an entry leaves both optionals
  // empty, which lets a new token be made below.
  if (auto r = config::keyring_get(kTokenAccount); !r) {
    store_error = r.error();
  } else if (*r) {
    const auto trimmed = common::trim_white_space(**r);
    if (!trimmed.empty()) from_store = std::string(trimmed);
  }
  const bool marker = exists_no_follow(gateway_token_marker());

  std::string chosen;
  // The keyring comes first because an outdated file can remain when its unlink failed during a
  // save.
  if (from_store) {
    chosen = *from_store;
  } else if (from_file) {
    chosen = *from_file;
  } else if (store_error && marker) {
    // Making a new token here would part ways with the one the keyring still holds. Without the
    // marker nothing points to such a token, so the last branch makes one.
    return std::unexpected("the gateway token is in the system keychain, which cannot be read right now (" +
                           *store_error + ") — unlock it and turn the gateway off and on again");
  } else {
    auto made = new_gateway_token();
    if (!made) return std::unexpected(made.error());
    if (auto saved = save_gateway_token(*made); !saved) return std::unexpected(saved.error());
    chosen = std::move(*made);
  }
  state.set_token(chosen);
  return chosen;
}

}  // namespace

fs::path local_data_dir() {
  return platform::local_data_dir();
}
fs::path gateway_token_file() {
  return local_data_dir() / "gateway.token";
}
fs::path gateway_token_marker() {
  return local_data_dir() / "gateway.token.keychain";
}

std::expected<std::string, std::string> new_gateway_token() {
  std::array<unsigned char, kTokenBytes> bytes{};
  if (auto filled = common::fill_random(bytes); !filled) return std::unexpected(filled.error());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(kTokenBytes * 2);
  // The high half of each byte comes first: 0xA7 becomes "a7", and 32 bytes become 64 digits.
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  sodium_memzero(bytes.data(), bytes.size());
  return out;
}

std::expected<void, std::string> save_gateway_token(const std::string& token) {
  if (auto made = common::make_private_dirs(local_data_dir()); !made) return made;
  if (config::keyring_set(kTokenAccount, token)) {
    // A successful set is not enough. The entry must read back unchanged before the file, perhaps
    // the only other copy, is removed.
    auto back = config::keyring_get(kTokenAccount);
    if (back && *back && **back == token) {
      ::unlink(gateway_token_file().c_str());  // a failure leaves an older file the entry outranks
      create_empty_marker();
      return {};
    }
  }
  // No Secret Service that keeps what it is given: the file holds it.
  ::unlink(gateway_token_file().c_str());
  ::unlink(gateway_token_marker().c_str());
  // The marker is gone by now, so a later keyring error will not be taken to mean that the token
  // is kept there.
  return write_token_file(token);
}

std::expected<std::string, std::string> load_gateway_token(GatewayState& state) {
  std::lock_guard lock(state.storage_lock());
  return load_locked(state);
}

std::expected<std::string, std::string> regenerate_gateway_token(GatewayState& state) {
  std::lock_guard lock(state.storage_lock());
  auto made = new_gateway_token();
  if (!made) return made;
  if (auto saved = save_gateway_token(*made); !saved) return std::unexpected(saved.error());
  state.set_token(*made);
  return made;
}

bool token_matches(std::string_view presented, std::string_view held) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> a{}, b{};
  crypto_hash_sha256(a.data(), reinterpret_cast<const unsigned char*>(presented.data()), presented.size());
  crypto_hash_sha256(b.data(), reinterpret_cast<const unsigned char*>(held.data()), held.size());
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace corvella::gateway
