#pragma once
// One request to the running desktop program over its agent socket: one
// compact JSON line out, one line back. No time limit of its own beyond
// the connect retries; the caller bounds the wait.

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <expected>
#include <filesystem>
#include <string>

namespace corvella::cli {

struct TransportError {
  // The answer was missing, cut short or not JSON: the program closed the
  // connection without a whole answer.
  bool closed = false;
  std::string text;
};

// CORVELLA_SOCKET when set (even empty), else `corvella-agent` in the
// runtime folder; an error text when that folder is unusable.
std::expected<std::filesystem::path, std::string> socket_path_from_env();

// The request line as sent: compact JSON, keys sorted, a line feed.
std::string request_line(const boost::json::object& request);

std::expected<boost::json::value, TransportError> pipe_request(const std::filesystem::path& path,
                                                               const std::string& line);

}  // namespace corvella::cli
