/*
 * Turns a grab string into a portal trigger and keeps at most one global shortcut bound over
 * D-Bus. A bind is a chain of two requests, CreateSession and then BindShortcuts, each answered by
 * a Response signal on a path worked out beforehand; presses come through one Activated
 * subscription that lasts as long as the ShortcutPortal. The callbacks of a bind share a Binding
 * instead of pointing at the portal object, so an answer may arrive after unbind() or destruction.
 */
#include "shell/shortcut_portal.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

namespace corvella::shell {
namespace {

constexpr const char* kDesktopPath = "/org/freedesktop/portal/desktop";
constexpr const char* kShortcuts = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kRequest = "org.freedesktop.portal.Request";
constexpr const char* kSession = "org.freedesktop.portal.Session";

struct Modifier {
  std::string_view grab;
  std::string_view word;
};
// Each entry ends in '>', so none is a prefix of another and their order does not matter. Matching
// is case-sensitive: "<control>" is unknown.
constexpr std::array<Modifier, 6> kModifiers = {{
    {"<Control>", "CTRL"},
    {"<Alt>", "ALT"},
    {"<Shift>", "SHIFT"},
    {"<Super>", "LOGO"},
    {"<Primary>", "CTRL"},
    {"<Meta>", "ALT"},
}};

// The path the portal gives a request made with `token` by this connection.
std::string request_path(GDBusConnection* bus, const std::string& token) {
  // For the unique name ":1.42" and the token "corvella1" this gives
  // "/org/freedesktop/portal/desktop/request/1_42/corvella1". It has to match the portal's own
  // spelling exactly, or the Response is never seen.
  std::string sender = g_dbus_connection_get_unique_name(bus);
  if (!sender.empty() && sender.front() == ':') sender.erase(0, 1);
  for (char& c : sender)
    if (c == '.') c = '_';
  return fmt::format("{}/request/{}/{}", kDesktopPath, sender, token);
}

}  // namespace

// Takes modifiers off the front one at a time and passes the rest through unchecked as the key:
// "<Super><Shift>F5" grows "LOGO+", then "LOGO+SHIFT+", then "LOGO+SHIFT+F5". A plain "F5" stays
// "F5".
std::optional<std::string> portal_trigger(std::string_view grab) {
  std::string out;
  while (!grab.empty() && grab.front() == '<') {
    bool known = false;
    for (const auto& m : kModifiers) {
      if (!grab.starts_with(m.grab)) continue;
      out += m.word;
      out += '+';
      grab.remove_prefix(m.grab.size());
      known = true;
      break;
    }
    if (!known) return std::nullopt;
  }
  // Modifiers alone, such as "<Alt>", or an empty grab name no key to bind.
  if (grab.empty()) return std::nullopt;
  out += grab;
  return out;
}

// One bound shortcut and the session that holds it. Pending calls keep it
// alive; `current` goes false once it was replaced, unbound or its portal
// ended, after which nothing of it reaches the caller.
struct ShortcutPortal::Binding {
  Binding(GDBusConnection* b, std::string n) : bus(G_DBUS_CONNECTION(g_object_ref(b))), name(std::move(n)) {}
  ~Binding() { g_object_unref(bus); }
  Binding(const Binding&) = delete;
  Binding& operator=(const Binding&) = delete;
  // Sent without a callback: nobody waits for the outcome, so a failed close goes unnoticed.
  void close_session(const char* path) const {
    g_dbus_connection_call(bus, name.c_str(), path, kSession, "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                           nullptr, nullptr, nullptr);
  }

  GDBusConnection* bus;
  std::string name;
  std::string id;
  Pressed pressed;
  Failed failed;
  std::string session;  // the session's object path once made
  bool current = true;
};

ShortcutPortal::ShortcutPortal(GDBusConnection* bus, std::string name)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))), name_(std::move(name)) {
  activated_ = g_dbus_connection_signal_subscribe(
      bus_, name_.c_str(), kShortcuts, "Activated", kDesktopPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params, gpointer self) {
        const gchar* session = nullptr;
        const gchar* id = nullptr;
        // g_variant_get needs a matching type, so a signal of another shape is dropped first. The
        // strings it then yields are borrowed from `params`.
        if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(osta{sv})"))) return;
        g_variant_get(params, "(&o&st@a{sv})", &session, &id, nullptr, nullptr);
        // A copy of the shared pointer, since `pressed` may call bind() or unbind(), which could
        // otherwise destroy the function while it runs.
        auto b = static_cast<ShortcutPortal*>(self)->binding_;
        // A press of an earlier session, or of a shortcut not ours, is not this one.
        if (b && b->current && b->session == session && b->id == id && b->pressed) b->pressed();
      },
      this, nullptr);
}

ShortcutPortal::~ShortcutPortal() {
  unbind();
  g_dbus_connection_signal_unsubscribe(bus_, activated_);
  g_object_unref(bus_);
}

std::unique_ptr<ShortcutPortal> ShortcutPortal::connect(GDBusConnection* bus, const char* name, int wait_ms) {
  if (!bus) return nullptr;
  GError* error = nullptr;
  // Only the success of reading the property counts; its value is not looked at. This blocks the
  // calling thread for up to `wait_ms`.
  GVariant* reply = g_dbus_connection_call_sync(bus, name, kDesktopPath, "org.freedesktop.DBus.Properties", "Get",
                                                g_variant_new("(ss)", kShortcuts, "version"), G_VARIANT_TYPE("(v)"),
                                                G_DBUS_CALL_FLAGS_NONE, wait_ms, nullptr, &error);
  if (!reply) {
    g_clear_error(&error);
    return nullptr;
  }
  g_variant_unref(reply);
  return std::unique_ptr<ShortcutPortal>(new ShortcutPortal(bus, name));
}

// Static, so it needs no living ShortcutPortal. `answered` runs at most once, from the Response
// signal or from a failed call. Its results are null after a failed call or a malformed signal,
// and are released when it returns, so keeping them takes a reference of its own.
void ShortcutPortal::request(GDBusConnection* bus, const std::string& name, const char* method, GVariant* params,
                             const std::string& token, std::function<void(std::uint32_t, GVariant*)> answered) {
  // Subscribed before the call, so that an answer sent at once is not missed.
  struct Pending {
    unsigned subscription = 0;
    std::function<void(std::uint32_t, GVariant*)> answered;
  };
  auto* pending = new Pending{0, std::move(answered)};
  pending->subscription = g_dbus_connection_signal_subscribe(
      bus, name.c_str(), kRequest, "Response", request_path(bus, token).c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection* bus, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
         gpointer data) {
        auto* p = static_cast<Pending*>(data);
        // Stands when the signal has an unexpected shape, which then counts as a refusal.
        guint32 response = 2;
        GVariant* results = nullptr;
        if (g_variant_is_of_type(params, G_VARIANT_TYPE("(ua{sv})")))
          g_variant_get(params, "(u@a{sv})", &response, &results);
        auto answered = std::move(p->answered);
        // Unsubscribing frees `p` (the subscription owns it).
        g_dbus_connection_signal_unsubscribe(bus, p->subscription);
        if (answered) answered(response, results);
        if (results) g_variant_unref(results);
      },
      pending, [](gpointer data) { delete static_cast<Pending*>(data); });
  g_object_ref(bus);
  g_dbus_connection_call(
      bus, name.c_str(), kDesktopPath, kShortcuts, method, params, G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
      -1, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        auto* bus = G_DBUS_CONNECTION(source);
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(bus, res, &error);
        // The reply holds the request's path, which is not needed: the subscription already
        // listens on the one derived from the token.
        if (reply) {
          g_variant_unref(reply);
        } else {
          // The call itself failed, so no Response will follow (a portal
          // answers the call before it signals): the request ends here.
          auto* p = static_cast<Pending*>(data);
          auto answered = std::move(p->answered);
          g_dbus_connection_signal_unsubscribe(bus, p->subscription);
          g_clear_error(&error);
          if (answered) answered(2, nullptr);
        }
        g_object_unref(bus);
      },
      pending);
}

void ShortcutPortal::bind(std::string id, std::string description, std::string trigger, Pressed pressed,
                          Failed failed) {
  // The old binding must stop being current before the new one takes its place, or its late
  // answers would still reach its callbacks.
  unbind();
  auto b = std::make_shared<Binding>(bus_, name_);
  b->id = std::move(id);
  b->pressed = std::move(pressed);
  b->failed = std::move(failed);
  binding_ = b;
  // Silent for a binding no longer current. Response 1 gives, for example, "creating a session:
  // declined"; other codes read as refused by the portal.
  const auto refused = [b](std::string_view step, std::uint32_t response) {
    if (!b->current || !b->failed) return;
    b->failed(response == 1 ? fmt::format("{}: declined", step) : fmt::format("{}: refused by the portal", step));
  };

  // A fresh number per bind keeps the request paths of overlapping binds apart: the first uses
  // "corvella1" and then "corvella1b", the second "corvella2".
  const std::string token = fmt::format("corvella{}", ++tokens_);
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(token.c_str()));
  auto description_text = std::make_shared<std::pair<std::string, std::string>>(std::move(description),
                                                                                std::move(trigger));
  request(bus_, name_, "CreateSession", g_variant_new("(a{sv})", &options), token,
          [b, token, refused, description_text](std::uint32_t response, GVariant* results) {
            const gchar* session = nullptr;
            const bool made =
                response == 0 && results && g_variant_lookup(results, "session_handle", "&s", &session);
            if (!b->current) {
              // Replaced or unbound while the portal was making it.
              if (made) b->close_session(session);
              return;
            }
            if (!made) {
              refused("creating a session", response);
              return;
            }
            // Stored before BindShortcuts goes out, so unbind() can close the session from here on
            // and presses can be matched to it.
            b->session = session;
            const std::string bind_token = token + "b";
            GVariantBuilder shortcut;
            g_variant_builder_init(&shortcut, G_VARIANT_TYPE("a{sv}"));
            g_variant_builder_add(&shortcut, "{sv}", "description",
                                  g_variant_new_string(description_text->first.c_str()));
            g_variant_builder_add(&shortcut, "{sv}", "preferred_trigger",
                                  g_variant_new_string(description_text->second.c_str()));
            GVariantBuilder list;
            g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
            // Adding or passing a builder ends it, so none of them needs clearing.
            g_variant_builder_add(&list, "(sa{sv})", b->id.c_str(), &shortcut);
            GVariantBuilder bind_options;
            g_variant_builder_init(&bind_options, G_VARIANT_TYPE("a{sv}"));
            g_variant_builder_add(&bind_options, "{sv}", "handle_token", g_variant_new_string(bind_token.c_str()));
            // `session` points into `results`, which stays valid until this callback returns;
            // g_variant_new copies the text.
            request(b->bus, b->name, "BindShortcuts", g_variant_new("(oa(sa{sv})sa{sv})", session, &list, "", &bind_options),
                    bind_token, [b, refused](std::uint32_t r, GVariant*) {
                      if (r != 0) refused("binding the shortcut", r);
                    });
          });
}

void ShortcutPortal::unbind() {
  if (!binding_) return;
  // Pending callbacks may hold the Binding beyond the reset, so the flag is what silences them.
  // While the session path is still empty there is nothing to close here; the CreateSession
  // callback does it once the path is known.
  binding_->current = false;
  if (!binding_->session.empty()) binding_->close_session(binding_->session.c_str());
  binding_.reset();
}

}  // namespace corvella::shell
