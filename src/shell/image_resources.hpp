#pragma once
// The images pages hold by number ("plugin:image|<op>", the default window
// icon, the clipboard's image) until they close them
// ("plugin:resources|close").

#include "commands/command.hpp"
#include "common/rgba_image.hpp"

#include <boost/json/value.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>

typedef struct _GdkPixbuf GdkPixbuf;

namespace corvella::shell {

// A pixbuf's rows without their padding, with an opaque alpha added where
// the image has none; nothing for a layout other than 8-bit RGB(A).
std::optional<common::RgbaImage> rgba_of_pixbuf(GdkPixbuf* pixbuf);

class ImageResources {
 public:
  // The image's number, never reused in the program's life.
  std::uint32_t add(common::RgbaImage image);
  // Answers "plugin:image|<op>" (new, from_bytes, from_path, rgba, size).
  commands::Result operation(std::string_view op, std::string_view cmd, const boost::json::value& args);
  // Forgets image `rid`; an unknown number is an error.
  commands::Result close(const boost::json::value& args);

 private:
  std::map<std::uint32_t, common::RgbaImage> images_;
  std::uint32_t next_ = 1;
};

}  // namespace corvella::shell
