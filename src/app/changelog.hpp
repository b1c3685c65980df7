#pragma once
// The release list behind the release-notes dialog, fetched from the
// maker's web site and handed to the page as received (the page reads it).

#include <expected>
#include <string>

namespace corvella::app {

struct ChangelogOptions {
  std::string url = "https://corvella.dev/api/programs/52/releases";
  std::string ca_file;  // empty: the system's certificate store
  long timeout_ms = 10'000;
};

// The body, or "fetch changelog: " + the failure (transport, status 400 or
// more), or "read changelog: " + why the body is not text.
std::expected<std::string, std::string> fetch_changelog(const ChangelogOptions& options = {});

}  // namespace corvella::app
