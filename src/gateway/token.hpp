#pragma once
// The gateway's access token: 64 lower-case hex digits of 32 random bytes,
// kept in the desktop's keyring (a marker file beside it says so) or, where
// no Secret Service answers, in a 0600 file in the program's 0700 data
// folder. The token is never printed, logged or put into an error text.
//
// Everything here blocks (files, the Secret Service): run it on a blocking
// worker thread.

#include "gateway/gateway_state.hpp"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace corvella::gateway {

inline constexpr std::string_view kTokenAccount = "gateway-token";

// $XDG_DATA_HOME/corvella, else ~/.local/share/corvella (home from the
// passwd entry).
std::filesystem::path local_data_dir();
std::filesystem::path gateway_token_file();    // "gateway.token"
std::filesystem::path gateway_token_marker();  // "gateway.token.keychain"

std::expected<std::string, std::string> new_gateway_token();
std::expected<void, std::string> save_gateway_token(const std::string& token);

// The held token, else the keyring's or the file's, else a new one saved.
// Loads and regenerations are serialized, so concurrent callers all end
// with the one token the state and the storage hold.
std::expected<std::string, std::string> load_gateway_token(GatewayState& state);

// A new token saved and held; on failure the old one stays.
std::expected<std::string, std::string> regenerate_gateway_token(GatewayState& state);

// Whether the presented token is the held one. Both are hashed and the
// digests compared in constant time, so neither the length nor a common
// prefix shows in the time taken.
bool token_matches(std::string_view presented, std::string_view held);

}  // namespace corvella::gateway
