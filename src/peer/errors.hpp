#pragma once
// Failures of the links that the window may show travel as "peer.err.",
// a code and "|" before each argument; the window words them in its own
// language.

#include <initializer_list>
#include <string>
#include <string_view>

namespace corvella::peer {

std::string peer_err(std::string_view code, std::initializer_list<std::string_view> args = {});

// An agent reads a sentence, not a code: the two link-state codes become
// English; every other text passes unchanged.
std::string link_closed_text(std::string_view error);

// The same for an agent's ask for a helper on another PC: those two, and
// the codes that ask can meet, in the window's English with their
// arguments; any other text passes unchanged.
std::string agent_error_text(std::string_view error);

// The invite's answer when its new key's public half cannot be written.
std::string key_encode_error();

}  // namespace corvella::peer
