#pragma once
// Builds the application context on its own thread with an 8 MiB stack, as
// the context builder expects; the caller waits for it.

#include "context/app_context.hpp"

#include <expected>
#include <string>

namespace corvella::shell {

std::expected<context::AppContext, std::string> build_context_on_own_stack();

}  // namespace corvella::shell
