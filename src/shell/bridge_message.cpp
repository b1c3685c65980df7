#include "shell/bridge_message.hpp"

#include "common/strict_json.hpp"

#include <boost/json/object.hpp>

namespace corvella::shell {

std::expected<PageCall, std::string> parse_page_call(std::string_view text) {
  // A repeated key is refused outright rather than letting the last one
  // win silently: records such as a pane's parameters must not read one
  // value here and another in a reader that sees the first.
  auto parsed = strict::parse_json_unique_keys(text);
  if (!parsed) return std::unexpected("malformed call: " + parsed.error());
  auto* obj = parsed->if_object();
  if (!obj) return std::unexpected(std::string("malformed call: not an object"));
  auto* cmd = obj->if_contains("cmd");
  if (!cmd || !cmd->is_string()) return std::unexpected(std::string("malformed call: no command name"));
  PageCall call{std::string(cmd->get_string()), boost::json::object()};
  if (auto* args = obj->if_contains("args"); args && !args->is_null()) call.args = std::move(*args);
  return call;
}

bool is_shell_operation(std::string_view cmd) {
  return cmd.starts_with("plugin:");
}

}  // namespace corvella::shell
