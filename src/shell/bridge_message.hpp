#pragma once
// The wire form of one page call and of its answer (docs/bridge.md): the
// page posts the JSON text {"cmd", "args"} and gets back the JSON text of
// {"ok":true,"value":V} or {"ok":false,"error":"text"}, written by
// commands::PageJson::answer.

#include "commands/command.hpp"

#include <boost/json/value.hpp>

#include <expected>
#include <string>
#include <string_view>

namespace corvella::shell {

struct PageCall {
  std::string cmd;
  boost::json::value args;  // an empty object when the page sent none
};

// Reads one posted message. A message that is not a JSON object with a
// string "cmd" is refused with a text that says why.
std::expected<PageCall, std::string> parse_page_call(std::string_view text);

// "plugin:<group>|<op>": a shell operation, served by the shell itself.
bool is_shell_operation(std::string_view cmd);

}  // namespace corvella::shell
