#pragma once
// Secrets in the desktop's credential store, one per account: a saved
// server's password or key passphrase (account = server id), a peer link's
// key ("peer-" + link id) and the local gateway's token ("gateway-token").
// Secrets never enter the store file and are never logged.
//
// Every call may block on the Secret Service (an unlock prompt): run them
// off the GTK main loop and never while holding STORE_LOCK.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace corvella::config {

inline constexpr std::string_view kCredentialService = "Corvella";
inline constexpr std::size_t kMaxAccountBytes = 513;
inline constexpr std::size_t kMaxSecretUnits = 1280;  // UTF-16 code units (2560 bytes)

// The secret, none when the account has no credential, or an error text
// beginning "keyring: " (account unusable) or "keyring get: ".
std::expected<std::optional<std::string>, std::string> keyring_get(std::string_view account);

// Stores the secret exactly as given; errors begin "keyring: " or "keyring set: "
// (a secret above 1280 UTF-16 code units among them).
std::expected<void, std::string> keyring_set(std::string_view account, std::string_view secret);

// Removes the credential; success also when there was none. Errors begin
// "keyring: " or "keyring delete: ".
std::expected<void, std::string> keyring_delete(std::string_view account);

// The program's own credentials ("gateway-token", "peer-..."), which no
// server id may name.
bool is_reserved_account(std::string_view account);

// Refuses a server id that names one of the program's own credentials.
std::expected<void, std::string> check_server_id(std::string_view id);

// The front-end's secret commands, by server id.
std::expected<bool, std::string> has_secret(std::string_view server_id);
std::expected<void, std::string> set_secret(std::string_view server_id, std::string_view secret);
// Copies the secret of `from_id` to `to_id` when there is one; nothing when there is none.
std::expected<void, std::string> copy_secret(std::string_view from_id, std::string_view to_id);

}  // namespace corvella::config
