#pragma once
// The user's own shell, the one a new terminal starts.

#include <string>

namespace corvella::platform {

// The passwd entry's login shell; else $SHELL; else "/bin/sh".
std::string login_shell();

}  // namespace corvella::platform
