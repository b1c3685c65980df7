#include "shell/program/run_app.hpp"

#include "app/ready_windows.hpp"
#include "commands/dispatcher.hpp"
#include "config/settings_commands.hpp"
#include "config/store.hpp"
#include "context/app_context.hpp"
#include "context/default_icon.hpp"
#include "peer/owed_work.hpp"
#include "peer/peer.hpp"
#include "platform/descriptor_limit.hpp"
#include "platform/desktop_entry.hpp"
#include "platform/home.hpp"
#include "platform/program_path.hpp"
#include "platform/runtime_dir.hpp"
#include "shell/desktop_appearance.hpp"
#include "shell/desktop_bridges.hpp"
#include "shell/load_guard.hpp"
#include "shell/page_bytes.hpp"
#include "shell/program/app_link.hpp"
#include "shell/program/context_on_stack.hpp"
#include "shell/program/program_telemetry.hpp"
#include "shell/program/program_updater.hpp"
#include "shell/program/subsystems.hpp"
#include "shell/program/window_commands.hpp"
#include "shell/restart.hpp"
#include "shell/setup.hpp"
#include "shell/shell.hpp"
#include "shell/single_instance.hpp"
#include "shell/start_timing.hpp"
#include "shell/teardown.hpp"
#include "shell/test_channel.hpp"
#include "shell/webview_handlers.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>
#include <boost/asio/thread_pool.hpp>
#include <boost/json/object.hpp>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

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
  // A join link among the arguments reaches the page before the folder
  // to open does.
  peer::handle_join_deep_link(h.argv, [&shell](const std::string& code) {
    shell.events().emit("peer-deep-link", boost::json::value(boost::json::object{{"code", code}}));
  });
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

// The command table, the managed state and the dispatcher over both.
struct CommandSide {
  explicit CommandSide(boost::asio::any_io_executor workers)
      : dispatcher(registry, state, std::move(workers)) {}
  commands::Registry registry;
  commands::ManagedState state;
  commands::Dispatcher dispatcher;
};

// Server work that ended links still owe waits ten minutes between tries.
// Under WebDriver a test that brings its server back names a shorter wait in
// CORVELLA_TEST_OWED_PASS_SECONDS rather than waiting the ten minutes out.
std::chrono::seconds owed_pass_every(bool automation) {
  const char* text = automation ? std::getenv("CORVELLA_TEST_OWED_PASS_SECONDS") : nullptr;
  if (!text || !*text) return peer::kOwedPassEvery;
  const std::string_view digits(text);
  unsigned seconds = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
  if (ec != std::errc() || end != digits.data() + digits.size() || seconds == 0) return peer::kOwedPassEvery;
  return std::chrono::seconds(seconds);
}

ServedAsset to_served(context::AssetResponse r) {
  ServedAsset a{std::move(r.body), std::string(r.content_type), {}};
  if (!r.content_security_policy.empty())
    a.headers.emplace_back("Content-Security-Policy", std::move(r.content_security_policy));
  return a;
}

}  // namespace

int run_app(int argc, char** argv) {
  // Before any thread, socket or window takes a descriptor.
  platform::raise_descriptor_limit();
  std::vector<std::string> args(argv, argv + argc);
  app_link::keep_initial_launch(args);
  bool multi = has_flag(args, "--multi");
  bool automation = has_flag(args, "--automation");
  bool bench = has_flag(args, "--bench");
  if (bench) enable_start_timing();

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
  note_start_stage("gtk-init");
  auto ctx = build_context_on_own_stack();
  if (!ctx) {
    std::fprintf(stderr, "corvella: %s\n", ctx.error().c_str());
    return 101;
  }
  note_start_stage("config");
  const context::AppConfig& config = ctx->config;

  ShellOptions options;
  options.version = config.package.version;
  options.desktop_entry = config.package.identifier;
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
  options.entry_url = entry;
  options.automation = automation;
  options.test_channel = automation || bench;
  options.icon_rgba = context::default_window_icon();
  options.icon_size = context::kDefaultIconSize;
  options.data_dir = (std::filesystem::path(g_get_user_data_dir()) / config.package.identifier).string();
  options.cache_dir = (std::filesystem::path(g_get_user_cache_dir()) / config.package.identifier).string();
  // Beside the program in the build tree and in an installed copy alike.
  if (auto program = platform::program_path()) {
    const auto dir = program->parent_path() / kPageExtensionFolder;
    std::error_code ec;
    if (std::filesystem::is_regular_file(dir / kPageExtensionFile, ec))
      options.page_extension_dir = dir.string();
  }

  // The pool comes first so that it goes last: everything declared after
  // it, whatever still holds its sockets, timers and strands, is freed
  // while the pool object still exists (see the teardown below).
  boost::asio::thread_pool workers;
  Teardown teardown;
  // The last holders of the subsystems: the command handlers' closures and
  // the managed state. The teardown frees them after the pool has joined.
  auto held = std::make_unique<CommandSide>(workers.get_executor());
  commands::Registry& registry = held->registry;
  commands::ManagedState& state = held->state;
  commands::Dispatcher& dispatcher = held->dispatcher;
  auto updater = make_program_updater(config.package.version, automation);
  options.updater = updater_operations(updater, workers.get_executor());
  options.name = config.package.product_name;
  options.identifier = config.package.identifier;
  if (!program_updates_by_hand()) options.bundle_type = "deb";
  options.route_command = [&dispatcher](std::string cmd, boost::json::value args, std::string label,
                                        PageReplyPtr reply) {
    commands::Reply answer([reply](commands::Result r) { reply->answer(std::move(r)); });
    if (!dispatcher.dispatch(cmd, std::move(args), std::move(label), answer))
      answer(std::unexpected(commands::not_found_text(cmd)));
  };

  Shell shell(std::move(options));
  note_start_stage("web-context");
  // The pages' "prefers-color-scheme" follows the desktop's preference.
  auto appearance = follow_desktop_color_scheme();
  // Subsystems reach the pages through the event sink, found by type.
  state.add<commands::EventSink>(
      std::shared_ptr<commands::EventSink>(&shell.events(), [](commands::EventSink*) {}));
  if (automation) allow_automation(shell, config.package);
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
  // The first window: its label cannot be in use yet.
  (void)shell.create_window(window_spec);
  note_start_stage("main-window-created");
  if (Window* w = bench ? shell.find("main") : nullptr)
    g_signal_connect(w->gtk(), "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                       note_start_stage("main-window-mapped");
                       return FALSE;
                     }),
                     nullptr);

  // Every window is guarded against a front-end that never loads and gets
  // the web-view handlers: the main one in the setup step, the others as
  // they are opened.
  set_webview_handler_deps({config::data_dir(), config::ui_lang, [&shell] { request_restart(shell); }});
  LoadGuardDeps guard{&shell,
                      [](std::string_view label) { return app::is_window_ready(label); },
                      platform::local_data_dir(),
                      workers.get_executor(),
                      {}};
  // Under WebDriver a loaded machine may take longer than the guard's wait
  // to start a window's front-end (each new window starts a web process of
  // its own); the guard must not pass for a failed page then.
  LoadGuardDeps program_guard = guard;
  if (automation) program_guard.times.ready_wait = std::chrono::minutes(5);
  auto on_created = [](LoadGuardDeps deps) {
    return [deps](Window& w) {
      spawn_load_guard(deps, w.label());
      install_webview_handlers(w);
    };
  };
  shell.on_secondary_created = on_created(program_guard);
  if (automation || bench) install_test_channel(shell, app_link::window_ready, on_created(guard));
  register_window_commands(registry, shell);

  SetupContext setup{shell, state, args, platform::user_applications_dir()};
  setup.fills.emplace_back("load-guard",
                           [program_guard](SetupContext&) { spawn_load_guard(program_guard, "main"); });
  setup.fills.emplace_back("webview-handlers", [](SetupContext& ctx) {
    if (Window* w = ctx.shell.find("main")) install_webview_handlers(*w);
  });
  // Under WebDriver only the page shows its window: the watchdog waits
  // longer than any test waits for the window, so it cannot pass for the page.
  if (automation) setup.watchdog_delay = std::chrono::minutes(10);
  // Kept for the life of the process, never destroyed: the end of the
  // program must not wait for a forget request or a delivery in flight.
  auto telemetry = make_program_telemetry(automation);
  new std::shared_ptr<app::telemetry::Telemetry>(telemetry);
  add_telemetry_start(setup, telemetry, config.package.version);
  wire_subsystems(
      {registry, shell.events(), workers.get_executor(), coord_updater(updater), telemetry, teardown,
       config.package.version, owed_pass_every(automation)},
      setup);
  setup_app(setup);
  start_shutdown_watch();
  note_start_stage("main-loop");

  std::optional<InstanceServer> instances;
  if (instance_listener)
    instances.emplace(std::move(instance_listener), [&shell](Handover h) { on_second_instance(shell, h); });

  gtk_main();
  instances.reset();
  // The day's counts go out now rather than tomorrow, within a bounded wait.
  telemetry->exit_pass();

  // The rest of the end, in the order teardown.hpp states; the subsystems
  // added their own stops while they were wired.
  teardown.add(TeardownStage::events, "event-hub", [&shell] { shell.events().close(); });
  // Task commands still running are abandoned; nothing waits for their
  // answers any more.
  teardown.add(TeardownStage::pool, "workers", [&workers] {
    workers.stop();
    workers.join();
  });
  teardown.add(TeardownStage::holders, "commands", [&] {
    shell.before_main_destroyed = nullptr;
    shell.on_secondary_created = nullptr;
    setup.fills.clear();
    held.reset();
  });
  int exit_code = requested_exit_code();
  teardown.add(TeardownStage::restart, "exec", [&args, &exit_code] {
    if (!restart_requested()) return;
    auto program = platform::program_path();
    std::string error = program ? exec_restart(program->string(), args) : program.error();
    std::fprintf(stderr, "corvella: %s\n", error.c_str());
    exit_code = 1;
  });
  teardown.run();
  // What is left goes as this scope ends: the window shell, then the pool.
  return exit_code;
}

}  // namespace corvella::shell
