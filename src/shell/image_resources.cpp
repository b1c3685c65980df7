/*
 * Turns lists of pixel values, encoded bytes and image files into RGBA images held under a number,
 * and answers later requests by that number. Raw pixels are taken after a size check; the other
 * two sources are decoded by GdkPixbuf and pass through decoded and rgba_of_pixbuf. An image is
 * stored only once it has been read in full, so a failure leaves nothing behind. The map and its
 * counter have no lock, so calls on one object must not overlap.
 */
#include "shell/image_resources.hpp"

#include "commands/dispatcher.hpp"

#include <fmt/format.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <boost/json.hpp>

#include <cstring>
#include <limits>

namespace corvella::shell {
namespace {

namespace bj = boost::json;

std::string invalid(std::string_view cmd, std::string_view key) {
  return fmt::format("invalid args `{}` for command `{}`", key, cmd);
}

// Null stands both for arguments that are not an object and for a missing key, so the readers
// below handle the two alike.
const bj::value* field(const bj::value& args, std::string_view key) {
  const auto* o = args.if_object();
  return o ? o->if_contains(key) : nullptr;
}

// Reads the number as a double, which holds every 32-bit integer exactly: 3 and 3.0 pass, while
// -1, 3.5 and 4294967296 give nothing. The range tests must stay ahead of the cast, because
// converting an out-of-range double to an integer is undefined.
std::optional<std::uint32_t> whole(const bj::value* v) {
  if (!v || !v->is_number()) return std::nullopt;
  const double d = v->to_number<double>();
  if (d < 0 || d > std::numeric_limits<std::uint32_t>::max() ||
      d != static_cast<double>(static_cast<std::uint32_t>(d)))
    return std::nullopt;
  return static_cast<std::uint32_t>(d);
}

// Bytes sent as a list of numbers 0..255.
std::optional<std::string> bytes_of(const bj::value* v) {
  if (!v || !v->is_array()) return std::nullopt;
  std::string out;
  out.reserve(v->get_array().size());
  for (const auto& b : v->get_array()) {
    auto n = whole(&b);
    if (!n || *n > 255) return std::nullopt;
    out.push_back(static_cast<char>(*n));
  }
  return out;
}

// Takes over the caller's pixbuf reference, and the error when there is no pixbuf; neither may be
// used afterwards.
std::expected<common::RgbaImage, std::string> decoded(GdkPixbuf* pixbuf, GError* error) {
  if (!pixbuf) {
    std::string text = error && error->message ? error->message : "the image cannot be read";
    if (error) g_error_free(error);
    return std::unexpected(text);
  }
  auto image = rgba_of_pixbuf(pixbuf);
  g_object_unref(pixbuf);
  if (!image) return std::unexpected(std::string("the image's pixel layout is not supported"));
  return std::move(*image);
}

std::expected<common::RgbaImage, std::string> decode_bytes(const std::string& bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GError* error = nullptr;
  bool ok =
      gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &error) &&
      gdk_pixbuf_loader_close(loader, &error);
  // A failed write skips the close above, and a loader complains if its last reference goes while
  // it is open. Passing no error here keeps the first failure's text.
  if (!ok) gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  // The loader owns its pixbuf, so this reference keeps it alive past the unref below; decoded
  // drops it.
  if (pixbuf) g_object_ref(pixbuf);
  g_object_unref(loader);
  return decoded(pixbuf, error);
}

}  // namespace

std::optional<common::RgbaImage> rgba_of_pixbuf(GdkPixbuf* pixbuf) {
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
  // Widening before multiplying keeps the product out of 32-bit arithmetic: 40000x40000 needs
  // 6,400,000,000 bytes.
  out.pixels.resize(std::size_t{out.width} * 4 * out.height);
  char* dst = out.pixels.data();
  for (int y = 0; y < height; ++y) {
    // Rows start a stride apart, not a row's pixels apart: three RGB pixels take 9 bytes but may
    // sit in a stride of 12. Only the pixels are read, as the last row may lack its padding.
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

std::uint32_t ImageResources::add(common::RgbaImage image) {
  const std::uint32_t rid = next_++;
  images_.emplace(rid, std::move(image));
  return rid;
}

commands::Result ImageResources::operation(std::string_view op, std::string_view cmd, const bj::value& args) {
  if (op == "new" || op == "from_bytes" || op == "from_path") {
    std::expected<common::RgbaImage, std::string> image;
    if (op == "new") {
      auto rgba = bytes_of(field(args, "rgba"));
      auto width = whole(field(args, "width")), height = whole(field(args, "height"));
      if (!rgba) return std::unexpected(invalid(cmd, "rgba"));
      if (!width || !height) return std::unexpected(invalid(cmd, width ? "height" : "width"));
      // A 2x3 image must bring 2 * 4 * 3 = 24 values.
      if (rgba->size() != std::size_t{*width} * 4 * *height)
        return std::unexpected(
            fmt::format("{} bytes are not a {}x{} RGBA image", rgba->size(), *width, *height));
      image = common::RgbaImage{*width, *height, std::move(*rgba)};
    } else if (op == "from_bytes") {
      auto bytes = bytes_of(field(args, "bytes"));
      if (!bytes) return std::unexpected(invalid(cmd, "bytes"));
      image = decode_bytes(*bytes);
    } else {
      const auto* path = field(args, "path");
      if (!path || !path->is_string()) return std::unexpected(invalid(cmd, "path"));
      GError* error = nullptr;
      image = decoded(gdk_pixbuf_new_from_file(std::string(path->get_string()).c_str(), &error), error);
    }
    if (!image) return std::unexpected(image.error());
    return bj::value(add(std::move(*image)));
  }
  // The remaining operations need a stored image, so the number is checked before the operation's
  // name: an unknown operation with an unknown number gets the number's error.
  auto rid = whole(field(args, "rid"));
  if (!rid) return std::unexpected(invalid(cmd, "rid"));
  auto it = images_.find(*rid);
  if (it == images_.end()) return std::unexpected(fmt::format("resource id {} is invalid", *rid));
  const auto& image = it->second;
  if (op == "size") return bj::value{{"width", image.width}, {"height", image.height}};
  if (op == "rgba") {
    bj::array out;
    out.reserve(image.pixels.size());
    // Without the cast, a byte of 0xff would go out as -1 where char is signed, not as 255.
    for (char c : image.pixels) out.emplace_back(static_cast<unsigned char>(c));
    return out;
  }
  return std::unexpected(commands::not_available_text(cmd));
}

commands::Result ImageResources::close(const bj::value& args) {
  auto rid = whole(field(args, "rid"));
  if (!rid) return std::unexpected(invalid("plugin:resources|close", "rid"));
  // Nothing erased means the number was never given out or is already closed, so a second close
  // fails.
  if (!images_.erase(*rid)) return std::unexpected(fmt::format("resource id {} is invalid", *rid));
  return bj::value(nullptr);
}

}  // namespace corvella::shell
