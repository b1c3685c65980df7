#pragma once
// Three small bridges between the page and the desktop: the badge of
// waiting agents, the summon hotkey and whether the computer is shutting
// down.

#include "shell/shell.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

typedef struct _GDBusConnection GDBusConnection;

namespace corvella::shell {

// The desktop file the launcher entry belongs to.
inline constexpr std::string_view kLauncherAppUri = "application://com.thalmere.corvella.desktop";

// GTK thread. A count above 0 puts the dot on the corner of the main
// window's icon and the count on the dock's launcher entry; 0 takes both
// away. Without a main window nothing happens.
void set_taskbar_badge(Shell& shell, std::uint32_t count);

// Sends the launcher entry's Update signal on `bus` (the session bus).
void send_launcher_update(GDBusConnection* bus, std::uint32_t count);

// GTK thread. Drops the program's hotkey, then grabs `accel` when it is
// not empty; a key pressed brings the main window forward, or hides it when
// it is in front already. Errors read "hotkey '<accel>': <why>".
std::expected<void, std::string> set_global_hotkey(Shell& shell, const std::optional<std::string>& accel);

// Watches logind on `system_bus` (or the system bus when null): the
// PrepareForShutdown signal and this login's State. Holds a delay
// inhibitor so that the pages can see the shutdown coming before their
// shells end. GTK thread, once.
void start_shutdown_watch(GDBusConnection* system_bus = nullptr);

// From the values the watch has cached; never asks the bus.
bool os_shutting_down();

}  // namespace corvella::shell
