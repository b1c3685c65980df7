/*
 * Ties command names to handlers that take named arguments out of a Call, run the matching config
 * function and turn its outcome into a Result: null, a JSON value or an error. The handlers keep
 * no state of their own; what is saved lives behind the functions they call. Saving settings or a
 * server goes through a strict read of the argument first, so a malformed one is reported under
 * its argument name before anything is written.
 */
#include "config/commands.hpp"

#include "common/json.hpp"
#include "config/secrets.hpp"
#include "config/server_commands.hpp"
#include "config/settings_commands.hpp"
#include "config/settings_io.hpp"
#include "config/list_commands.hpp"

namespace corvella::config {

namespace {

using commands::Call;
using commands::Result;
using commands::null_or;
using commands::Run;

// Our own compact text back as a value for the reply. It nests as deep as
// the store file it came from, which its reader already bounded.
Result value_of(const std::string& text) {
  return json::parse(text);
}

// The config layer answers with finished JSON text, while a Result carries a value, so the text is
// parsed once more here; a load error is passed on as it is.
Result load_config(const Call&) {
  auto doc = load_config_json();
  if (!doc) return std::unexpected(doc.error());
  return value_of(*doc);
}

Result save_settings_handler(const Call& call) {
  auto settings = settings_from_json(call.args.value("settings"));
  if (!settings) return std::unexpected(call.args.invalid("settings", settings.error()));
  return null_or(save_settings(*settings));
}

// Replies with the record that save_server hands back, not the argument, which has been moved from
// by then. The front end should therefore take its copy from the reply.
Result save_server_handler(const Call& call) {
  auto server = read_server(strict::Node::of_json(call.args.value("server")));
  if (!server) return std::unexpected(call.args.invalid("server", server.error().text()));
  auto saved = save_server(std::move(*server));
  if (!saved) return std::unexpected(saved.error());
  std::string out;
  write_server_json(out, *saved);
  return value_of(out);
}

}  // namespace

void register_commands(commands::Registry& registry) {
  registry.add("load_config", load_config);
  registry.add("save_settings", save_settings_handler);
  registry.add("set_ui_lang", [](const Call& call) -> Result {
    set_ui_lang(std::string(call.args.text("lang")));
    return boost::json::value(nullptr);
  });
  registry.add("config_path", [](const Call&) -> Result { return boost::json::string(config_path()); });
  // A file manager on the bus may take its time to answer.
  registry.add(
      "open_config", [](const Call& call) { return null_or(open_config(call.args.flag("reveal"))); }, Run::worker);

  registry.add("save_server", save_server_handler);
  registry.add(
      "delete_server", [](const Call& call) { return null_or(delete_server(call.args.text("id"))); }, Run::worker);
  registry.add("save_server_order",
               [](const Call& call) { return null_or(save_server_order(call.args.texts("ids"))); });
  registry.add("save_folders", [](const Call& call) { return null_or(save_folders(call.args.texts("folders"))); });
  register_list_commands(registry);

  // The Secret Service may wait on an unlock prompt.
  registry.add(
      "has_secret",
      [](const Call& call) -> Result {
        auto has = has_secret(call.args.text("serverId"));
        // A failed lookup stays an error instead of turning into false, so the caller can tell "no
        // secret" from "could not ask".
        if (!has) return std::unexpected(has.error());
        return boost::json::value(*has);
      },
      Run::worker);
  registry.add(
      "set_secret",
      [](const Call& call) { return null_or(set_secret(call.args.text("serverId"), call.args.text("secret"))); },
      Run::worker);
  registry.add(
      "copy_secret",
      [](const Call& call) { return null_or(copy_secret(call.args.text("fromId"), call.args.text("toId"))); },
      Run::worker);
}

}  // namespace corvella::config
