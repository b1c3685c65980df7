#pragma once
// The native file dialogs and the URL opener that pages may call
// ("plugin:dialog|open", "plugin:dialog|save", "plugin:opener|open_url",
// "plugin:opener|open_path").

#include "commands/registry.hpp"
#include "shell/page_reply.hpp"

#include <boost/json/value.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct _GtkWindow GtkWindow;

namespace corvella::shell {

// Opens an address of the kinds the window opens (link_schemes.hpp) with
// the desktop's handler; else "Not allowed to open url {url}".
commands::Result open_url(const boost::json::value& args);

// Opens a local file or folder, named by its absolute path, with the
// desktop's default program for it, as a double-click in a file manager does.
commands::Result open_path(const boost::json::value& args);

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;
};

// What a page asks of a file dialog, read from {options: {...}}.
struct DialogRequest {
  bool save = false;
  bool directory = false;
  bool multiple = false;
  std::string title;
  std::string default_path;
  std::vector<DialogFilter> filters;
};

DialogRequest read_dialog_request(std::string_view op, const boost::json::value& args);

// The folder a dialog opens in: that of `default_path` when it names one,
// else the documents folder, else the home folder, never the program's
// working folder.
std::string dialog_start_folder(const std::string& default_path);

// Reveals a file or folder, named by its absolute path, in the file manager:
// its folder opened with the desktop's default program.
commands::Result reveal_item(const boost::json::value& args);

// A question or notice: {title?, message, kind?, okButtonLabel?,
// cancelButtonLabel?, buttons?} where buttons is "Ok", "OkCancel" or "YesNo".
struct MessageRequest {
  std::string title;
  std::string message;
  std::string kind;  // "info", "warning" or "error"
  std::string ok_label;
  std::string cancel_label;  // empty: one button only
};

std::expected<MessageRequest, std::string> read_message_request(const boost::json::value& args);

// Shows the message without blocking the main loop and answers true for OK
// or Yes, false for Cancel, No or a closed dialog. A queued answer, when
// there is one, stands in for the user.
void message_dialog(GtkWindow* parent, std::expected<MessageRequest, std::string> request,
                    PageReplyPtr reply);

// Shows the dialog without blocking the main loop and answers the chosen
// path (a list with `multiple`), or null when it was cancelled. A queued
// answer, when there is one, stands in for the user.
void file_dialog(GtkWindow* parent, const DialogRequest& request, PageReplyPtr reply);

// Automation only: the next file dialog answers `answer` (a path, a list
// of paths or null) without showing itself.
void queue_dialog_answer(boost::json::value answer);

}  // namespace corvella::shell
