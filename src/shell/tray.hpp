#pragma once
// The tray icon the main window's page asks for ("plugin:tray|..."): an
// AppIndicator item with a two-entry menu whose choices and middle clicks
// reach the page as events. When the tray host goes away while the main
// window is hidden, the window is shown, so that it is never out of reach.

#include <boost/json/value.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace corvella::shell {

class Shell;

// One entry of the tray menu.
struct TrayItem {
  std::string id;
  std::string text;
};

class Tray {
 public:
  explicit Tray(Shell& shell);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // `op` is what follows "plugin:tray|": new, set_menu, set_tooltip,
  // remove_by_id, get_by_id.
  std::expected<boost::json::value, std::string> operation(std::string_view op,
                                                           const boost::json::value& args);

  // The tray host appeared or went (also called by tests).
  void host_changed(bool available);
  bool host_available() const { return host_available_; }

  struct Icon;

 private:
  Shell& shell_;
  std::unique_ptr<Icon> icon_;
  std::unique_ptr<class TrayHostWatch> host_;
  bool host_available_ = false;
};

// The menu entries of a "menu" argument: a list of {id, text}; an error text
// for anything else.
std::expected<std::vector<TrayItem>, std::string> read_tray_menu(const boost::json::value* menu);

}  // namespace corvella::shell
