#include "shell/desktop_notifier.hpp"

#include <glib.h>
#include <libnotify/notify.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string_view>
#include <thread>

namespace corvella::shell {

struct DesktopNotifier::Queue {
  std::mutex mu;
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs;
  bool stopping = false;
};

namespace {

void run(const std::shared_ptr<DesktopNotifier::Queue>& queue, const std::string& app_name);

// Whether the server reads bodies as markup; asked on every notification
// because the server can be replaced while the program runs.
bool server_parses_markup() {
  GList* caps = notify_get_server_caps();
  bool markup = false;
  for (GList* c = caps; c; c = c->next)
    markup = markup || std::string_view(static_cast<char*>(c->data)) == "body-markup";
  g_list_free_full(caps, g_free);
  return markup;
}

// The agent's text is shown as written: a markup-reading server would
// otherwise take "<b>" as bold and cut the body at a stray "&" or "<".
std::string escape_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

DesktopNotifier::DesktopNotifier(std::string app_name, std::string desktop_entry)
    : desktop_entry_(std::move(desktop_entry)), queue_(std::make_shared<Queue>()) {
  // Detached: a call stuck on a server that never answers ends only with
  // D-Bus's own time-out, and the program's exit does not wait for it. The
  // thread holds the queue, so nothing it touches is freed under it.
  std::thread([queue = queue_, app_name = std::move(app_name)] { run(queue, app_name); }).detach();
}

DesktopNotifier::~DesktopNotifier() {
  {
    std::lock_guard lock(queue_->mu);
    queue_->stopping = true;
  }
  queue_->wake.notify_all();
}

void DesktopNotifier::post(std::function<void()> job) {
  {
    std::lock_guard lock(queue_->mu);
    queue_->jobs.push_back(std::move(job));
  }
  queue_->wake.notify_one();
}

void DesktopNotifier::available(std::function<void(bool)> done) {
  post([done = std::move(done)] {
    if (!notify_is_initted()) {
      done(false);
      return;
    }
    char *name = nullptr, *vendor = nullptr, *version = nullptr, *protocol = nullptr;
    const bool answered = notify_get_server_info(&name, &vendor, &version, &protocol);
    g_free(name);
    g_free(vendor);
    g_free(version);
    g_free(protocol);
    done(answered);
  });
}

void DesktopNotifier::show(std::string title, std::string body,
                           std::function<void(std::expected<void, std::string>)> done) {
  post([entry = desktop_entry_, title = std::move(title), body = std::move(body), done = std::move(done)] {
    if (!notify_is_initted()) {
      done(std::unexpected(std::string("notifications are not available")));
      return;
    }
    const std::string shown_body = server_parses_markup() ? escape_markup(body) : body;
    NotifyNotification* n = notify_notification_new(title.c_str(), shown_body.c_str(), nullptr);
    notify_notification_set_hint(n, "desktop-entry", g_variant_new_string(entry.c_str()));
    GError* error = nullptr;
    const bool shown = notify_notification_show(n, &error);
    std::string text = error ? error->message : "the notification was not shown";
    if (error) g_error_free(error);
    g_object_unref(n);
    if (shown)
      done({});
    else
      done(std::unexpected(std::move(text)));
  });
}

namespace {

void run(const std::shared_ptr<DesktopNotifier::Queue>& queue, const std::string& app_name) {
  // The server's signals (closed, action) are delivered to this thread's
  // own context rather than the GTK thread's, and drained after each job.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  notify_init(app_name.c_str());
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(queue->mu);
      queue->wake.wait(lock, [&] { return queue->stopping || !queue->jobs.empty(); });
      if (queue->stopping) break;
      job = std::move(queue->jobs.front());
      queue->jobs.pop_front();
    }
    job();
    while (g_main_context_iteration(context, FALSE)) {
    }
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

}  // namespace

}  // namespace corvella::shell
