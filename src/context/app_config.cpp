#include "context/app_config.hpp"

#include <string_view>

namespace corvella::context {
namespace {

constexpr std::string_view kVersion = "2.40.3";

// "2.40.3" -> {2, 40, 3}; checked at compile time below, so a malformed
// version text never reaches a running program.
constexpr std::optional<SemanticVersion> parse_version(std::string_view text) {
  unsigned parts[3] = {};
  std::size_t part = 0;
  bool digit_seen = false;
  for (const char c : text) {
    if (c == '.') {
      if (!digit_seen || ++part == 3) return std::nullopt;
      digit_seen = false;
    } else if (c >= '0' && c <= '9') {
      if (digit_seen && parts[part] == 0) return std::nullopt;  // no leading zeros
      parts[part] = parts[part] * 10 + static_cast<unsigned>(c - '0');
      digit_seen = true;
    } else {
      return std::nullopt;
    }
  }
  if (part != 2 || !digit_seen) return std::nullopt;
  return SemanticVersion{parts[0], parts[1], parts[2]};
}

static_assert(parse_version(kVersion).has_value());

constexpr std::string_view kDevelopmentOrigin = "localhost:1420";

// Directives in name order. The page's bridge rides WebKit script message
// handlers, which no fetch directive governs, so connect-src needs no IPC
// origin.
//
// Styles: each HTML response adds a nonce to style-src, and a nonce makes
// the engine ignore that directive's 'unsafe-inline'. The page depends on
// inline styles it cannot nonce: the root element's style attribute, and the
// <style> elements the terminal library creates at run time (its viewport,
// scroll bars and renderers). style-src-elem and style-src-attr, which take
// precedence over style-src for exactly those, carry the 'unsafe-inline'
// that style-src means to grant. Scripts stay limited to 'self' and hashes.
CspPolicy policy(std::string_view connect_extra) {
  std::string connect = "'self'";
  connect += connect_extra;
  return {
      {"connect-src", connect},
      {"default-src", "'self'"},
      {"font-src", "'self' data:"},
      {"img-src", "'self' data: blob:"},
      {"script-src", "'self'"},
      {"style-src", "'self' 'unsafe-inline'"},
      {"style-src-attr", "'unsafe-inline'"},
      {"style-src-elem", "'self' 'unsafe-inline'"},
  };
}

WindowConfig main_window() {
  WindowConfig w;
  w.label = "main";
  w.page = "index.html";
  w.title = "Corvella";
  w.inner_size = {1200, 780};
  w.min_inner_size = {820, 520};
  w.background = {9, 11, 17, 255};  // #090B11, the page's first background
  return w;
}

}  // namespace

AppConfig app_config() {
  AppConfig config;
  config.package = {
      .product_name = "Corvella",
      .version = std::string(kVersion),
      .semver = *parse_version(kVersion),
      .identifier = "com.thalmere.corvella",
      .package_name = "corvella",
      .description = "Corvella: an SSH terminal with tabs, splits, SFTP and agent-aware notifications",
      .authors = {"Thalmere"},
  };
  config.windows = {main_window()};
  config.csp = policy("");
  config.development_csp =
      policy(" ws://" + std::string(kDevelopmentOrigin) + " http://" + std::string(kDevelopmentOrigin));
  config.development_url = "http://" + std::string(kDevelopmentOrigin) + "/";
  config.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png"};
  config.updater = {
      .endpoints = {"https://corvella.thalmere.com/api/update/{{target}}/{{arch}}/{{current_version}}",
                    "https://thalmere.com/uploads/corvella/latest.json"},
      .pubkey = CORVELLA_UPDATE_PUBKEY,
  };
  return config;
}

}  // namespace corvella::context
