// Saves the store over and over for the crash test: save number i holds
// `crash_test_config(i)`. Arguments: first index, count. It writes one
// byte to standard output when the saves begin and one after each save,
// so the test can aim its kill inside a save rather than at the program's
// start-up, which a sanitizer build makes longer than many saves.
#include "config/store.hpp"
#include "crash_config.hpp"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const long first = std::atol(argv[1]);
  const long count = std::atol(argv[2]);
  std::fputc('+', stdout);
  std::fflush(stdout);
  for (long i = first; i < first + count; ++i) {
    auto r = corvella::config::write_store_file(corvella::testing::crash_test_config(i));
    if (!r) {
      std::fprintf(stderr, "%s\n", r.error().c_str());
      return 1;
    }
    std::fputc('+', stdout);
    std::fflush(stdout);
  }
  return 0;
}
