#pragma once
// From the command word and its arguments to the one request the tool
// sends: which words are the pane, the text, the options and the flags,
// their defaults, the prompt read from a file or standard input, and the
// local paths of transfers made absolute.

#include "cli/args.hpp"

#include <boost/json/object.hpp>

#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace corvella::cli {

// What a request reads from outside the arguments; tests give their own.
struct RequestInputs {
  std::string session;  // CORVELLA_SESSION, "" when unset
  std::function<std::expected<std::string, std::string>()> read_stdin;
  std::function<std::expected<std::string, std::string>(const std::string&)>
      read_file;  // errors as display text
  std::function<std::string(const std::string&)> absolute_path;
};

// The inputs of this process: its environment, standard input, files and
// current folder.
RequestInputs process_inputs();

// The request, or the error text printed after "corvella: ".
std::expected<boost::json::object, std::string> build_request(std::string_view command, const Words& args,
                                                              const RequestInputs& in);

// A path's absolute form without touching the disk: relative to
// `current`, "." and ".." resolved; "" as it is.
std::string absolute_path_text(const std::string& path, const std::string& current);

}  // namespace corvella::cli
