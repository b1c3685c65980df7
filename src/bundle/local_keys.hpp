#pragma once
// The settings that belong to one PC and never travel in a bundle: an
// export leaves them out and an import never applies them. Pins travel on
// their own, as the bundle's `pinned` list.

#include <algorithm>
#include <array>
#include <string_view>

namespace corvella::bundle {

inline constexpr std::array<std::string_view, 20> BUNDLE_LOCAL_KEYS = {
    "pinnedServers",   "recentServers",    "defaultShell",    "useDaemon",        "gatewayEnabled",
    "gatewayPort",     "gatewayNoAsk",     "coordEnabled",    "coordApprove",     "coordAutoApprove",
    "allowAdminPanes", "autoResumeBypass", "phoneRemote",     "usageStats",       "contextMenuOffered",
    "snippetSeed",     "notifyDefaults",   "defaultsVersion", "assistantConfirm", "webhookUrl"};

inline bool is_bundle_local_key(std::string_view key) {
  return std::find(BUNDLE_LOCAL_KEYS.begin(), BUNDLE_LOCAL_KEYS.end(), key) != BUNDLE_LOCAL_KEYS.end();
}

}  // namespace corvella::bundle
