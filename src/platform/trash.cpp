/*
 * Asks GIO to trash the path in a blocking call without a cancellable and turns a refusal into
 * text, copied before the GError is freed.
 */
#include "platform/trash.hpp"

#include <gio/gio.h>

namespace corvella::platform {

std::expected<void, std::string> move_to_trash(const std::filesystem::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  const gboolean ok = g_file_trash(file, nullptr, &error);
  g_object_unref(file);
  if (ok) return {};
  std::string message = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return std::unexpected(message);
}

}  // namespace corvella::platform
