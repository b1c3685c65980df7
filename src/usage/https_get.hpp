#pragma once
// One HTTPS GET with libcurl: certificates verified, a hard time limit, no
// signals, no redirects.

#include <expected>
#include <string>
#include <vector>

namespace corvella::usage {

struct HttpsGet {
  std::string url;                   // https:// only
  std::vector<std::string> headers;  // "Name: value", sent in this order
  std::string ca_file;               // empty: the system's certificate store
  long timeout_ms = 10'000;          // the whole request, answer included
};

// The body of a 2xx/3xx answer, or the client's description of the failure
// (an answer of 400 and above is a failure). The description never
// contains the request's headers.
std::expected<std::string, std::string> https_get(const HttpsGet& request);

}  // namespace corvella::usage
