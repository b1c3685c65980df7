#pragma once
// Readable, stable names for parameterised tests. Without a name generator
// GoogleTest prints a struct parameter as its raw bytes, pointers included,
// so the names CTest discovers differ from those of the next run.

#include <cctype>
#include <cstddef>
#include <string>
#include <string_view>

namespace corvella::testing {

// `words` with each run of characters a test name may not hold (anything
// but ASCII letters and digits) turned into one '_' and the ends trimmed;
// "case" when nothing is left.
inline std::string param_name(std::string_view words) {
  std::string name;
  bool gap = false;
  for (const char c : words) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      if (gap && !name.empty()) name += '_';
      name += c;
      gap = false;
    } else {
      gap = true;
    }
  }
  return name.empty() ? "case" : name;
}

// The case's position first, for tables whose words alone may repeat once
// cleaned ("/docs" and "/docs/"). Never digits alone: CTest would read a
// bare number as GoogleTest's default index and append the raw bytes.
inline std::string param_name(std::size_t index, std::string_view words) {
  return std::to_string(index) + "_" + param_name(words);
}

}  // namespace corvella::testing
