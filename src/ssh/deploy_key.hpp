#pragma once
// Installing a public key in a saved server's ~/.ssh/authorized_keys. The
// local file must hold one OpenSSH public key; the remote file is read whole
// and a key counts as present when its type and key data match a line's,
// whatever that line's options or comment.

#include "ssh/connection.hpp"
#include "ssh/dial.hpp"
#include "ssh/key_path.hpp"
#include "ssh/sftp_timed.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace corvella::ssh {

// authorized_keys files bigger than this are refused rather than half read.
inline constexpr std::size_t kAuthorizedKeysMaxBytes = 16u << 20;

struct PublicKeyLine {
  std::string type;
  std::string blob;  // the base64 key data as written
  std::string line;  // the whole trimmed line, as appended
};

// The type and key data of one OpenSSH public-key line (options before the
// type allowed, as authorized_keys has them); nothing for blank, comment
// and malformed lines.
std::optional<PublicKeyLine> read_public_key_line(std::string_view line);

// The public key of `key_path` as sign-in resolves key paths (".pub"
// appended unless it ends so): "read {path}: {err}", or "not a public key:
// {path}" unless the file is exactly one public-key line.
std::expected<PublicKeyLine, std::string> read_public_key_file(std::string_view key_path,
                                                               const KeyPathRoots& roots);

// What to append to an authorized_keys file holding `existing` (empty when
// there is none): nothing when a line has the same key, else the key line
// after a line feed when the last byte is not one.
std::optional<std::string> authorized_keys_addition(std::string_view existing, const PublicKeyLine& key);

// Appends `key` to the signed-in account's ~/.ssh/authorized_keys over
// SFTP unless a line already has it: "added" or "exists", or the first
// failure's text. A missing folder is made 0700 and a missing file 0600;
// existing ones only lose group and other write.
boost::asio::awaitable<std::expected<std::string, std::string>> install_authorized_key(
    const SharedConnection& connection, const PublicKeyLine& key, SftpJobLimits limits = {});

// "added" or "exists", or the first failure's text.
boost::asio::awaitable<std::expected<std::string, std::string>> deploy_public_key(std::string_view server_id,
                                                                                  std::string_view key_path,
                                                                                  const DialOptions& dial);

}  // namespace corvella::ssh
