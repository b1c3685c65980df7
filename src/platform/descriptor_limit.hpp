#pragma once
// The limit on open descriptors. A desktop session starts programs with a
// soft limit of 1,024, well below the hard one; this program holds a
// descriptor or two for every pane, connection, watch and file in flight,
// and with many panes that soft limit is what runs out. The programs it
// starts in its panes get the limit they would have had anyway, also when
// they run under a daemon the program started after raising its own: the
// session's limit travels with the environment.

#include <sys/resource.h>

namespace corvella::platform {

// Raises this process's soft limit to its hard limit (once per process;
// later calls change nothing) and answers the session's soft limit: the one
// a parent that raised its own recorded, else the one this process had.
rlim_t raise_descriptor_limit();

// Between fork and exec of a child the user runs: the soft limit the
// process had before it raised its own. Async-signal-safe.
void restore_child_descriptor_limit();

}  // namespace corvella::platform
