#include "peer/keys.hpp"

#include "common/atomic_file.hpp"
#include "common/base64.hpp"
#include "common/file_error.hpp"
#include "common/file_read.hpp"
#include "common/private_folder.hpp"
#include "common/random.hpp"
#include "config/secrets.hpp"
#include "config/store.hpp"

#include <sodium.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>

namespace corvella::peer {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kKeyType = "ssh-ed25519";
// A key file is about 400 bytes; anything far longer is not ours.
constexpr std::size_t kKeyFileLimit = 64 * 1024;

// A byte buffer that wipes itself, for everything that holds key material.
class SecretBytes {
 public:
  SecretBytes() = default;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes() { wipe(); }
  void wipe() {
    if (!bytes_.empty()) sodium_memzero(bytes_.data(), bytes_.size());
    bytes_.clear();
  }
  std::string& str() { return bytes_; }

 private:
  std::string bytes_;
};

void put_u32(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v >> 24));
  out.push_back(static_cast<char>(v >> 16));
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

void put_string(std::string& out, std::string_view s) {
  put_u32(out, static_cast<std::uint32_t>(s.size()));
  out.append(s);
}

std::string_view bytes_of(const unsigned char* p, std::size_t n) {
  return {reinterpret_cast<const char*>(p), n};
}

std::string account_of(std::string_view link_id) {
  return "peer-" + std::string(link_id);
}

std::expected<ssh::UniqueKey, std::string> parse_private(const std::string& text) {
  ssh_key key = nullptr;
  // No prompt callback: a key with a passphrase fails instead of asking.
  if (ssh_pki_import_privkey_base64(text.c_str(), nullptr, nullptr, nullptr, &key) != SSH_OK || !key)
    return std::unexpected(
        std::string("cannot decode the key (encrypted without a passphrase, or unknown format)"));
  return ssh::UniqueKey(key);
}

// A key file that a copy or a restore left open to other users is made
// owner-only before its key is used: whoever read it meanwhile had their
// chance, nobody gets another. The errno when the mode cannot be changed
// (another user's file, a read-only file system).
std::expected<void, int> make_owner_only(const common::RegularFile& file) {
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0) return std::unexpected(errno);
  if ((st.st_mode & 077) == 0) return {};
  if (::fchmod(file.fd(), 0600) != 0) return std::unexpected(errno);
  return {};
}

}  // namespace

std::expected<KeyPair, std::string> generate_ed25519_key() {
  if (sodium_init() < 0) return std::unexpected(std::string("key encode: libsodium did not start"));
  std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
  std::array<unsigned char, 4> check{};
  auto wipe = [&] {
    sodium_memzero(seed.data(), seed.size());
    sodium_memzero(sk.data(), sk.size());
    sodium_memzero(check.data(), check.size());
  };
  if (auto r = common::fill_random(seed); !r) return std::unexpected(r.error());
  if (auto r = common::fill_random(check); !r) {
    wipe();
    return std::unexpected(r.error());
  }
  crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());

  std::string public_blob;
  put_string(public_blob, kKeyType);
  put_string(public_blob, bytes_of(pk.data(), pk.size()));

  SecretBytes section;
  std::string& s = section.str();
  s.append(bytes_of(check.data(), check.size()));  // the same check word twice
  s.append(bytes_of(check.data(), check.size()));
  put_string(s, kKeyType);
  put_string(s, bytes_of(pk.data(), pk.size()));
  put_string(s, bytes_of(sk.data(), sk.size()));
  put_string(s, "");  // comment
  for (char pad = 1; s.size() % 8 != 0; ++pad) s.push_back(pad);
  wipe();

  SecretBytes blob;
  std::string& b = blob.str();
  b.append("openssh-key-v1", 15);  // with its terminating zero
  put_string(b, "none");           // cipher
  put_string(b, "none");           // KDF
  put_string(b, "");               // KDF options
  put_u32(b, 1);
  put_string(b, public_blob);
  put_string(b, s);
  section.wipe();

  SecretBytes body;
  base64::encode_append(body.str(), b);
  blob.wipe();
  KeyPair out;
  out.private_text = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
  for (std::size_t i = 0; i < body.str().size(); i += 70) {
    out.private_text.append(body.str(), i, 70);
    out.private_text += '\n';
  }
  out.private_text += "-----END OPENSSH PRIVATE KEY-----\n";
  out.public_line = std::string(kKeyType) + " " + base64::encode(public_blob);
  return out;
}

fs::path peer_key_path(std::string_view name) {
  return config::data_dir() / "peer-keys" / (std::string(name) + ".key");
}

std::expected<void, std::string> save_link_key(std::string_view link_id, std::string_view private_text) {
  // The keyring's failure is not shown: a PC without a Secret Service
  // keeps its links in the owner-only file instead.
  const std::string account = account_of(link_id);
  if (config::keyring_set(account, private_text)) {
    auto back = config::keyring_get(account);
    if (back && *back && **back == private_text) return {};
  }
  const fs::path path = peer_key_path(link_id);
  if (auto made = common::make_private_dirs(path.parent_path()); !made) return made;
  return common::write_atomic(path, private_text, 0600);
}

std::optional<std::string> load_link_key(std::string_view link_id) {
  // A keyring that cannot be asked counts as no entry: the file may hold the key.
  if (auto entry = config::keyring_get(account_of(link_id)); entry && *entry) return std::move(**entry);
  auto file = common::RegularFile::open(peer_key_path(link_id), common::Links::refuse);
  if (!file) return std::nullopt;
  // Used even when its mode cannot be narrowed: taken for a missing key it
  // would end the link, and an owed leave would be dropped with the key.
  (void)make_owner_only(*file);
  auto text = file->read_rest(0, kKeyFileLimit);
  if (!text) return std::nullopt;
  return std::move(*text);
}

void delete_link_key(std::string_view link_id) {
  // Nothing is left to do about a place that refuses: the link is gone
  // either way, and a missing entry or file is the usual case.
  (void)config::keyring_delete(account_of(link_id));
  std::error_code ec;
  fs::remove(peer_key_path(link_id), ec);
}

fs::path lan_host_key_path() {
  return config::data_dir() / "peer-lan.key";
}

std::expected<ssh::UniqueKey, std::string> load_lan_host_key() {
  const fs::path path = lan_host_key_path();
  // A link (to a dotfiles folder, a synced drive) is read through and never
  // written through nor replaced: the key behind it is the one every guest
  // pinned, and a new key in its place would change that print and lose
  // every link that runs over the LAN only. A link that gives no key is
  // refused and stays, for the day it leads to the key again.
  std::error_code ec;
  const bool linked = fs::is_symlink(path, ec);
  auto refused = [&](std::string_view cause) -> std::expected<ssh::UniqueKey, std::string> {
    return std::unexpected(common::file_error("read", path, cause));
  };
  if (auto file = common::RegularFile::open(path, common::Links::follow)) {
    // Refused rather than replaced, since a new key would cost every pinned
    // print: it serves again once its mode is put right.
    if (auto narrowed = make_owner_only(*file); !narrowed)
      return refused("open to other users, and its mode cannot be made owner-only: " +
                     common::os_error(narrowed.error()));
    auto text = file->read_rest(0, kKeyFileLimit);
    if (!text && linked) return refused(common::os_error(text.error()));
    if (text) {
      SecretBytes held;
      held.str() = std::move(*text);
      auto key = parse_private(held.str());
      if (key) return key;
      if (linked) return refused(key.error());
    }
  } else if (linked) {
    return refused(common::os_error(file.error()));
  }
  auto made = generate_ed25519_key();
  if (!made) return std::unexpected(made.error());
  SecretBytes held;
  held.str() = std::move(made->private_text);
  if (auto dirs = common::make_private_dirs(path.parent_path()); !dirs) return std::unexpected(dirs.error());
  if (auto wrote = common::write_atomic(path, held.str(), 0600); !wrote)
    return std::unexpected(wrote.error());
  return parse_private(held.str());
}

}  // namespace corvella::peer
