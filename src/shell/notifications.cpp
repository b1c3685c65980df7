/*
 * Answers the page's notification operations through one shared sender. Both permission operations
 * ask it the same question and differ only in the shape of the answer, a boolean or a word; notify
 * hands it a title and a body. The result comes in a callback, so each callback holds its own
 * share of the reply, which keeps the page's call open until then.
 */
#include "shell/notifications.hpp"

#include "commands/dispatcher.hpp"
#include "shell/desktop_notifier.hpp"

#include <fmt/format.h>

namespace corvella::shell {

namespace {

namespace bj = boost::json;

DesktopNotifier& notifier(const std::string& desktop_entry) {
  // One sender for the program's life; the first call names the entry.
  static DesktopNotifier instance("Corvella", desktop_entry);
  return instance;
}

std::string text_at(const bj::value& args, std::string_view key) {
  const auto* o = args.if_object();
  const bj::value* options = o ? o->if_contains("options") : nullptr;
  // When `options` is an object, the key is looked up there alone, without falling back to the top
  // level: {"title":"A","options":{"body":"b"}} yields an empty title.
  const auto* from = options && options->is_object() ? &options->get_object() : o;
  const bj::value* v = from ? from->if_contains(key) : nullptr;
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

}  // namespace

void notification_operation(std::string_view op, std::string_view cmd, const bj::value& args,
                            const std::string& desktop_entry, PageReplyPtr reply) {
  if (op == "is_permission_granted") {
    notifier(desktop_entry).available([reply](bool yes) { reply->answer(bj::value(yes)); });
  } else if (op == "request_permission") {
    notifier(desktop_entry).available([reply](bool yes) {
      reply->answer(bj::value(yes ? "granted" : "denied"));
    });
  } else if (op == "notify") {
    std::string title = text_at(args, "title");
    // A missing title, one that is not a string and an empty one all arrive here as empty text.
    if (title.empty()) {
      reply->answer(std::unexpected(fmt::format("invalid args `title` for command `{}`", cmd)));
      return;
    }
    notifier(desktop_entry).show(std::move(title), text_at(args, "body"), [reply](auto shown) {
      if (shown)
        reply->answer(bj::value(nullptr));
      else
        reply->answer(std::unexpected(std::move(shown.error())));
    });
  } else {
    reply->answer(std::unexpected(commands::not_available_text(cmd)));
  }
}

}  // namespace corvella::shell
