#include "shell/shell.hpp"

#include "common/json.hpp"
#include "shell/bridge_message.hpp"
#include "shell/gtk_thread.hpp"
#include "shell/page_bytes.hpp"
#include "shell/page_keys.hpp"
#include "shell/render_mode.hpp"
#include "shell/tray.hpp"

#include <X11/Xlib.h>
#include <fmt/format.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>

namespace corvella::shell {
namespace {

constexpr const char* kHandler = "corvella";
constexpr const char* kTestHandler = "corvellaTest";

void finish_not_found(WebKitURISchemeRequest* request) {
  GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s",
                            webkit_uri_scheme_request_get_uri(request));
  webkit_uri_scheme_request_finish_error(request, err);
  g_error_free(err);
}

void serve_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  // Only the one host of our origin is served; anything else is not ours.
  if (origin_of(webkit_uri_scheme_request_get_uri(request)) != kAppOrigin || !shell->options().assets) {
    finish_not_found(request);
    return;
  }
  auto asset = shell->options().assets(webkit_uri_scheme_request_get_path(request));
  if (!asset) {
    finish_not_found(request);
    return;
  }
  auto* holder = new std::string(std::move(asset->body));
  GBytes* bytes = g_bytes_new_with_free_func(
      holder->data(), holder->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, holder);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : asset->headers)
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  soup_message_headers_replace(headers, "Content-Type", asset->content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// The colour of the page's first background: the window shows it from the
// moment it is mapped, before the web view has drawn anything.
constexpr GdkRGBA kBackground{9 / 255.0, 11 / 255.0, 17 / 255.0, 1.0};
constexpr const char* kBackgroundCss = "window, window.background { background-color: #090B11; }";

// The X server fills a newly mapped window with its background pixel before
// the program draws; GTK leaves that background unset, so the first frame
// would show whatever was there before, or the theme's light grey that GTK
// paints next. The window's own pixel and style are the page's colour.
void on_realize_dark(GtkWidget* widget, gpointer) {
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return;
  Visual* visual = gdk_x11_visual_get_xvisual(gdk_window_get_visual(gdk));
  auto channel = [](unsigned long mask, double value) {
    if (!mask) return 0ul;
    unsigned long shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    const unsigned long max = mask >> shift;
    return (static_cast<unsigned long>(std::lround(value * static_cast<double>(max))) << shift) & mask;
  };
  const unsigned long colour = visual->red_mask | visual->green_mask | visual->blue_mask;
  // A visual with an alpha channel keeps it in the bits the colours leave.
  const int depth = gdk_visual_get_depth(gdk_window_get_visual(gdk));
  const unsigned long all = depth >= 32 ? 0xffffffffUL : (1UL << depth) - 1;
  const unsigned long pixel = channel(visual->red_mask, kBackground.red) |
                              channel(visual->green_mask, kBackground.green) |
                              channel(visual->blue_mask, kBackground.blue) | (all & ~colour);
  XSetWindowBackground(GDK_WINDOW_XDISPLAY(gdk), GDK_WINDOW_XID(gdk), pixel);
}

void paint_window_dark(GtkWindow* w) {
  static GtkCssProvider* provider = [] {
    GtkCssProvider* p = gtk_css_provider_new();
    gtk_css_provider_load_from_data(p, kBackgroundCss, -1, nullptr);
    return p;
  }();
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(w)), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_signal_connect(w, "realize", G_CALLBACK(on_realize_dark), nullptr);
}

double scale_of(GtkWindow* w) {
  return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(w)));
}

}  // namespace

void move_window(GtkWindow* w, double x, double y) {
  double s = scale_of(w);
  gtk_window_move(w, static_cast<int>(std::lround(x / s)), static_cast<int>(std::lround(y / s)));
}

namespace {

boost::json::value position_json(int x, int y) {
  return boost::json::object{{"x", x}, {"y", y}};
}
boost::json::value size_json(int w, int h) {
  return boost::json::object{{"width", w}, {"height", h}};
}

}  // namespace

// GTK and WebKit signal handlers of one window.
struct WindowSignals {
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data) {
    auto* w = static_cast<Window*>(data);
    auto page_reply = std::make_shared<PageReply>(reply, jsc_value_get_context(value), "");
    if (!jsc_value_is_string(value)) {
      page_reply->answer(std::unexpected(std::string("malformed call: not a text")));
      return TRUE;
    }
    gchar* text = jsc_value_to_string(value);
    w->shell_->handle_call(*w, text, page_reply);
    g_free(text);
    return TRUE;
  }

  static gboolean on_test_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer data) {
    auto* w = static_cast<Window*>(data);
    auto page_reply = std::make_shared<PageReply>(reply, jsc_value_get_context(value), "test");
    const char* uri = webkit_web_view_get_uri(w->view_);
    gchar* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : g_strdup("");
    auto call = parse_page_call(text);
    g_free(text);
    if (!w->shell_->options().origins.trusted(uri ? uri : "")) {
      page_reply->answer(
          std::unexpected(std::string("calls are accepted only from the program's own pages")));
    } else if (!call) {
      page_reply->answer(std::unexpected(call.error()));
    } else if (!w->shell_->on_test_message) {
      page_reply->answer(std::unexpected(std::string("no test channel")));
    } else {
      w->shell_->on_test_message(*w, std::move(call->cmd), std::move(call->args), page_reply);
    }
    return TRUE;
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // the default: show it
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    std::string uri = webkit_uri_request_get_uri(request);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && w->allow_once_ && *w->allow_once_ == uri) {
      w->allow_once_.reset();
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    bool user_link =
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
        (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION &&
         webkit_navigation_action_is_user_gesture(action));
    auto verdict = w->shell_->options().origins.navigation(uri, user_link);
    // Pages never open windows of their own; the program opens its windows.
    if (verdict == OriginPolicy::Navigation::allow && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    if (verdict == OriginPolicy::Navigation::open_externally) {
      // A failure to open is the desktop's to report; the page stays put.
      g_app_info_launch_default_for_uri(uri.c_str(), nullptr, nullptr);
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  // The view asks to be closed (a WebDriver session ending): the window goes.
  static void on_view_close(WebKitWebView*, gpointer data) {
    gtk_widget_destroy(GTK_WIDGET(static_cast<Window*>(data)->window_));
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* w = static_cast<Window*>(data);
    // A new page starts with no listeners: the old page's are gone with it.
    if (event == WEBKIT_LOAD_COMMITTED) {
      w->shell_->events().clear_listeners(w->label_);
      w->failed_uri_.reset();
    }
  }

  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
    // A load replaced by another one did not fail.
    if (!g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) && uri)
      static_cast<Window*>(data)->failed_uri_ = uri;
    return FALSE;  // WebKit shows its own error page
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (!w->shell_->events().listens(w->label_, "corvella://close-requested")) return FALSE;
    w->shell_->events().emit_to(w->label_, "corvella://close-requested", boost::json::value(nullptr));
    return TRUE;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    // Copied: the window record goes away inside.
    std::string label = w->label_;
    w->shell_->window_destroyed(label);
  }

  static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data) {
    auto* w = static_cast<Window*>(data);
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (!gdk) return FALSE;
    double s = scale_of(w->window_);
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    int x = static_cast<int>(std::lround(frame.x * s)), y = static_cast<int>(std::lround(frame.y * s));
    // The size the window manager gave is the event's own: the widget is
    // allocated it only after this handler, so its allocation still holds
    // the old size here and a resize would go unreported.
    int iw = static_cast<int>(std::lround(event->width * s));
    int ih = static_cast<int>(std::lround(event->height * s));
    if (x != w->last_x_ || y != w->last_y_) {
      w->last_x_ = x;
      w->last_y_ = y;
      w->shell_->events().emit_to(w->label_, "corvella://move", position_json(x, y));
    }
    if (iw != w->last_w_ || ih != w->last_h_) {
      w->last_w_ = iw;
      w->last_h_ = ih;
      w->shell_->events().emit_to(w->label_, "corvella://resize", size_json(iw, ih));
    }
    return FALSE;
  }

  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->shell_->events().emit_to(w->label_, "corvella://focus", boost::json::value(nullptr));
    return FALSE;
  }

  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->shell_->events().emit_to(w->label_, "corvella://blur", boost::json::value(nullptr));
    return FALSE;
  }

  static void on_scale(GObject*, GParamSpec*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    double s = scale_of(w->window_);
    int width = 0, height = 0;
    gtk_window_get_size(w->window_, &width, &height);
    w->shell_->events().emit_to(
        w->label_, "corvella://scale-change",
        boost::json::value{{"scaleFactor", s},
                           {"size", size_json(static_cast<int>(width * s), static_cast<int>(height * s))}});
  }

  // The view asks for the dragged data while the pointer moves over it; the
  // file list is kept for the drop. The drop itself stays WebKit's: a file
  // the page does not take would navigate the view, which the navigation
  // rules refuse.
  static void on_drag_data(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint,
                           gpointer user) {
    auto* w = static_cast<Window*>(user);
    gchar** uris = gtk_selection_data_get_uris(data);
    if (!uris) return;
    w->drop_paths_.clear();
    for (gchar** u = uris; *u; ++u) {
      if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
        w->drop_paths_.emplace_back(path);
        g_free(path);
      }
    }
    g_strfreev(uris);
  }

  static boost::json::value point_json(Window* w, gint x, gint y) {
    double s = scale_of(w->window_);
    return boost::json::object{{"position", position_json(static_cast<int>(std::lround(x * s)),
                                                          static_cast<int>(std::lround(y * s)))}};
  }

  // Files dragged over the view: the page shows its drop card while they are.
  static bool offers_files(GdkDragContext* context) {
    for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) {
      gchar* name = gdk_atom_name(GDK_POINTER_TO_ATOM(t->data));
      bool uris = name && std::string_view(name) == "text/uri-list";
      g_free(name);
      if (uris) return true;
    }
    return false;
  }

  static gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint x, gint y, guint, gpointer user) {
    auto* w = static_cast<Window*>(user);
    if (!offers_files(context)) return FALSE;
    if (!w->dragging_) {
      w->dragging_ = true;
      w->shell_->events().emit_to(w->label_, "corvella://drag-enter", point_json(w, x, y));
    } else {
      w->shell_->events().emit_to(w->label_, "corvella://drag-over", point_json(w, x, y));
    }
    return FALSE;  // WebKit answers the drag
  }

  // GTK also leaves right before a drop; the drop event clears the card too.
  static void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer user) {
    auto* w = static_cast<Window*>(user);
    if (!w->dragging_) return;
    w->dragging_ = false;
    w->shell_->events().emit_to(w->label_, "corvella://drag-leave", boost::json::value(nullptr));
  }

  static gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint x, gint y, guint, gpointer user) {
    auto* w = static_cast<Window*>(user);
    if (w->drop_paths_.empty()) return FALSE;
    boost::json::array paths;
    for (auto& p : w->drop_paths_) paths.emplace_back(p);
    w->drop_paths_.clear();
    double s = scale_of(w->window_);
    boost::json::object payload;
    payload["paths"] = std::move(paths);
    payload["position"] = {{"x", std::lround(x * s)}, {"y", std::lround(y * s)}};
    w->shell_->events().emit_to(w->label_, "corvella://drag-drop", boost::json::value(std::move(payload)));
    return FALSE;  // WebKit finishes the drag
  }
};

Shell::Shell(ShellOptions options) : options_(std::move(options)) {
  WebKitWebsiteDataManager* data =
      options_.data_dir.empty()
          ? webkit_website_data_manager_new_ephemeral()
          : webkit_website_data_manager_new("base-data-directory", options_.data_dir.c_str(),
                                            "base-cache-directory", options_.cache_dir.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  std::string scheme(kAppScheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  webkit_web_context_register_uri_scheme(context_, scheme.c_str(), serve_scheme, this, nullptr);

  // The page-bytes extension is loaded into every page process started
  // from here on; the first process starts with the first window.
  if (!options_.page_extension_dir.empty())
    webkit_web_context_set_web_extensions_directory(context_, options_.page_extension_dir.c_str());
  page_bytes_ = !options_.page_extension_dir.empty();

  events_ = std::make_unique<EventHub>(
      [](std::function<void()> fn) { post_to_gtk(std::move(fn)); },
      [this](const std::string& label, EventBatch batch, std::function<void()> done) {
        run_events(label, std::move(batch), std::move(done));
      });
  tray_ = std::make_unique<Tray>(*this);
}

namespace {

// `bytes` as a GLib byte string without a copy; `owner` keeps them.
GVariant* bytestring_of(std::shared_ptr<const void> owner, const std::string& bytes) {
  auto* held = new std::shared_ptr<const void>(std::move(owner));
  GBytes* b = g_bytes_new_with_free_func(
      bytes.data(), bytes.size(), [](gpointer p) { delete static_cast<std::shared_ptr<const void>*>(p); },
      held);
  GVariant* v = g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, b, TRUE);
  g_bytes_unref(b);
  return v;
}

}  // namespace

void Shell::evaluate_events(WebKitWebView* view, const EventBatch& batch, std::function<void()> done) {
  const std::string script = EventHub::script_of(batch);
  auto* cb = new std::function<void()>(std::move(done));
  webkit_web_view_evaluate_javascript(
      view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* res, gpointer d) {
        auto* fn = static_cast<std::function<void()>*>(d);
        // A failed script (a page mid-reload) has no one to report to.
        JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), res, nullptr);
        if (v) g_object_unref(v);
        (*fn)();
        delete fn;
      },
      cb);
}

void Shell::run_events(const std::string& label, EventBatch batch, std::function<void()> done) {
  Window* w = find(label);
  if (!w) {
    done();
    return;
  }
  if (!page_bytes_) {
    evaluate_events(w->view_, batch, std::move(done));
    return;
  }
  // Pane output goes to the page's process as it is, beside the code,
  // instead of as base64 inside a script the page must read and decode.
  // Every batch takes this road, so the page runs them in order.
  struct Sent {
    Shell* shell;
    std::string label;
    std::shared_ptr<const EventBatch> batch;
    std::function<void()> done;
  };
  auto shared = std::make_shared<const EventBatch>(std::move(batch));
  GVariant* children[] = {bytestring_of(shared, shared->code), bytestring_of(shared, shared->bytes)};
  WebKitUserMessage* message = webkit_user_message_new(kPageEventsMessage, g_variant_new_tuple(children, 2));
  auto* sent = new Sent{this, label, shared, std::move(done)};
  webkit_web_view_send_message_to_page(
      w->view_, message, nullptr,
      [](GObject* view, GAsyncResult* res, gpointer d) {
        std::unique_ptr<Sent> sent(static_cast<Sent*>(d));
        GError* error = nullptr;
        WebKitUserMessage* reply =
            webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), res, &error);
        if (reply) g_object_unref(reply);
        const bool unheard = error && error->domain == WEBKIT_USER_MESSAGE_ERROR &&
                             error->code == WEBKIT_USER_MESSAGE_UNHANDLED_MESSAGE;
        if (error) g_error_free(error);
        if (!unheard) {
          sent->done();
          return;
        }
        // The page's process runs without the extension (a copy of the
        // program without it beside, a library it could not load): the
        // events go as scripts from now on, this batch first.
        if (sent->shell->page_bytes_) {
          g_warning("corvella: the page-bytes extension did not answer; pane output goes as script");
          sent->shell->page_bytes_ = false;
        }
        Window* w = sent->shell->find(sent->label);
        if (!w) {
          sent->done();
          return;
        }
        sent->shell->evaluate_events(w->view_, *sent->batch, std::move(sent->done));
      },
      sent);
}

Shell::~Shell() {
  tray_.reset();
  before_main_destroyed = nullptr;
  on_main_destroyed = nullptr;
  while (!windows_.empty()) {
    auto it = windows_.begin();
    GtkWidget* gw = GTK_WIDGET(it->second->window_);
    g_signal_handlers_disconnect_matched(gw, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, it->second.get());
    events_->remove_window(it->first);
    auto owned = std::move(it->second);
    windows_.erase(it);
    gtk_widget_destroy(gw);
  }
  g_object_unref(context_);
}

std::expected<Window*, std::string> Shell::create_window(const WindowSpec& window_spec) {
  if (find(window_spec.label))
    return std::unexpected(fmt::format("a window labelled `{}` already exists", window_spec.label));
  auto owned = std::make_unique<Window>();
  Window* w = owned.get();
  w->shell_ = this;
  w->label_ = window_spec.label;

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kHandler, nullptr);
  g_signal_connect(ucm, "script-message-with-reply-received::corvella", G_CALLBACK(WindowSignals::on_message),
                   w);
  if (options_.test_channel) {
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kTestHandler, nullptr);
    g_signal_connect(ucm, "script-message-with-reply-received::corvellaTest",
                     G_CALLBACK(WindowSignals::on_test_message), w);
  }
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // Under automation the page's console goes to standard output, where a
  // failed end-to-end test can show what the page reported.
  if (options_.automation) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  // Compositing on the processor costs every frame a copy across processes
  // (see render_mode.hpp); without a GPU the pages paint directly.
  if (!has_render_node())
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // WebDriver drives the main window's view; a secondary window's view
  // left out of its session may lose its web process without ending the
  // session (WebDriver deletes a session one of whose pages crashed), so
  // it joins only when a test that drives it asked.
  const bool controlled = options_.automation && (window_spec.label == "main" || automate_new_windows_);
  w->view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                          "user-content-manager", ucm, "settings", settings,
                                          "is-controlled-by-automation", controlled ? TRUE : FALSE, nullptr));
  g_object_unref(ucm);
  g_object_unref(settings);
  webkit_web_view_set_background_color(w->view_, &kBackground);
  send_page_chords_past_input_method(w->view_);

  w->window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  paint_window_dark(w->window_);
  gtk_window_set_title(w->window_, window_spec.title.c_str());
  gtk_window_set_default_size(w->window_, window_spec.width, window_spec.height);
  if (window_spec.min_width > 0 || window_spec.min_height > 0) {
    GdkGeometry geometry{};
    geometry.min_width = window_spec.min_width;
    geometry.min_height = window_spec.min_height;
    gtk_window_set_geometry_hints(w->window_, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(w->window_, window_spec.decorations);
  w->set_keep_above(window_spec.keep_above);
  if (window_spec.centred) gtk_window_set_position(w->window_, GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(w->window_), GTK_WIDGET(w->view_));
  gtk_widget_show(GTK_WIDGET(w->view_));

  g_signal_connect(w->view_, "decide-policy", G_CALLBACK(WindowSignals::on_decide_policy), w);
  g_signal_connect(w->view_, "create", G_CALLBACK(WindowSignals::on_create), w);
  g_signal_connect(w->view_, "close", G_CALLBACK(WindowSignals::on_view_close), w);
  g_signal_connect(w->view_, "load-changed", G_CALLBACK(WindowSignals::on_load_changed), w);
  g_signal_connect(w->view_, "load-failed", G_CALLBACK(WindowSignals::on_load_failed), w);
  g_signal_connect(w->view_, "drag-data-received", G_CALLBACK(WindowSignals::on_drag_data), w);
  g_signal_connect(w->view_, "drag-drop", G_CALLBACK(WindowSignals::on_drag_drop), w);
  g_signal_connect(w->view_, "drag-motion", G_CALLBACK(WindowSignals::on_drag_motion), w);
  g_signal_connect(w->view_, "drag-leave", G_CALLBACK(WindowSignals::on_drag_leave), w);
  g_signal_connect(w->window_, "delete-event", G_CALLBACK(WindowSignals::on_delete), w);
  g_signal_connect(w->window_, "destroy", G_CALLBACK(WindowSignals::on_destroy), w);
  g_signal_connect(w->window_, "configure-event", G_CALLBACK(WindowSignals::on_configure), w);
  g_signal_connect(w->window_, "focus-in-event", G_CALLBACK(WindowSignals::on_focus_in), w);
  g_signal_connect(w->window_, "focus-out-event", G_CALLBACK(WindowSignals::on_focus_out), w);
  g_signal_connect(w->window_, "notify::scale-factor", G_CALLBACK(WindowSignals::on_scale), w);

  events_->add_window(window_spec.label);
  windows_[window_spec.label] = std::move(owned);
  webkit_web_view_load_uri(w->view_, window_spec.url.c_str());
  if (window_spec.position)
    move_window(w->window_, window_spec.position->first, window_spec.position->second);
  if (window_spec.visible) {
    gtk_widget_show(GTK_WIDGET(w->window_));
    gtk_window_present(w->window_);
  }
  return w;
}

void Window::set_keep_above(bool on) {
  keep_above_ = on;
  gtk_window_set_keep_above(window_, on);
}

Window* Shell::find(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

std::vector<std::string> Shell::labels() const {
  std::vector<std::string> out;
  for (const auto& [label, w] : windows_) out.push_back(label);
  return out;
}

void Shell::handle_call(Window& w, std::string_view text, PageReplyPtr reply) {
  if (on_call_arrival) on_call_arrival();
  const char* uri = webkit_web_view_get_uri(w.view_);
  // Checked on every message: the view may have been led elsewhere since
  // the last one, and only our own pages may call the program.
  if (!options_.origins.trusted(uri ? uri : "")) {
    reply->answer(std::unexpected(std::string("calls are accepted only from the program's own pages")));
    return;
  }
  auto call = parse_page_call(text);
  if (!call) {
    reply->answer(std::unexpected(call.error()));
    return;
  }
  if (is_shell_operation(call->cmd)) {
    shell_operation(w, std::move(call->cmd), call->args, std::move(reply));
    return;
  }
  if (!options_.route_command) {
    reply->answer(std::unexpected(fmt::format("Command {} not found", call->cmd)));
    return;
  }
  options_.route_command(std::move(call->cmd), std::move(call->args), w.label_, std::move(reply));
}

void Shell::request_close(Window& w) {
  if (WindowSignals::on_delete(GTK_WIDGET(w.window_), nullptr, &w)) return;
  gtk_widget_destroy(GTK_WIDGET(w.window_));
}

void Shell::window_destroyed(const std::string& label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  events_->remove_window(label);
  // The GTK window is finishing its destruction; its record goes after it.
  auto owned = std::move(it->second);
  windows_.erase(it);
  post_to_gtk([owned = std::shared_ptr<Window>(std::move(owned))] {});

  if (label == "main") {
    if (before_main_destroyed) before_main_destroyed();
    std::vector<GtkWidget*> doomed;
    for (auto& [l, w] : windows_)
      if (l.starts_with("sftp-") || l == "review" || l == "assistant")
        doomed.push_back(GTK_WIDGET(w->window_));
    for (GtkWidget* g : doomed) gtk_widget_destroy(g);
    if (on_main_destroyed) on_main_destroyed();
  } else if (label == "review") {
    events_->emit_to("main", "rv:gone", boost::json::value(nullptr));
  } else if (label == "assistant") {
    events_->emit_to("main", "as:gone", boost::json::value(nullptr));
  }
}

}  // namespace corvella::shell
