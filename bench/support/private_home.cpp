// Linked into every benchmark program: before main, a benchmark started
// outside a private home starts itself again through bench/run_private.mjs,
// so that nothing it runs (the program's own code takes the home from the
// password database) reads or writes the real home of whoever runs it.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// True inside a private mount namespace of the end-to-end sandboxes (the one
// run_private.mjs makes, or that of a benchmark script that started this
// program as a helper of its own): its processes carry the mount namespace
// they came from, and this one is another.
bool in_private_home() {
  const char* outer = std::getenv("CORVELLA_E2E_OUTER_MOUNTS");
  if (!outer || !*outer) return false;
  char own[128] = {};
  const ssize_t n = ::readlink("/proc/self/ns/mnt", own, sizeof own - 1);
  return n > 0 && std::strcmp(own, outer) != 0;
}

__attribute__((constructor)) void enter_private_home() {
  if (in_private_home()) return;
  std::vector<std::string> words = {CORVELLA_BENCH_NODE, CORVELLA_BENCH_RUNNER, "/proc/self/exe"};
  // The program's own arguments, from the kernel's copy: main has not run.
  if (FILE* f = std::fopen("/proc/self/cmdline", "rb")) {
    std::string all;
    char buf[4096];
    for (std::size_t got; (got = std::fread(buf, 1, sizeof buf, f)) > 0;) all.append(buf, got);
    std::fclose(f);
    std::size_t at = all.find('\0');
    while (at != std::string::npos && at + 1 < all.size()) {
      const std::size_t end = all.find('\0', at + 1);
      words.push_back(all.substr(at + 1, end - at - 1));
      at = end;
    }
  }
  char self[4096] = {};
  if (::readlink("/proc/self/exe", self, sizeof self - 1) > 0) words[2] = self;
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  ::execv(argv[0], argv.data());
  std::fprintf(stderr, "benchmark: cannot start itself in a private home (%s: %s); not run\n", argv[0],
               std::strerror(errno));
  std::_Exit(2);
}

}  // namespace
