#pragma once
// The local HTTP gateway's public face: its managed state, its four
// commands, and the service that runs the listener on 127.0.0.1.
//
//   gateway_state.hpp  GatewayState, GatewayStatus
//   service.hpp        GatewayApp, GatewayLimits, gateway_configure
//   token.hpp          the access token and where it is kept
//   http_head.hpp      reading and checking one request head
//   http_reply.hpp     the replies
//   endpoints.hpp      the routes

#include "gateway/gateway_state.hpp"
#include "gateway/service.hpp"

#include <memory>

namespace corvella::commands {
class Registry;
}

namespace corvella::gateway {

// gateway_configure, gateway_status, gateway_token, gateway_regenerate_token.
void register_commands(commands::Registry& registry, std::shared_ptr<GatewayApp> app);

}  // namespace corvella::gateway
