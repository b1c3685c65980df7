/*
 * Creates the shared texts that records point at and gives agent kinds their names.
 */
#include "usage/record.hpp"

namespace corvella::usage {

SharedText make_text(std::string_view s) {
  return std::make_shared<const std::string>(s);
}

std::string_view agent_name(std::uint8_t kind) {
  switch (kind) {
    case kClaude:
      return "claude";
    case kCodex:
      return "codex";
    case kGemini:
      return "gemini";
    case kOpencode:
      return "opencode";
    default:
      return "";
  }
}

SharedText intern(SharedText& slot, std::string_view text) {
  // The slot remembers one text only, so the sequence A, B, A allocates three times.
  if (!slot || *slot != text) slot = make_text(text);
  return slot;
}

}  // namespace corvella::usage
