#pragma once
// The tool's entry: one run is one request. Reads the command line, builds
// the request, sends it on a worker thread, waits for the answer no longer
// than the command's budget, prints it and ends with an exit code: 0 for
// success (or help), 1 for a refused or failed request or an unreachable
// program, 2 for a usage error or a refused request size.

#include "cli/build_request.hpp"
#include "cli/pipe_client.hpp"

#include <boost/json/value.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

namespace corvella::cli {

// The longest request line, its line feed included: the program reads no
// more than this, so the tool refuses anything longer rather than have it
// cut off.
inline constexpr std::size_t kLineLimit = 65536;

struct Outcome {
  int code = 0;
  std::string out;
  std::string err;
};

struct Prepared {
  std::string command;
  std::string line;  // with the budget and the line feed
  std::uint64_t budget = 0;
  bool raw = false;  // --json
};

// Everything before the request leaves: usage, help, the request, its
// budget and its size. An Outcome ends the run there.
std::variant<Outcome, Prepared> prepare(const Words& argv, const RequestInputs& in);

using Answer = std::expected<boost::json::value, TransportError>;

// What the run prints for the answer; none is a wait that ran out.
Outcome finish(const Prepared& p, const std::optional<Answer>& answer, const std::string& session);

int cli_main(int argc, char** argv);

}  // namespace corvella::cli
