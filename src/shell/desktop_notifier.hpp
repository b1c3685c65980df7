#pragma once
// Desktop notifications through the session's notification server
// (org.freedesktop.Notifications, by libnotify). Every D-Bus call is
// synchronous in libnotify, and a server may be slow or never answer, so
// they all run on one thread of the notifier's own: a stuck server holds
// that thread, never the windows.

#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace corvella::shell {

class DesktopNotifier {
 public:
  // `app_name` is the sender's name in the notification, `desktop_entry`
  // the hint by which the desktop finds the program's icon and entry.
  DesktopNotifier(std::string app_name, std::string desktop_entry);
  ~DesktopNotifier();
  DesktopNotifier(const DesktopNotifier&) = delete;
  DesktopNotifier& operator=(const DesktopNotifier&) = delete;

  // Whether a notification server answers; `done` runs on the notifier's thread.
  void available(std::function<void(bool)> done);
  // Shows one notification; `done` runs on the notifier's thread with the
  // server's failure, if any.
  void show(std::string title, std::string body, std::function<void(std::expected<void, std::string>)> done);

  struct Queue;  // the jobs for the notifier's thread

 private:
  void post(std::function<void()> job);

  std::string desktop_entry_;
  std::shared_ptr<Queue> queue_;  // shared with the thread, which may outlive the notifier
};

}  // namespace corvella::shell
