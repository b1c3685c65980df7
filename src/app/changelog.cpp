/*
 * Makes one blocking request for the release list and passes the body on unparsed, with each
 * failure turned into text that names the step.
 */
#include "app/changelog.hpp"

#include "common/http_client.hpp"
#include "common/unicode.hpp"

namespace corvella::app {

std::expected<std::string, std::string> fetch_changelog(const ChangelogOptions& options) {
  http::Request req;
  req.url = options.url;
  req.ca_file = options.ca_file;
  req.timeout_ms = options.timeout_ms;
  req.headers = {"Accept: application/json"};
  auto body = http::fetch(req);
  if (!body) return std::unexpected("fetch changelog: " + body.error());
  // The caller in commands.cpp puts this text in a JSON string, which has to be UTF-8.
  if (!common::is_valid_utf8(*body))
    return std::unexpected(std::string("read changelog: the answer is not UTF-8 text"));
  return std::move(*body);
}

}  // namespace corvella::app
