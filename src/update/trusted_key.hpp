#pragma once
// The public key updates must be signed with: a build setting
// (CORVELLA_UPDATE_PUBKEY, base64 of a minisign public key file), shared by
// the program and its root installer.

#include <string_view>

namespace corvella::update {

std::string_view trusted_key();

}  // namespace corvella::update
