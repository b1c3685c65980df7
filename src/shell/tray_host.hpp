#pragma once
// Whether the desktop shows tray icons: a StatusNotifierWatcher on the
// session bus with a host registered. Without one, a tray icon is invisible
// and a window hidden to the tray could never be brought back.

#include <functional>
#include <memory>

namespace corvella::shell {

class TrayHostWatch {
 public:
  // `changed` runs on the GTK thread whenever the answer changes.
  explicit TrayHostWatch(std::function<void(bool available)> changed);
  ~TrayHostWatch();
  TrayHostWatch(const TrayHostWatch&) = delete;
  TrayHostWatch& operator=(const TrayHostWatch&) = delete;

  bool available() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace corvella::shell
