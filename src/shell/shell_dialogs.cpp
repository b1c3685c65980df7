/*
 * Turns the JSON arguments of a page into desktop actions: links and paths go to the desktop's
 * default programs, and questions go to GTK file choosers and message boxes. A dialog takes two
 * steps: a reader builds a request struct from the arguments, then a second function shows the
 * widget and returns while the reply waits for the response signal. Both dialog functions first
 * look in one shared queue of prepared answers and build no widget when it holds one. The opening
 * functions answer at once, with null on success or an error text.
 */
#include "shell/shell_dialogs.hpp"

#include "shell/link_schemes.hpp"

#include "platform/home.hpp"
#include "platform/shell_open.hpp"
#include "platform/user_dirs.hpp"

#include <fmt/format.h>
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>

namespace corvella::shell {
namespace {

namespace bj = boost::json;

// Guards queued_answers, which queue_dialog_answer fills and both dialog functions draw from.
std::mutex queued_mu;
std::deque<bj::value> queued_answers;

// Takes the oldest answer first, so A then B serve the next two dialogs in that order, whichever
// kind they are. Nullopt means nothing was queued; a queued JSON null is an answer like any other.
std::optional<bj::value> take_queued_answer() {
  std::lock_guard lock(queued_mu);
  if (queued_answers.empty()) return std::nullopt;
  bj::value answer = std::move(queued_answers.front());
  queued_answers.pop_front();
  return answer;
}

// Accepts both {options: {...}} and the bare fields. The result is null when args is no object or
// when options is there but is none; otherwise it points into args and lives no longer than args
// does.
const bj::object* options_of(const bj::value& args) {
  const auto* o = args.if_object();
  const auto* options = o ? o->if_contains("options") : nullptr;
  return options ? options->if_object() : o;
}

// A missing key and a value of another type both become the empty text, which callers read as "not
// given".
std::string text_of(const bj::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

// Only a JSON true counts: 1 or "true" leaves the flag off.
bool flag_of(const bj::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v && v->is_bool() && v->get_bool();
}

// Takes over the error and frees it, so the message is copied first and err must not be used
// afterwards.
std::string take_error(GError* err) {
  std::string msg = err && err->message ? err->message : "unknown error";
  if (err) g_error_free(err);
  return msg;
}

// What on_response needs once file_dialog has returned. It holds the one reference to the native
// dialog, and on_response releases both.
struct PendingDialog {
  GtkFileChooserNative* dialog;
  bool multiple;
  PageReplyPtr reply;
};

// Gives a path or null for a single choice, and an array for `multiple`, even when one file was
// chosen. GTK hands over the strings and the list, so each name is freed after it is copied and
// the list nodes are freed last.
bj::value chosen_paths(GtkFileChooser* chooser, bool multiple) {
  if (!multiple) {
    gchar* path = gtk_file_chooser_get_filename(chooser);
    if (!path) return nullptr;
    bj::value out(path);
    g_free(path);
    return out;
  }
  bj::array out;
  GSList* names = gtk_file_chooser_get_filenames(chooser);
  for (GSList* n = names; n; n = n->next) {
    out.emplace_back(static_cast<const char*>(n->data));
    g_free(n->data);
  }
  g_slist_free(names);
  return out;
}

// Any response but ACCEPT leaves the answer null, which tells the page of a cancelled dialog. The
// dialog is released through pending, so pending is deleted last.
void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<PendingDialog*>(data);
  bj::value answer = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) answer = chosen_paths(GTK_FILE_CHOOSER(dialog), pending->multiple);
  pending->reply->answer(std::move(answer));
  g_object_unref(pending->dialog);
  delete pending;
}

}  // namespace

commands::Result open_url(const bj::value& args) {
  const auto* o = args.if_object();
  const auto* v = o ? o->if_contains("url") : nullptr;
  if (!v || !v->is_string())
    return std::unexpected(std::string("invalid args `url` for command `plugin:opener|open_url`"));
  std::string url(v->get_string());
  if (!link_allowed(url)) return std::unexpected(fmt::format("Not allowed to open url {}", url));
  // The scheme as handlers are registered for it ("HTTPS:" is "https:").
  std::transform(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(url.find(':')), url.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  GError* err = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) return std::unexpected(take_error(err));
  return bj::value(nullptr);
}

commands::Result open_path(const bj::value& args) {
  const auto* o = args.if_object();
  const auto* v = o ? o->if_contains("path") : nullptr;
  // A relative path is refused, because it would be resolved against the program's working folder,
  // which the page does not know.
  if (!v || !v->is_string() || !std::filesystem::path(std::string(v->get_string())).is_absolute())
    return std::unexpected(std::string("invalid args `path` for command `plugin:opener|open_path`"));
  if (auto opened = platform::open_with_default(std::string(v->get_string())); !opened)
    return std::unexpected(opened.error());
  return bj::value(nullptr);
}

// Fails on nothing: fields that are missing or of the wrong type keep their defaults.
DialogRequest read_dialog_request(std::string_view op, const bj::value& args) {
  DialogRequest request;
  request.save = op == "save";
  const auto* o = options_of(args);
  if (!o) return request;
  request.title = text_of(*o, "title");
  request.default_path = text_of(*o, "defaultPath");
  // A save dialog names one new file, so directory and multiple are dropped for it even when the
  // page sets them.
  request.directory = !request.save && flag_of(*o, "directory");
  request.multiple = !request.save && flag_of(*o, "multiple");
  if (const auto* filters = o->if_contains("filters"); filters && filters->is_array()) {
    for (const auto& f : filters->get_array()) {
      const auto* fo = f.if_object();
      if (!fo) continue;
      DialogFilter filter{text_of(*fo, "name"), {}};
      if (const auto* ext = fo->if_contains("extensions"); ext && ext->is_array())
        for (const auto& e : ext->get_array())
          if (e.is_string() && !e.get_string().empty()) filter.extensions.emplace_back(e.get_string());
      // A filter without a usable extension would match no file, so it is left out. Extensions
      // ["png", ""] keep just "png".
      if (!filter.extensions.empty()) request.filters.push_back(std::move(filter));
    }
  }
  return request;
}

// The last part of an absolute path is taken as the file name: "/srv/data/a.csv" gives
// "/srv/data", and "/srv/data" gives "/srv".
std::string dialog_start_folder(const std::string& default_path) {
  const std::filesystem::path path(default_path);
  // A bare file name proposes a name, not a folder: relative to the working
  // folder it would land wherever the program was started from.
  if (path.is_absolute() && path.has_parent_path()) return path.parent_path().string();
  // With an error code the folder test does not throw; a documents folder that cannot be read
  // falls through to the home folder.
  std::error_code ec;
  if (auto documents = platform::user_dir("DOCUMENTS");
      documents && std::filesystem::is_directory(*documents, ec))
    return documents->string();
  return platform::home_dir().string();
}

commands::Result reveal_item(const bj::value& args) {
  const auto* o = args.if_object();
  const auto* v = o ? o->if_contains("path") : nullptr;
  if (!v || !v->is_string() || !std::filesystem::path(std::string(v->get_string())).is_absolute())
    return std::unexpected(std::string("invalid args `path` for command `plugin:opener|reveal_item_in_dir`"));
  const std::filesystem::path item(std::string(v->get_string()));
  std::error_code ec;
  // Only the parent folder is opened below, which would succeed for a missing item too, so the
  // item is looked for first.
  if (!std::filesystem::exists(item, ec))
    return std::unexpected(fmt::format("{} does not exist", item.string()));
  if (auto opened = platform::open_with_default(item.parent_path().string()); !opened)
    return std::unexpected(opened.error());
  return bj::value(nullptr);
}

std::expected<MessageRequest, std::string> read_message_request(const bj::value& args) {
  const auto* o = options_of(args);
  if (!o || !o->if_contains("message") || !o->at("message").is_string())
    return std::unexpected(std::string("invalid args `message` for command `plugin:dialog|message`"));
  MessageRequest request{text_of(*o, "title"), text_of(*o, "message"), text_of(*o, "kind"),
                         text_of(*o, "okButtonLabel"), text_of(*o, "cancelButtonLabel")};
  const std::string buttons = text_of(*o, "buttons");
  // A label from the page wins over the one that `buttons` implies. "YesNo" alone gives Yes and
  // No; without `buttons` there is OK and no second button, unless the page names a cancel label.
  if (request.ok_label.empty()) request.ok_label = buttons == "YesNo" ? "Yes" : "OK";
  if (request.cancel_label.empty() && (buttons == "OkCancel" || buttons == "YesNo"))
    request.cancel_label = buttons == "YesNo" ? "No" : "Cancel";
  return request;
}

void message_dialog(GtkWindow* parent, std::expected<MessageRequest, std::string> request,
                    PageReplyPtr reply) {
  // Checked before the queue, so a malformed request does not use up a prepared answer.
  if (!request) {
    reply->answer(std::unexpected(request.error()));
    return;
  }
  if (auto queued = take_queued_answer()) {
    reply->answer(std::move(*queued));
    return;
  }
  // Any other kind, "info" included, is decided by the buttons: two make it a question, one a
  // notice.
  const GtkMessageType type = request->kind == "error"        ? GTK_MESSAGE_ERROR
                              : request->kind == "warning"    ? GTK_MESSAGE_WARNING
                              : request->cancel_label.empty() ? GTK_MESSAGE_INFO
                                                              : GTK_MESSAGE_QUESTION;
  // The message goes through "%s" so that a percent sign in it is not read as a format.
  GtkWidget* dialog = gtk_message_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
      GTK_BUTTONS_NONE, "%s", request->message.c_str());
  if (!request->title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), request->title.c_str());
  if (!request->cancel_label.empty())
    gtk_dialog_add_button(GTK_DIALOG(dialog), request->cancel_label.c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), request->ok_label.c_str(), GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  // Held by the dialog: one that goes without an answer (its window closed
  // under it) drops the reply, which then answers an error.
  g_object_set_data_full(G_OBJECT(dialog), "corvella-reply", new PageReplyPtr(std::move(reply)),
                         [](gpointer p) { delete static_cast<PageReplyPtr*>(p); });
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer) {
                     auto* r = static_cast<PageReplyPtr*>(g_object_get_data(G_OBJECT(d), "corvella-reply"));
                     (*r)->answer(bj::value(response == GTK_RESPONSE_OK));
                     // Comes after the answer, because destroying the dialog can free the reply
                     // that r points to.
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   nullptr);
  gtk_widget_show(dialog);
}

void queue_dialog_answer(bj::value answer) {
  std::lock_guard lock(queued_mu);
  queued_answers.push_back(std::move(answer));
}

void file_dialog(GtkWindow* parent, const DialogRequest& request, PageReplyPtr reply) {
  if (auto queued = take_queued_answer()) {
    reply->answer(std::move(*queued));
    return;
  }
  const GtkFileChooserAction action = request.save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                          : GTK_FILE_CHOOSER_ACTION_OPEN;
  // Null for the title and the button labels lets GTK use its own texts.
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      request.title.empty() ? nullptr : request.title.c_str(), parent, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, request.multiple);
  if (request.save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_current_folder(chooser, dialog_start_folder(request.default_path).c_str());
  // For "/srv/out/report.csv" the dialog opens in "/srv/out" and proposes "report.csv".
  if (request.save && !request.default_path.empty())
    gtk_file_chooser_set_current_name(chooser,
                                      std::filesystem::path(request.default_path).filename().c_str());
  for (const auto& f : request.filters) {
    // The chooser takes over the new filter, so it is not released here. An extension "png"
    // becomes the pattern "*.png".
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
  auto* pending = new PendingDialog{dialog, request.multiple, std::move(reply)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace corvella::shell
