/*
 * Tests a text by its length, then its first character, then every character, with plain ASCII
 * ranges so that the locale has no say.
 */
#include "agents/session_id.hpp"

namespace corvella::agents {

namespace {

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

bool is_valid_session_id(std::string_view id) {
  if (id.size() < 6 || id.size() > 128 || !is_ascii_alnum(id.front())) return false;
  for (char c : id)
    if (!is_ascii_alnum(c) && c != '-' && c != '.' && c != '_') return false;
  return true;
}

}  // namespace corvella::agents
