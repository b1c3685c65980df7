// The C++ tests' signalling road, driven as pid_reuse_check.py asks:
//
//     own_process_probe <pidfd|ticks>

#include "support/own_process.hpp"

#include <iostream>
#include <map>
#include <string>

// Reads requests of a word and a pid, plus a signal number for all but know, and prints a flushed
// answer to each known word. A know request keeps an OwnProcess under its pid, and later signals
// go through that kept handle, never through the bare number.
int main(int argc, char** argv) {
  using corvella::testing::OwnProcess;
  const bool use_pidfd = argc > 1 && std::string(argv[1]) == "pidfd";
  std::map<pid_t, OwnProcess> known;
  for (std::string word; std::cin >> word;) {
    pid_t pid = 0;
    std::cin >> pid;
    if (word == "know") {
      auto own = OwnProcess::know(pid, std::nullopt, use_pidfd);
      const bool ok = static_cast<bool>(own);
      // Only a process that could be known is kept; signalling another pid answers "not-sent", or
      // 0 for signal-below.
      if (ok) known[pid] = std::move(own);
      std::cout << (ok ? "known" : "unknown") << std::endl;
      continue;
    }
    int sig = 0;
    std::cin >> sig;
    const auto it = known.find(pid);
    if (word == "signal") {
      std::cout << (it != known.end() && it->second.signal(sig) ? "sent" : "not-sent") << std::endl;
    } else if (word == "signal-below") {
      int sent = 0;
      if (it != known.end())
        for (const auto& own : it->second.below()) sent += own.signal(sig) ? 1 : 0;
      std::cout << sent << std::endl;
    } else {
      std::cerr << "no such request: " << word << "\n";
      return 2;
    }
  }
  return 0;
}
