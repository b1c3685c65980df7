/*
 * Fetches the clipboard's image for a waiting thread. The request is started on the GTK thread,
 * its callback fulfils a promise, and the caller waits on the matching future up to the limit.
 */
#include "shell/clipboard_image.hpp"

#include "shell/gtk_thread.hpp"
#include "shell/image_resources.hpp"

#include <gtk/gtk.h>

#include <future>
#include <memory>

namespace corvella::shell {
namespace {

using Answer = std::promise<std::optional<common::RgbaImage>>;

void on_image(GtkClipboard*, GdkPixbuf* pixbuf, gpointer data) {
  // Takes ownership of the heap-allocated pointer made with the request, so it is freed when the
  // callback ends.
  std::unique_ptr<std::shared_ptr<Answer>> answer(static_cast<std::shared_ptr<Answer>*>(data));
  (*answer)->set_value(pixbuf ? rgba_of_pixbuf(pixbuf) : std::nullopt);
}

}  // namespace

std::optional<common::RgbaImage> read_clipboard_image(std::chrono::milliseconds limit) {
  // Shared with the GTK side, which may answer after this wait gave up.
  auto answer = std::make_shared<Answer>();
  auto future = answer->get_future();
  invoke_on_gtk([answer] {
    gtk_clipboard_request_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), on_image,
                                new std::shared_ptr<Answer>(answer));
  });
  if (future.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return future.get();
}

}  // namespace corvella::shell
