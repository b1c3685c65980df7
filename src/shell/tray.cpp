#include "shell/tray.hpp"

#include "commands/dispatcher.hpp"
#include "common/json.hpp"
#include "shell/shell.hpp"
#include "shell/tray_host.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <unistd.h>
#include <filesystem>
#include <system_error>

namespace corvella::shell {

namespace bj = boost::json;

namespace {

constexpr const char* kIconName = "corvella-tray";

std::string text_of(const bj::value& args, std::string_view key) {
  const auto* o = args.if_object();
  const auto* v = o ? o->if_contains(key) : nullptr;
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

// The program's window icon as a PNG file the indicator can name; the
// folder is private to the user and goes with the icon.
std::filesystem::path write_icon_file(const ShellOptions& options) {
  std::error_code ec;
  const char* runtime = g_get_user_runtime_dir();
  auto dir = std::filesystem::path(runtime && *runtime ? runtime : g_get_tmp_dir()) /
             fmt::format("corvella-tray-{}", static_cast<long>(::getpid()));
  std::filesystem::create_directories(dir, ec);
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
  const int size = options.icon_size;
  if (size <= 0 || options.icon_rgba.size() != static_cast<std::size_t>(size) * size * 4) return dir;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(options.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, size,
                                               size, size * 4, nullptr, nullptr);
  auto file = dir / (std::string(kIconName) + ".png");
  // A missing icon file leaves the host's generic icon; the tray still works.
  gdk_pixbuf_save(pixbuf, file.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  return dir;
}

}  // namespace

std::expected<std::vector<TrayItem>, std::string> read_tray_menu(const bj::value* menu) {
  if (!menu || !menu->is_array()) return std::unexpected(std::string("invalid args `menu` for the tray"));
  std::vector<TrayItem> items;
  for (const auto& entry : menu->get_array()) {
    if (!entry.is_object()) return std::unexpected(std::string("invalid args `menu` for the tray"));
    TrayItem item{text_of(entry, "id"), text_of(entry, "text")};
    if (item.id.empty()) return std::unexpected(std::string("invalid args `menu` for the tray"));
    items.push_back(std::move(item));
  }
  return items;
}

struct Tray::Icon {
  Shell& shell;
  std::string id;
  AppIndicator* indicator = nullptr;
  std::filesystem::path icon_dir;

  Icon(Shell& s, std::string tray_id) : shell(s), id(std::move(tray_id)) {
    icon_dir = write_icon_file(s.options());
    indicator = app_indicator_new_with_path(("corvella-" + id).c_str(), kIconName,
                                            APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_dir.c_str());
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  }

  ~Icon() {
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(indicator);
    std::error_code ec;
    std::filesystem::remove_all(icon_dir, ec);
  }

  struct ItemData {
    Icon* icon;
    std::string item;
  };

  static void on_activate(GtkMenuItem*, gpointer data) {
    auto* d = static_cast<ItemData*>(data);
    bj::object payload{{"id", d->icon->id}, {"item", d->item}};
    d->icon->shell.events().emit_to("main", "corvella://tray-menu", bj::value(std::move(payload)));
  }

  void set_menu(const std::vector<TrayItem>& items) {
    GtkWidget* menu = gtk_menu_new();
    GtkWidget* first = nullptr;
    for (const auto& item : items) {
      GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
      auto* data = new ItemData{this, item.id};
      g_signal_connect_data(
          entry, "activate", G_CALLBACK(on_activate), data,
          [](gpointer d, GClosure*) { delete static_cast<ItemData*>(d); }, GConnectFlags(0));
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
      if (!first) first = entry;
    }
    gtk_widget_show_all(menu);
    // The indicator takes the menu; a middle click runs its first entry,
    // which opens the window (indicators give no left click of their own).
    app_indicator_set_menu(indicator, GTK_MENU(menu));
    if (first) app_indicator_set_secondary_activate_target(indicator, first);
  }

  void set_tooltip(const std::string& text) {
    // The title is what status-notifier hosts show as the item's tooltip.
    app_indicator_set_title(indicator, text.c_str());
  }
};

Tray::Tray(Shell& shell) : shell_(shell) {
  host_ = std::make_unique<TrayHostWatch>([this](bool available) { host_changed(available); });
}

Tray::~Tray() = default;

void Tray::host_changed(bool available) {
  bool went = host_available_ && !available;
  host_available_ = available;
  if (!went || !icon_) return;
  // The host went while the window was hidden to the tray: nothing could
  // bring the window back, so it comes back now.
  if (Window* main = shell_.find("main"); main && !gtk_widget_get_visible(GTK_WIDGET(main->gtk()))) {
    gtk_widget_show(GTK_WIDGET(main->gtk()));
    gtk_window_present(main->gtk());
  }
}

std::expected<bj::value, std::string> Tray::operation(std::string_view op, const bj::value& args) {
  // Template icons and the menu on a left click are macOS's; the tray host
  // takes the icon as pixels, so no folder of icon files is kept.
  if (op == "set_icon_as_template" || op == "set_icon_with_as_template" ||
      op == "set_show_menu_on_left_click" || op == "set_temp_dir_path")
    return bj::value(nullptr);
  std::string id = text_of(args, "id");
  const auto* o = args.if_object();
  if (op == "get_by_id") {
    if (!icon_ || icon_->id != id) return bj::value(nullptr);
    return bj::value{{"id", id}, {"hostAvailable", host_available_}};
  }
  if (op == "remove_by_id") {
    if (icon_ && icon_->id == id) icon_.reset();
    return bj::value(nullptr);
  }
  if (id.empty()) return std::unexpected(std::string("invalid args `id` for the tray"));
  if (op == "new") {
    auto menu = read_tray_menu(o ? o->if_contains("menu") : nullptr);
    if (!menu) return std::unexpected(menu.error());
    icon_ = std::make_unique<Icon>(shell_, id);
    icon_->set_menu(*menu);
    icon_->set_tooltip(text_of(args, "tooltip"));
    return bj::value(id);
  }
  if (!icon_ || icon_->id != id) return std::unexpected(fmt::format("tray {} not found", id));
  if (op == "set_menu") {
    auto menu = read_tray_menu(o ? o->if_contains("menu") : nullptr);
    if (!menu) return std::unexpected(menu.error());
    icon_->set_menu(*menu);
    return bj::value(nullptr);
  }
  if (op == "set_tooltip") {
    icon_->set_tooltip(text_of(args, "tooltip"));
    return bj::value(nullptr);
  }
  return std::unexpected(commands::not_available_text("plugin:tray|" + std::string(op)));
}

}  // namespace corvella::shell
