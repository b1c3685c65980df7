#pragma once
// The desktop's credential store: the Secret Service over D-Bus (through
// libsecret), one item per service and account, the secret kept as bytes.
// There is no fallback: without a Secret Service every call fails.
//
// Calls block and may wait on an unlock prompt: never call them from the
// GTK main loop or while holding a lock others wait on. A service that has
// not answered within the wait (a bus that never speaks, a prompt nobody
// sees) fails the call with "the keyring did not answer within {} s"; until
// that call returns, later calls fail at once instead of waiting again.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace corvella::platform {

// Long enough for a person to answer an unlock prompt.
inline constexpr std::chrono::milliseconds kSecretServiceWait{60'000};

// How long each call waits from now on; tests shorten it.
void set_secret_service_wait(std::chrono::milliseconds wait);

// The secret of `account`, none when no item exists, or the service's error.
std::expected<std::optional<std::string>, std::string> secret_lookup(std::string_view service,
                                                                     std::string_view account);

// Stores `secret` under `account` (replacing an earlier item) with `label`
// as the item's name in keyring managers.
std::expected<void, std::string> secret_store(std::string_view service, std::string_view account,
                                              std::string_view label, std::string_view secret);

// Removes the item; success also when there was none.
std::expected<void, std::string> secret_clear(std::string_view service, std::string_view account);

}  // namespace corvella::platform
