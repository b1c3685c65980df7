#include "shell/setup.hpp"

#include "platform/desktop_entry.hpp"
#include "platform/program_path.hpp"
#include "shell/start_timing.hpp"

#include <gtk/gtk.h>

#include <string>

namespace corvella::shell {
namespace {

// Store read, operating-system text and usage statistics start.
void usage_statistics(SetupContext&) {}

// The managed state objects, each once under its own type, in this order:
// SessionManager, SftpManager, CoordState, GatewayState. Each subsystem adds
// its registration here as it lands; commands find them by type.
void managed_state(SetupContext&) {}

// The agent socket server, started once the states above are registered.
void agent_socket(SetupContext&) {}

// The peer state and its three background tasks.
void peers(SetupContext&) {}

// corvella:// links open this copy of the program. Rewritten on every
// start, so the links follow the program when it moves; a failure leaves
// the links as they were and start-up goes on.
void url_protocol(SetupContext& ctx) {
  auto program = platform::program_path();
  if (!program) return;
  (void)platform::install_url_handler(ctx.applications_dir, *program);
}

// A join link on the command line, kept for the page to take.
void join_link(SetupContext&) {}

// The assistant's state object.
void assistant_state(SetupContext&) {}

// The load guard of the main window's page.
void load_guard(SetupContext&) {}

// The main window's web-view process-failure and permission handlers.
void webview_handlers(SetupContext&) {}

void watchdog(SetupContext& ctx) {
  if (ctx.shell.find("main")) start_main_window_watchdog(ctx.shell, ctx.watchdog_delay);
}

// The daemon's autostart entry, brought in line with the settings.
void daemon_autostart(SetupContext&) {}

constexpr SetupStep kSteps[] = {
    {"usage-statistics", usage_statistics}, {"managed-state", managed_state},
    {"agent-socket", agent_socket},         {"peers", peers},
    {"url-protocol", url_protocol},         {"join-link", join_link},
    {"assistant-state", assistant_state},   {"load-guard", load_guard},
    {"webview-handlers", webview_handlers}, {"watchdog", watchdog},
    {"daemon-autostart", daemon_autostart},
};

}  // namespace

std::span<const SetupStep> setup_steps() {
  return kSteps;
}

void setup_app(SetupContext& ctx) {
  for (const auto& step : kSteps) {
    step.run(ctx);
    for (auto& [name, fill] : ctx.fills)
      if (name == step.name) fill(ctx);
    note_start_stage(std::string("setup ") + std::string(step.name));
  }
}

void start_main_window_watchdog(Shell& shell, std::chrono::milliseconds delay) {
  g_timeout_add(
      static_cast<guint>(delay.count()),
      [](gpointer data) -> gboolean {
        auto* shell = static_cast<Shell*>(data);
        // The window may be gone by now; then there is nothing to guard.
        if (Window* w = shell->find("main"); w && !gtk_widget_get_visible(GTK_WIDGET(w->gtk()))) {
          gtk_widget_show(GTK_WIDGET(w->gtk()));
          gtk_window_present(w->gtk());
        }
        return G_SOURCE_REMOVE;
      },
      &shell);
}

}  // namespace corvella::shell
