#pragma once
// The window shell: GTK windows with one WebKit web view each, the custom
// scheme that serves the embedded front-end, the page bridge (calls with
// replies, events by script or message), the shell operations pages may call, and
// the life of the windows.

#include "shell/event_hub.hpp"
#include "shell/image_resources.hpp"
#include "shell/origin.hpp"
#include "shell/page_reply.hpp"

#include <boost/json/value.hpp>

#include <expected>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace corvella::shell {

// One response of the custom scheme.
struct ServedAsset {
  std::string body;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Security-Policy, ...
};
// Path ("/index.html", "/assets/x.js") to the response; none for a 404.
using AssetLookup = std::function<std::optional<ServedAsset>(std::string_view path)>;

struct WindowSpec {
  std::string label;
  std::string url;  // the page; kAppEntry for the front-end
  std::string title = "Corvella";
  int width = 1200, height = 780;     // logical pixels
  int min_width = 0, min_height = 0;  // 0: no minimum
  bool visible = false;
  bool decorations = true;
  bool keep_above = false;
  bool centred = false;  // on screen, where the window manager honours it
  // The frame's top-left corner in physical pixels, set after creation.
  // Wayland neither reports nor takes global positions, so there it is a
  // wish the compositor ignores.
  std::optional<std::pair<int, int>> position;
};

// Serves one "plugin:updater|<op>" call; answers through `reply`, from any thread.
using UpdaterOperation = std::function<void(std::string_view op, PageReplyPtr reply)>;

struct ShellOptions {
  std::string version;            // answered to plugin:app|version
  std::string name = "Corvella";  // plugin:app|name
  std::string identifier;         // plugin:app|identifier; names the program's own folders
  // How this copy was installed ("deb"), or none for a copy run from
  // anywhere else (plugin:app|bundle_type).
  std::optional<std::string> bundle_type;
  std::string desktop_entry;  // the program's desktop entry, named in its notifications
  // The front-end's entry page; secondary windows add their query to it.
  std::string entry_url = std::string(kAppEntry);
  AssetLookup assets;
  // Whether the page in window `label` may call the shell operation `cmd`
  // ("plugin:window|show", ...).
  std::function<bool(std::string_view label, std::string_view cmd)> allowed;
  // Hands a program command to the dispatcher; `reply` takes its answer.
  std::function<void(std::string cmd, boost::json::value args, std::string label, PageReplyPtr reply)>
      route_command;
  OriginPolicy origins;
  // The program runs under WebDriver: automation is allowed on the web
  // context and web views are created under its control.
  bool automation = false;
  // Registers the test and benchmark channel on each web view (only with
  // the automation or benchmark flag; never a program command).
  bool test_channel = false;
  // Web-view data (local storage) lives here; empty: an ephemeral session.
  std::string data_dir, cache_dir;
  // The program's window icon, square RGBA rows (the tray shows it).
  std::span<const std::uint8_t> icon_rgba;
  int icon_size = 0;
  // The update check and install; none: the operations are not served.
  UpdaterOperation updater;
  // The folder of the extension that hands pane output to the page's
  // process as bytes; empty: pane output goes as base64 in scripts.
  std::string page_extension_dir;
};

class Shell;
class Tray;

// Moves a window's frame to (x, y) in physical pixels.
void move_window(GtkWindow* w, double x, double y);

class Window {
 public:
  bool keeps_above() const { return keep_above_; }
  void set_keep_above(bool on);
  const std::string& label() const { return label_; }
  Shell* shell() const { return shell_; }
  GtkWindow* gtk() const { return window_; }
  WebKitWebView* view() const { return view_; }
  // Lets the next navigation to exactly `uri` pass the origin rules (the
  // test channel's way to put a foreign page in a view).
  void allow_navigation_once(std::string uri) { allow_once_ = std::move(uri); }
  // The address the view last failed to load, until a page commits: a
  // failed load leaves WebKit's current address at the page before it
  // (about:blank for a new window), so this is the one that failed.
  const std::optional<std::string>& failed_uri() const { return failed_uri_; }

 private:
  friend class Shell;
  friend struct WindowSignals;
  Shell* shell_ = nullptr;
  std::string label_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::optional<std::string> allow_once_;
  std::optional<std::string> failed_uri_;
  std::vector<std::string> drop_paths_;  // files of the drag over the view
  bool dragging_ = false;                // a drag is over the view
  bool keep_above_ = false;              // asked to stay on top (no getter in GTK 3)
  int last_x_ = INT32_MIN, last_y_ = INT32_MIN, last_w_ = -1, last_h_ = -1;
};

class Shell {
 public:
  explicit Shell(ShellOptions options);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  WebKitWebContext* web_context() const { return context_; }
  EventHub& events() { return *events_; }
  Tray& tray() { return *tray_; }
  ImageResources& images() { return images_; }
  const ShellOptions& options() const { return options_; }

  // Refuses a label in use: a label is a window's identity.
  std::expected<Window*, std::string> create_window(const WindowSpec& window_spec);
  // Under automation, whether windows made from now on join the WebDriver
  // session beside the main window (a test asks for it; see create_window).
  void automate_new_windows(bool on) { automate_new_windows_ = on; }
  Window* find(std::string_view label);
  std::vector<std::string> labels() const;

  // Runs for every window the program opens after start-up, right after it
  // is created (its load guard and web-view handlers).
  std::function<void(Window&)> on_secondary_created;
  // Named hooks of window life that later subsystems fill: run when the main
  // window is destroyed, before the secondary windows go (the daemon link
  // detaches its panes here).
  std::function<void()> before_main_destroyed;
  // Called when the last step of the main window's destruction is done;
  // the program ends its main loop here.
  std::function<void()> on_main_destroyed;
  // Extra messages on the test channel: op name and arguments to a result.
  std::function<void(Window&, std::string op, boost::json::value args, PageReplyPtr reply)> on_test_message;
  // Runs as each page call arrives, before anything else is done with it
  // (the benchmark's clock for single round trips; test channel only).
  std::function<void()> on_call_arrival;

  // Serves one page call of window `w` (GTK thread).
  void handle_call(Window& w, std::string_view text, PageReplyPtr reply);
  // Serves one shell operation after its ACL check.
  void shell_operation(Window& caller, std::string cmd, const boost::json::value& args, PageReplyPtr reply);
  // Asks window `w` to close like its title-bar button: an event when the
  // page listens for it, else the window goes.
  void request_close(Window& w);

 private:
  friend struct WindowSignals;
  void window_destroyed(const std::string& label);
  // Hands one batch of events to the page of `label` (the EventHub's road).
  void run_events(const std::string& label, EventBatch batch, std::function<void()> done);
  void evaluate_events(WebKitWebView* view, const EventBatch& batch, std::function<void()> done);

  ShellOptions options_;
  bool automate_new_windows_ = false;
  WebKitWebContext* context_ = nullptr;
  // Events go to pages as user messages to the page-bytes extension (GTK thread).
  bool page_bytes_ = false;
  std::unique_ptr<EventHub> events_;
  std::unique_ptr<Tray> tray_;
  ImageResources images_;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
};

}  // namespace corvella::shell
