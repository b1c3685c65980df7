// The front-end's commands of the gateway. None fails once its arguments
// are accepted, except the token commands, which answer the storage's text.

#include "commands/registry.hpp"
#include "common/blocking.hpp"
#include "gateway/gateway.hpp"
#include "gateway/token.hpp"

namespace corvella::gateway {

namespace asio = boost::asio;
using commands::Call;
using commands::Result;

namespace {

// A token answer of the blocking worker; its own failure as text.
Result token_result(const std::expected<std::expected<std::string, std::string>, std::string>& r) {
  if (!r) return std::unexpected("the token worker failed: " + r.error());
  if (!*r) return std::unexpected(r->error());
  return boost::json::value(**r);
}

}  // namespace

void register_commands(commands::Registry& r, std::shared_ptr<GatewayApp> app) {
  r.add_async("gateway_status", [app](const Call&) -> asio::awaitable<Result> {
    const GatewayStatus status = co_await app->state->status();
    co_return boost::json::value(status.to_json());
  });
  r.add_async("gateway_configure", [app](const Call& c) -> asio::awaitable<Result> {
    const bool enabled = c.args.flag("enabled");
    const auto port = static_cast<std::uint16_t>(c.args.u64("port"));
    const bool no_ask = c.args.flag("noAsk");
    const GatewayStatus status = co_await gateway_configure(app, enabled, port, no_ask);
    co_return boost::json::value(status.to_json());
  });
  r.add_async("gateway_token", [app](const Call&) -> asio::awaitable<Result> {
    GatewayState& state = *app->state;
    auto load = [&state] { return load_gateway_token(state); };
    const auto loaded = co_await common::run_blocking(app->blocking, load);
    co_return token_result(loaded);
  });
  r.add_async("gateway_regenerate_token", [app](const Call&) -> asio::awaitable<Result> {
    GatewayState& state = *app->state;
    auto regenerate = [&state] { return regenerate_gateway_token(state); };
    const auto made = co_await common::run_blocking(app->blocking, regenerate);
    co_return token_result(made);
  });
}

}  // namespace corvella::gateway
