#pragma once
// Agent coordination's public face: the state, the front-end commands that
// keep it in step with the window and answer its round trips, and the
// agent socket (agent_socket.hpp) through which the console tool reaches
// it.
//
//   coord_state.hpp    CoordState, the registry and its side tables
//   coord_env.hpp      what coordination needs of the rest of the program
//   desktop_env.hpp    the desktop program's environment
//   dispatch.hpp       handle_coord_request, dispatch_coord_op
//   requester.hpp      Requester, watch_for_hangup: a caller that hung up
//   reply_text.hpp     reply_display_text
//   agent_socket.hpp   start_agent_socket

#include "coord/coord_env.hpp"
#include "coord/coord_state.hpp"

#include <filesystem>
#include <functional>
#include <memory>

namespace corvella::commands {
class Registry;
}

namespace corvella::coord {

// coord_update, coord_forget, coord_reset, coord_set_chief, the switch
// commands, coord_set_servers, the answer commands, the window's
// type_prompt and the chief's files.
void register_commands(commands::Registry& registry, std::shared_ptr<CoordState> state,
                       std::shared_ptr<CoordEnv> env);

// chief_get, chief_set and chief_prepare, on the chief's folder under
// `home` (default: the user's home folder).
void register_chief_commands(commands::Registry& registry, std::function<std::filesystem::path()> home = {});

}  // namespace corvella::coord
