#pragma once
// Leaving the starting process behind: the daemon runs in a session of its
// own, with no terminal, its standard streams on /dev/null.

#include <expected>
#include <string>

namespace corvella::daemon {

enum class Role { starter, daemon };

// Forks twice. The starting process gets `starter` once the daemon exists
// and should end; the daemon itself gets `daemon`. Inherited descriptors
// (the listening socket) stay open in the daemon.
std::expected<Role, std::string> leave_starter();

}  // namespace corvella::daemon
