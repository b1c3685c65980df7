#pragma once
// The desktop's global-shortcuts portal. Where the display server lets no
// program grab keys for the whole desktop (Wayland), the portal binds a
// shortcut for us (asking the person once, in the desktop's own dialog)
// and reports each press as a signal.
//
// Everything runs on the thread whose main context is the default one when
// the portal is made (the GTK thread in the program): calls are
// asynchronous, and answers and presses arrive through that context.

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvella::shell {

inline constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";

// An accelerator in the grab form ("<Control><Alt>t") as the portal's
// trigger ("CTRL+ALT+t"); nullopt for a modifier it has no word for.
std::optional<std::string> portal_trigger(std::string_view grab);

class ShortcutPortal {
 public:
  using Pressed = std::function<void()>;
  using Failed = std::function<void(const std::string&)>;

  // The portal on `bus` under `name`, or nullptr when nothing there offers
  // global shortcuts. Asks once, waiting at most `wait_ms`.
  static std::unique_ptr<ShortcutPortal> connect(GDBusConnection* bus, const char* name = kPortalName,
                                                 int wait_ms = 5000);
  ~ShortcutPortal();
  ShortcutPortal(const ShortcutPortal&) = delete;
  ShortcutPortal& operator=(const ShortcutPortal&) = delete;

  // Binds one shortcut in a session of its own, closing the one bound
  // before. `pressed` runs on each press; `failed` when the portal refuses
  // (the person declined, or the trigger cannot be had).
  void bind(std::string id, std::string description, std::string trigger, Pressed pressed, Failed failed);
  // Closes the session: the shortcut stops working.
  void unbind();

 private:
  ShortcutPortal(GDBusConnection* bus, std::string name);
  struct Binding;
  // Calls a portal method that answers through a Request object's
  // Response signal; `answered` gets its code and results.
  static void request(GDBusConnection* bus, const std::string& name, const char* method, GVariant* params,
                      const std::string& token, std::function<void(std::uint32_t, GVariant*)> answered);

  GDBusConnection* bus_;
  std::string name_;
  std::shared_ptr<Binding> binding_;  // the current one; earlier ones are let go
  unsigned activated_ = 0;
  unsigned tokens_ = 0;
};

}  // namespace corvella::shell
