/*
 * Turns a path into a file URI and hands it to the desktop, either to the default handler or, to
 * show an item selected, in a blocking D-Bus call. When the bus or the reply is missing, the
 * reveal falls back to opening the parent folder. GLib errors come back as text.
 */
#include "platform/shell_open.hpp"

#include <gio/gio.h>

namespace corvella::platform {

namespace {

// Takes ownership of `err`: the message is copied before the error is freed.
std::string take_error(GError* err) {
  std::string msg = err && err->message ? err->message : "unknown error";
  if (err) g_error_free(err);
  return msg;
}

// The path is made absolute first because g_filename_to_uri refuses a relative one.
std::expected<std::string, std::string> file_uri(const std::filesystem::path& path) {
  GError* err = nullptr;
  gchar* uri = g_filename_to_uri(std::filesystem::absolute(path).c_str(), nullptr, &err);
  if (!uri) return std::unexpected(take_error(err));
  std::string out(uri);
  g_free(uri);
  return out;
}

}  // namespace

std::expected<void, std::string> open_with_default(const std::filesystem::path& path) {
  auto uri = file_uri(path);
  if (!uri) return std::unexpected(uri.error());
  GError* err = nullptr;
  if (!g_app_info_launch_default_for_uri(uri->c_str(), nullptr, &err)) return std::unexpected(take_error(err));
  return {};
}

std::expected<void, std::string> reveal_in_file_manager(const std::filesystem::path& path) {
  auto uri = file_uri(path);
  if (!uri) return std::unexpected(uri.error());
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (bus) {
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&items, "s", uri->c_str());
    // The call consumes the floating arguments, so only the reply needs an unref; it waits at most
    // 5000 ms.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(ass)", &items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
    g_object_unref(bus);
    if (reply) {
      g_variant_unref(reply);
      return {};
    }
  }
  // No file manager answers on the bus: opening the folder is the next best.
  if (err) g_error_free(err);
  // A bare name such as "notes.txt" has an empty parent, which means the current folder.
  auto folder = path.parent_path();
  return open_with_default(folder.empty() ? std::filesystem::path(".") : folder);
}

}  // namespace corvella::platform
