/*
 * Scans a page from left to right for script elements, and turns a script's bytes into a CSP hash
 * source. The scan jumps over comments, reads each script start tag to learn where the body begins
 * and whether it has a src, then finds the end tag and goes on after it. The views it returns
 * point into the caller's page, which must outlive them.
 */
#include "inline_scripts.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace corvella::embed {
namespace {

char lower(char c) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// `word` must be lower case, since only the text is lowered. `at` must not exceed the text's size,
// or the unsigned subtraction would wrap round.
bool starts_with_ci(std::string_view text, std::size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (lower(text[at + i]) != word[i]) return false;
  }
  return true;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// A tag name ends at white space, "/" or ">" ("<scripts>" is not a script).
bool tag_name_ends(std::string_view text, std::size_t at) {
  return at >= text.size() || is_space(text[at]) || text[at] == '/' || text[at] == '>';
}

std::size_t find_ci(std::string_view text, std::string_view word, std::size_t from) {
  for (std::size_t at = from; at < text.size(); ++at) {
    if (starts_with_ci(text, at, word)) return at;
  }
  return std::string_view::npos;
}

struct StartTag {
  std::size_t end;  // just past ">", or text.size() when unterminated
  bool has_src;
};

// Reads the attributes of a start tag beginning at `at` (just past the tag
// name); quoted values may hold ">".
StartTag read_start_tag(std::string_view text, std::size_t at) {
  bool has_src = false;
  while (at < text.size()) {
    const char c = text[at];
    if (c == '>') return {at + 1, has_src};
    if (is_space(c) || c == '/') {
      ++at;
      continue;
    }
    const std::size_t name_start = at;
    while (at < text.size() && !is_space(text[at]) && text[at] != '=' && text[at] != '>' && text[at] != '/') {
      ++at;
    }
    // The length test keeps "srcset" from counting as "src"; "data-src" is read as one name from
    // its first letter.
    if (at - name_start == 3 && starts_with_ci(text, name_start, "src")) has_src = true;
    while (at < text.size() && is_space(text[at])) ++at;
    // An attribute without a value, such as "async", ends here, and the outer loop takes the next
    // character as a new attribute or the tag's end.
    if (at >= text.size() || text[at] != '=') continue;
    ++at;
    while (at < text.size() && is_space(text[at])) ++at;
    if (at < text.size() && (text[at] == '"' || text[at] == '\'')) {
      // The value closes only at the same kind of quote that opened it; without one, the tag runs
      // to the end of the text.
      const auto close = text.find(text[at], at + 1);
      at = close == std::string_view::npos ? text.size() : close + 1;
    } else {
      while (at < text.size() && !is_space(text[at]) && text[at] != '>') ++at;
    }
  }
  return {text.size(), has_src};
}

// The end tag "</script" followed by white space, "/" or ">".
std::size_t find_script_end(std::string_view text, std::size_t from) {
  // A near match such as "</scripts>" is passed over and the search resumes one character later.
  for (auto at = find_ci(text, "</script", from); at != std::string_view::npos;
       at = find_ci(text, "</script", at + 1)) {
    if (tag_name_ends(text, at + 8)) return at;
  }
  return text.size();
}

}  // namespace

std::vector<std::string_view> inline_scripts(std::string_view html) {
  std::vector<std::string_view> scripts;
  std::size_t at = 0;
  while ((at = html.find('<', at)) != std::string_view::npos) {
    if (html.substr(at, 4) == "<!--") {
      const auto close = html.find("-->", at + 4);
      if (close == std::string_view::npos) break;
      at = close + 3;
      continue;
    }
    if (!starts_with_ci(html, at, "<script") || !tag_name_ends(html, at + 7)) {
      ++at;
      continue;
    }
    const auto tag = read_start_tag(html, at + 7);
    const auto end = find_script_end(html, tag.end);
    if (!tag.has_src && tag.end <= html.size()) scripts.push_back(html.substr(tag.end, end - tag.end));
    at = end;
    // Steps over the 8 characters of "</script"; the search for the next "<" passes the rest of
    // the end tag.
    if (at < html.size()) at += 8;
  }
  return scripts;
}

std::string csp_hash_source(std::string_view script) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(script.data()), script.size());
  // The encoded length includes the closing NUL: a 32-byte digest takes 44 characters plus one,
  // and the string built below stops at that NUL.
  std::array<char, sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)> b64{};
  sodium_bin2base64(b64.data(), b64.size(), digest.data(), digest.size(), sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64.data()) + "'";
}

}  // namespace corvella::embed
