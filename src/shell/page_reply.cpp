/*
 * Carries one page call's answer to WebKit from whichever thread produced it. The constructor
 * takes a reference on the reply and on the context, the answered_ flag lets either answer() or
 * the destructor post a single send() to the GTK thread, and send() gives both references back.
 */
#include "shell/page_reply.hpp"

#include "commands/page_json.hpp"
#include "shell/gtk_thread.hpp"

#include <fmt/format.h>
#include <webkit2/webkit2.h>

namespace corvella::shell {
namespace {

// Sends the answer text and lets go of both references (GTK thread).
void send(WebKitScriptMessageReply* reply, JSCContext* context, const commands::PageJson& answer) {
  JSCValue* value = jsc_value_new_string(context, answer.text().c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(reply);
  g_object_unref(context);
}

}  // namespace

PageReply::PageReply(WebKitScriptMessageReply* reply, JSCContext* context, std::string cmd)
    : reply_(webkit_script_message_reply_ref(reply)),
      context_(JSC_CONTEXT(g_object_ref(context))),
      cmd_(std::move(cmd)) {}

PageReply::~PageReply() {
  if (!answered_.exchange(true)) {
    // The closure takes copies of the pointers and not `this`, because it may run after the holder
    // is gone.
    auto* reply = reply_;
    auto* context = context_;
    auto text = commands::PageJson::answer(std::unexpected(dropped_text(cmd_)));
    invoke_on_gtk([reply, context, text] { send(reply, context, text); });
  }
}

void PageReply::answer(commands::Result result) {
  // exchange tests and claims in one step; with a separate check, two threads could both send and
  // release the references twice.
  if (answered_.exchange(true)) return;
  auto* reply = reply_;
  auto* context = context_;
  auto text = commands::PageJson::answer(result);
  invoke_on_gtk([reply, context, text = std::move(text)] { send(reply, context, text); });
}

std::string PageReply::dropped_text(std::string_view cmd) {
  return fmt::format("Command {} was dropped without an answer", cmd);
}

}  // namespace corvella::shell
