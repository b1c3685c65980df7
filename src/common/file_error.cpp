/*
 * Builds the text of file failures: the errno overload of file_error words the number through
 * os_error, then the other overload joins verb, quoted path and cause.
 */
#include "common/file_error.hpp"

#include "common/file_read.hpp"

#include <fmt/format.h>

#include <cstring>

namespace corvella::common {

std::string quote_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      case '\0': out.append("\\0"); break;
      default:
        if (c < 0x20 || c == 0x7f)
          out.append(fmt::format("\\u{{{:x}}}", c));
        else
          out.push_back(ch);
    }
  }
  out.push_back('"');
  return out;
}

std::string os_error(int errnum) {
  // This value is -1, not an errno, so it is answered before strerror_r is asked.
  if (errnum == kNotRegularFile) return "not a regular file";
  char buf[256];
  // The GNU strerror_r answers a pointer that may or may not be `buf`.
  const char* msg = strerror_r(errnum, buf, sizeof buf);
  return fmt::format("{} (os error {})", msg, errnum);
}

std::string file_error(std::string_view verb, const std::filesystem::path& path, std::string_view cause) {
  return fmt::format("{} {}: {}", verb, quote_text(path.native()), cause);
}

std::string file_error(std::string_view verb, const std::filesystem::path& path, int errnum) {
  return file_error(verb, path, os_error(errnum));
}

}  // namespace corvella::common
