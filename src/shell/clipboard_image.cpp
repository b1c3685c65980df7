#include "shell/clipboard_image.hpp"

#include "shell/gtk_thread.hpp"

#include <gtk/gtk.h>

#include <cstring>
#include <future>
#include <memory>

namespace corvella::shell {
namespace {

using Answer = std::promise<std::optional<common::RgbaImage>>;

// A pixbuf's rows without their padding, with an opaque alpha added where
// the image has none.
std::optional<common::RgbaImage> tight_rgba(GdkPixbuf* pixbuf) {
  if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8)
    return std::nullopt;
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  if (channels != (alpha ? 4 : 3)) return std::nullopt;
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* src = gdk_pixbuf_read_pixels(pixbuf);
  if (width < 0 || height < 0 || (!src && width > 0 && height > 0)) return std::nullopt;
  common::RgbaImage out;
  out.width = static_cast<std::uint32_t>(width);
  out.height = static_cast<std::uint32_t>(height);
  out.pixels.resize(std::size_t{out.width} * 4 * out.height);
  char* dst = out.pixels.data();
  for (int y = 0; y < height; ++y) {
    const guchar* row = src + static_cast<std::size_t>(y) * stride;
    if (alpha) {
      std::memcpy(dst, row, std::size_t{out.width} * 4);
      dst += std::size_t{out.width} * 4;
      continue;
    }
    for (int x = 0; x < width; ++x) {
      *dst++ = static_cast<char>(row[3 * x]);
      *dst++ = static_cast<char>(row[3 * x + 1]);
      *dst++ = static_cast<char>(row[3 * x + 2]);
      *dst++ = static_cast<char>(0xff);
    }
  }
  return out;
}

void on_image(GtkClipboard*, GdkPixbuf* pixbuf, gpointer data) {
  std::unique_ptr<std::shared_ptr<Answer>> answer(static_cast<std::shared_ptr<Answer>*>(data));
  (*answer)->set_value(pixbuf ? tight_rgba(pixbuf) : std::nullopt);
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
