#include "shell/webview_handlers.hpp"

#include "app/webview_failure.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>

namespace corvella::shell {
namespace {

WebviewHandlerDeps& deps() {
  static WebviewHandlerDeps d;
  return d;
}

std::atomic<bool> g_dialog_open{false};

void on_dialog_response(GtkDialog* dialog, gint response, gpointer) {
  gtk_widget_destroy(GTK_WIDGET(dialog));
  g_dialog_open.store(false);
  if (response != GTK_RESPONSE_ACCEPT) return;
  app::log_webview_event(deps().log_dir, "main", app::kRelaunchLogText);
  if (deps().relaunch) deps().relaunch();
}

// Not modal and not waited for: the rest of the program (the tray, the
// other windows) goes on while it shows.
void offer_relaunch(GtkWindow* parent) {
  if (g_dialog_open.exchange(true)) return;  // one dialog at a time
  auto texts = app::relaunch_texts(deps().ui_lang ? deps().ui_lang() : std::string());
  std::string message(texts.message);
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_WARNING,
                                             GTK_BUTTONS_NONE, "%s", message.c_str());
  std::string title(texts.title), relaunch(texts.relaunch), keep(texts.keep);
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), relaunch.c_str(), GTK_RESPONSE_ACCEPT);
  gtk_dialog_add_button(GTK_DIALOG(dialog), keep.c_str(), GTK_RESPONSE_REJECT);
  g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), nullptr);
  gtk_widget_show(dialog);
}

void on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* w = static_cast<Window*>(data);
  const int kind = static_cast<int>(reason);
  app::log_webview_event(deps().log_dir, w->label(), app::failure_log_text(kind));
  if (app::failure_class(kind) == app::FailureClass::Other) return;
  if (w->label() != "main") {
    webkit_web_view_reload(view);
    return;
  }
  offer_relaunch(w->gtk());
}

gboolean on_permission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
  auto* w = static_cast<Window*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  // A page may read the clipboard only while the view shows our own page;
  // nothing else a page asks for (notifications, devices, places) is ours
  // to give.
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request) &&
      w->shell()->options().origins.trusted(uri ? uri : ""))
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
  return TRUE;
}

}  // namespace

void set_webview_handler_deps(WebviewHandlerDeps d) {
  deps() = std::move(d);
}

void install_webview_handlers(Window& w) {
  g_signal_connect(w.view(), "web-process-terminated", G_CALLBACK(on_terminated), &w);
  g_signal_connect(w.view(), "permission-request", G_CALLBACK(on_permission), &w);
}

bool failure_dialog_open() {
  return g_dialog_open.load();
}

}  // namespace corvella::shell
