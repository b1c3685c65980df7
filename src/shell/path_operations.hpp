#pragma once
// The path operations pages may call ("plugin:path|<op>"): the user's and
// the program's folders from the XDG conventions, and lexical path helpers.

#include "commands/command.hpp"

#include <boost/json/value.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvella::shell {

// The folders a page may ask for, numbered as the page's path client sends
// them in `directory`.
enum class BaseFolder {
  audio = 1,
  cache,
  config,
  data,
  local_data,
  document,
  download,
  picture,
  public_share,
  video,
  resource,
  temp,
  app_config,
  app_data,
  app_local_data,
  app_cache,
  app_log,
  desktop,
  executable,
  font,
  home,
  runtime,
  template_folder,
};

// The folder `base` stands for on this desktop, the program's own ones named
// after `identifier`; nothing when the desktop has no such folder.
std::optional<std::filesystem::path> base_folder(BaseFolder base, std::string_view identifier);

// Serves "plugin:path|<op>"; the answer or "Command ... not found".
commands::Result path_operation(std::string_view op, std::string_view cmd, const boost::json::value& args,
                                std::string_view identifier);

}  // namespace corvella::shell
