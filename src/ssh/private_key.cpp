#include "ssh/private_key.hpp"

#include "common/file_error.hpp"
#include "common/file_read.hpp"
#include "common/unicode.hpp"
#include "ssh/key_path.hpp"
#include "ssh/ppk.hpp"

#include <openssl/crypto.h>

namespace corvella::ssh {

namespace {

struct WipedText {
  std::string text;
  ~WipedText() {
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  }
};

}  // namespace

std::expected<UniqueKey, std::string> load_private_key(const std::filesystem::path& path,
                                                       const std::optional<std::string>& passphrase) {
  auto bytes = common::read_whole_file(path, kKeyFileMaxBytes);
  if (!bytes) return std::unexpected(common::os_error(bytes.error()));
  WipedText file{std::move(*bytes)};
  if (!common::is_valid_utf8(file.text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));

  WipedText openssh;
  const std::string* text = &file.text;
  const char* pass = passphrase ? passphrase->c_str() : nullptr;
  if (is_ppk(file.text)) {
    auto converted = ppk_to_openssh(file.text, passphrase);
    if (!converted) return std::unexpected(converted.error());
    openssh.text = std::move(*converted);
    text = &openssh.text;
    pass = nullptr;
  }

  ssh_key key = nullptr;
  // No prompt callback: an encrypted key without a passphrase fails here
  // instead of asking on a terminal.
  if (ssh_pki_import_privkey_base64(text->c_str(), pass, nullptr, nullptr, &key) != SSH_OK || !key)
    return std::unexpected(std::string(passphrase ? "cannot decode the key (wrong passphrase or unknown format)"
                                                  : "cannot decode the key (encrypted without a passphrase, or "
                                                    "unknown format)"));
  return UniqueKey(key);
}

}  // namespace corvella::ssh
