#pragma once
// The page's notification operations ("plugin:notification|<op>"):
// whether notifications can be shown (a notification server answers on the
// session bus) and showing one. The web view's own Notification API stays
// off, so that every notification passes the bridge's origin checks.

#include "shell/page_reply.hpp"

#include <boost/json/value.hpp>

#include <string>
#include <string_view>

namespace corvella::shell {

// Answers through `reply` from the notifier's thread; the GTK thread never
// waits for the server. `desktop_entry` names the program's desktop entry.
void notification_operation(std::string_view op, std::string_view cmd, const boost::json::value& args,
                            const std::string& desktop_entry, PageReplyPtr reply);

}  // namespace corvella::shell
