#include "app/telemetry_commands.hpp"

namespace corvella::app::telemetry {

void register_commands(commands::Registry& registry, std::shared_ptr<Telemetry> telemetry) {
  // All three hold the state's lock only briefly and never wait on the
  // network (forget requests run on threads of their own).
  registry.add("telemetry_set_mode", [telemetry](const commands::Call& call) -> commands::Result {
    telemetry->set_mode(call.args.text("mode"), call.args.opt_text("locale"));
    return nullptr;
  });
  registry.add("telemetry_count", [telemetry](const commands::Call& call) -> commands::Result {
    telemetry->count_feature(call.args.text("name"));
    return nullptr;
  });
  registry.add("telemetry_preview", [telemetry](const commands::Call& call) -> commands::Result {
    return boost::json::value(telemetry->preview(call.args.text("placeholderId")));
  });
}

}  // namespace corvella::app::telemetry
