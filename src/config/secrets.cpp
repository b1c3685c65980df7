/*
 * Checks account names and secrets before they go to the platform's secret store, and puts the
 * name of the failed operation in front of its errors. The keyring functions accept any account
 * that passes check_account. The functions that work by server id sit on top of them and first
 * refuse the reserved names, so a server id cannot reach the program's own credentials through
 * them.
 */
#include "config/secrets.hpp"

#include "common/unicode.hpp"
#include "platform/secret_store.hpp"

#include <fmt/format.h>

namespace corvella::config {

namespace {

// The limit counts bytes, not characters: a name of exactly kMaxAccountBytes passes, one byte more
// is refused.
std::expected<void, std::string> check_account(std::string_view account) {
  if (account.size() > kMaxAccountBytes)
    return std::unexpected(
        fmt::format("keyring: the account name is longer than {} bytes ({} bytes)", kMaxAccountBytes, account.size()));
  // The Secret Service keeps attributes as C strings: an account with a NUL
  // would silently name a shorter one.
  if (account.find('\0') != std::string_view::npos)
    return std::unexpected(std::string("keyring: the account name contains a NUL character"));
  return {};
}

// The account comes first, as in "gateway-token.Corvella".
std::string label_of(std::string_view account) { return fmt::format("{}.{}", account, kCredentialService); }

}  // namespace

std::expected<std::optional<std::string>, std::string> keyring_get(std::string_view account) {
  if (auto ok = check_account(account); !ok) return std::unexpected(ok.error());
  auto r = platform::secret_lookup(kCredentialService, account);
  if (!r) return std::unexpected("keyring get: " + r.error());
  // A missing credential skips the text check and is returned as none, which is not an error.
  if (*r && !common::is_valid_utf8(**r))
    return std::unexpected(std::string("keyring get: the stored secret is not UTF-8 text"));
  return r;
}

std::expected<void, std::string> keyring_set(std::string_view account, std::string_view secret) {
  if (auto ok = check_account(account); !ok) return std::unexpected(ok.error());
  // The limit is in UTF-16 units, so the UTF-8 size does not decide. A character outside the Basic
  // Multilingual Plane counts as two, and 1281 ASCII letters are refused with 2562 bytes reported.
  if (const auto units = common::utf16_length(secret); units > kMaxSecretUnits)
    return std::unexpected(fmt::format(
        "keyring set: the secret is too long: {} bytes as UTF-16, the limit is {} bytes", units * 2,
        kMaxSecretUnits * 2));
  auto r = platform::secret_store(kCredentialService, account, label_of(account), secret);
  if (!r) return std::unexpected("keyring set: " + r.error());
  return {};
}

std::expected<void, std::string> keyring_delete(std::string_view account) {
  if (auto ok = check_account(account); !ok) return std::unexpected(ok.error());
  auto r = platform::secret_clear(kCredentialService, account);
  if (!r) return std::unexpected("keyring delete: " + r.error());
  return {};
}

// The match is exact and case-sensitive: "peer-" and "peer-x" are reserved, "peer" and "Peer-x"
// are not.
bool is_reserved_account(std::string_view account) {
  return account == "gateway-token" || account.starts_with("peer-");
}

std::expected<void, std::string> check_server_id(std::string_view id) {
  if (is_reserved_account(id))
    return std::unexpected(fmt::format("the id `{}` is reserved for the program's own credentials", id));
  return {};
}

// Fetches the secret itself to learn whether it exists, so it can block like keyring_get. A failed
// lookup is an error, not false.
std::expected<bool, std::string> has_secret(std::string_view server_id) {
  if (auto ok = check_server_id(server_id); !ok) return std::unexpected(ok.error());
  auto r = keyring_get(server_id);
  if (!r) return std::unexpected(r.error());
  return r->has_value();
}

std::expected<void, std::string> set_secret(std::string_view server_id, std::string_view secret) {
  if (auto ok = check_server_id(server_id); !ok) return ok;
  return keyring_set(server_id, secret);
}

std::expected<void, std::string> copy_secret(std::string_view from_id, std::string_view to_id) {
  // Both ids are checked before the first keyring call, so a reserved target is refused without
  // reading the source.
  if (auto ok = check_server_id(from_id); !ok) return ok;
  if (auto ok = check_server_id(to_id); !ok) return ok;
  auto secret = keyring_get(from_id);
  if (!secret) return std::unexpected(secret.error());
  // With nothing to copy, a secret that `to_id` already has stays in place.
  if (!*secret) return {};
  return keyring_set(to_id, **secret);
}

}  // namespace corvella::config
