/*
 * Picks the seconds to wait by command word, adding a margin or a base to the time that the
 * arguments of wait, ask and prompt ask for.
 */
#include "cli/budget.hpp"

namespace corvella::cli {

std::uint64_t command_budget(std::string_view command, const Words& args) {
  if (command == "wait") {
    const auto t = opt_value(args, "--timeout");
    const auto secs = t ? whole_number(*t) : std::nullopt;
    // "--timeout 60" gives 75; without a usable number, 615 is build_request's 600-second default
    // plus 15.
    return secs ? *secs + 15 : 615;
  }
  if (command == "ask") return ask_timeout_arg(args) + 500;
  if (command == "spawn") return 200;
  if (command == "link" || command == "open-project") return 360;
  if (command == "app") return 2160;
  if (command == "send" || command == "fetch") return 1800;
  if (command == "update") return has_flag(args, "--check") ? 30 : 330;
  if (command == "prompt") {
    const std::uint64_t base = opt_value(args, "--when") == "ready" ? 200 : 60;
    return base + wait_start_arg(args).first.value_or(0);
  }
  return 30;
}

}  // namespace corvella::cli
