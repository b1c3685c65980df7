/*
 * Ends the GTK main loop for a restart or an exit, and keeps what was asked in process-wide
 * atomics that can still be read once the windows are gone.
 */
#include "shell/restart.hpp"

#include "app/webview_failure.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <vector>

namespace corvella::shell {
namespace {
std::atomic<bool> g_restart{false};
std::atomic<int> g_exit_code{0};

void end_main_loop(Shell& shell) {
  // With no main window left to destroy, the loop is ended directly.
  if (Window* main = shell.find("main"))
    gtk_widget_destroy(GTK_WIDGET(main->gtk()));
  else
    gtk_main_quit();
}
}  // namespace

void request_restart(Shell& shell) {
  g_restart.store(true);
  end_main_loop(shell);
}

void request_exit(Shell& shell, int code) {
  g_exit_code.store(code);
  end_main_loop(shell);
}

int requested_exit_code() {
  return g_exit_code.load();
}

bool restart_requested() {
  return g_restart.load();
}

std::string exec_restart(const std::string& program, std::span<const std::string> argv) {
  auto args = app::restart_arguments(argv);
  // These pointers lead into the strings of `args`, which must stay unchanged until execv; the
  // list ends with the null that execv requires.
  std::vector<char*> raw;
  for (auto& a : args) raw.push_back(a.data());
  raw.push_back(nullptr);
  execv(program.c_str(), raw.data());
  return fmt::format("restart {}: {}", program, std::strerror(errno));
}

}  // namespace corvella::shell
