#pragma once
// A window's web view losing its web process, and the permissions its page
// asks for. A secondary window reloads by itself; the main window offers to
// relaunch the program in a dialog in the user's language. Clipboard reads
// of the program's own pages are allowed without a prompt; every other
// request is denied.

#include "shell/shell.hpp"

#include <filesystem>
#include <functional>
#include <string>

namespace corvella::shell {

struct WebviewHandlerDeps {
  std::filesystem::path log_dir;         // the data folder: webview-events.log
  std::function<std::string()> ui_lang;  // the native dialogs' language
  std::function<void()> relaunch;        // restarts the program
};

// Once, before the first window gets its handlers.
void set_webview_handler_deps(WebviewHandlerDeps deps);

// Connects both handlers to the window's web view (GTK thread).
void install_webview_handlers(Window& w);

// Whether the relaunch dialog is showing.
bool failure_dialog_open();

}  // namespace corvella::shell
