#include "shell/program/run_app.hpp"

#include "commands/dispatcher.hpp"
#include "context/app_context.hpp"
#include "context/default_icon.hpp"
#include "platform/desktop_entry.hpp"
#include "platform/runtime_dir.hpp"
#include "shell/desktop_appearance.hpp"
#include "shell/program/app_link.hpp"
#include "shell/program/context_on_stack.hpp"
#include "shell/program/subsystems.hpp"
#include "shell/setup.hpp"
#include "shell/shell.hpp"
#include "shell/single_instance.hpp"
#include "shell/test_channel.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace corvella::shell {
namespace {

bool has_flag(const std::vector<std::string>& args, std::string_view flag) {
  return std::find(args.begin() + (args.empty() ? 0 : 1), args.end(), flag) != args.end();
}

std::string current_folder() {
  std::error_code ec;
  auto p = std::filesystem::current_path(ec);
  return ec ? std::string() : p.string();
}

// A later start's arguments, in the running copy (GTK thread).
void on_second_instance(Shell& shell, const Handover& h) {
  // A join link among the arguments goes to the peer links first; that
  // subsystem fills this step when it lands.
  if (auto payload = app_link::open_cwd_payload(h.argv)) shell.events().emit_to("main", "open-cwd", *payload);
  // Starting the program again is asking for its window: one hidden to the
  // tray comes back too.
  if (Window* w = shell.find("main")) {
    gtk_window_deiconify(w->gtk());
    gtk_widget_show(GTK_WIDGET(w->gtk()));
    gtk_window_present(w->gtk());
  }
}

// WebDriver drives the main window's web view: it gets the program's
// identity and that view as its browsing context.
void allow_automation(Shell& shell, const context::PackageInfo& package) {
  webkit_web_context_set_automation_allowed(shell.web_context(), TRUE);
  static const context::PackageInfo* info_source = &package;
  g_signal_connect(
      shell.web_context(), "automation-started",
      G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, info_source->product_name.c_str());
        webkit_application_info_set_version(info, info_source->semver.major, info_source->semver.minor,
                                            info_source->semver.patch);
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view",
                         G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                           Window* w = static_cast<Shell*>(data)->find("main");
                           return w ? w->view() : nullptr;
                         }),
                         data);
      }),
      &shell);
}

ServedAsset to_served(context::AssetResponse r) {
  ServedAsset a{std::move(r.body), std::string(r.content_type), {}};
  if (!r.content_security_policy.empty())
    a.headers.emplace_back("Content-Security-Policy", std::move(r.content_security_policy));
  return a;
}

}  // namespace

int run_app(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  app_link::keep_initial_launch(args);
  bool multi = has_flag(args, "--multi");
  bool automation = has_flag(args, "--automation");
  bool bench = has_flag(args, "--bench");

  // Before any window: a later start hands its arguments over and ends.
  platform::UniqueFd instance_listener;
  if (!multi) {
    auto socket = platform::socket_path(kInstanceSocket);
    auto claim = socket ? claim_or_hand_over(*socket, {args, current_folder()})
                        : std::expected<std::variant<FirstInstance, HandedOver>, std::string>(
                              std::unexpected(socket.error()));
    if (claim && std::holds_alternative<HandedOver>(*claim)) return 0;
    if (claim) {
      instance_listener = std::move(std::get<FirstInstance>(*claim).listener);
    } else {
      // Running alone is better than not running: later starts will then
      // open copies of their own.
      std::fprintf(stderr, "corvella: single instance unavailable: %s\n", claim.error().c_str());
    }
  }

  gtk_init(&argc, &argv);
  auto ctx = build_context_on_own_stack();
  if (!ctx) {
    std::fprintf(stderr, "corvella: %s\n", ctx.error().c_str());
    return 101;
  }
  const context::AppConfig& config = ctx->config;

  ShellOptions options;
  options.version = config.package.version;
  options.assets = [&ctx](std::string_view path) -> std::optional<ServedAsset> {
    auto r = context::serve_asset(ctx->assets, ctx->config.csp, path);
    if (!r) return std::nullopt;
    return to_served(std::move(*r));
  };
  options.allowed = [](std::string_view label, std::string_view cmd) { return context::allowed(label, cmd); };
  std::string entry(kAppEntry);
#ifdef CORVELLA_DEV_BUILD
  // Development builds may take the page from the dev server instead.
  if (const char* dev = std::getenv("CORVELLA_DEV_URL"); dev && *dev) {
    entry = dev;
    options.origins.trust(entry);
  }
#endif
  options.automation = automation;
  options.test_channel = automation || bench;
  options.icon_rgba = context::default_window_icon();
  options.icon_size = context::kDefaultIconSize;
  options.data_dir = (std::filesystem::path(g_get_user_data_dir()) / config.package.identifier).string();
  options.cache_dir = (std::filesystem::path(g_get_user_cache_dir()) / config.package.identifier).string();

  commands::Registry registry;
  commands::ManagedState state;
  boost::asio::thread_pool workers;
  commands::Dispatcher dispatcher(registry, state, workers.get_executor());
  options.route_command = [&dispatcher](std::string cmd, boost::json::value args, std::string label,
                                        PageReplyPtr reply) {
    commands::Reply answer([reply](commands::Result r) { reply->answer(std::move(r)); });
    if (!dispatcher.dispatch(cmd, std::move(args), std::move(label), answer))
      answer(std::unexpected(commands::not_found_text(cmd)));
  };

  Shell shell(std::move(options));
  // The pages' "prefers-color-scheme" follows the desktop's preference.
  auto appearance = follow_desktop_color_scheme();
  // Subsystems reach the pages through the event sink, found by type.
  state.add<commands::EventSink>(
      std::shared_ptr<commands::EventSink>(&shell.events(), [](commands::EventSink*) {}));
  if (automation) allow_automation(shell, config.package);
  if (automation || bench) install_test_channel(shell, app_link::window_ready);
  shell.on_main_destroyed = [] { gtk_main_quit(); };

  const auto& main_config = config.main_window();
  WindowSpec window_spec;
  window_spec.label = main_config.label;
  window_spec.url = entry;
  window_spec.title = main_config.title;
  window_spec.width = main_config.inner_size.width;
  window_spec.height = main_config.inner_size.height;
  window_spec.min_width = main_config.min_inner_size.width;
  window_spec.min_height = main_config.min_inner_size.height;
  window_spec.visible = main_config.visible;
  window_spec.decorations = main_config.decorations;
  shell.create_window(window_spec);

  SetupContext setup{shell, state, args, platform::user_applications_dir()};
  // Under WebDriver only the page shows its window: the watchdog waits
  // longer than any test waits for the window, so it cannot pass for the page.
  if (automation) setup.watchdog_delay = std::chrono::minutes(10);
  wire_subsystems({registry, shell.events(), workers.get_executor()}, setup);
  setup_app(setup);

  std::optional<InstanceServer> instances;
  if (instance_listener)
    instances.emplace(std::move(instance_listener), [&shell](Handover h) { on_second_instance(shell, h); });

  gtk_main();
  instances.reset();
  // Task commands still running finish on their own; nothing waits for
  // their answers any more.
  workers.stop();
  workers.join();
  return 0;
}

}  // namespace corvella::shell
