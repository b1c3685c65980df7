/*
 * Runs the context builder on a short-lived thread, because the stack size can be chosen for a new
 * thread but not for the caller's, and hands the finished context back by move.
 */
#include "shell/program/context_on_stack.hpp"

#include "context/web_assets.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <cstring>
#include <optional>

namespace corvella::shell {

std::expected<context::AppContext, std::string> build_context_on_own_stack() {
  constexpr std::size_t kStack = 8u << 20;
  std::optional<context::AppContext> result;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStack);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* out) -> void* {
        static_cast<std::optional<context::AppContext>*>(out)->emplace(
            context::generate_context(context::web_asset_table()));
        return nullptr;
      },
      &result);
  pthread_attr_destroy(&attr);
  if (rc != 0)
    return std::unexpected(fmt::format("unable to create thread with 8MiB stack: {}", std::strerror(rc)));
  // Joining before `result` is read or leaves scope keeps the pointer given to the thread valid.
  pthread_join(thread, nullptr);
  return std::move(*result);
}

}  // namespace corvella::shell
