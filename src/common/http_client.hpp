#pragma once
// One HTTP(S) request with libcurl, for everything the program asks of the
// outside: certificates verified, one time limit for the whole exchange, no
// signals, no redirects followed, and a cap on the answer it keeps.
// Failure texts never carry the request's headers, body or the address's
// path and query, which may hold a token (a chat webhook's address is the
// key that lets anyone post to it).

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace corvella::http {

struct Request {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;
  std::vector<std::string> headers;  // "Name: value", sent in this order
  std::string body;                  // sent with POST
  std::string protocols = "https";   // schemes allowed, in curl's list form: "https" or "http,https"
  std::string ca_file;               // empty: the system's certificate store
  long timeout_ms = 10'000;          // the whole request, answer included
  bool keep_body = true;             // false: the answer's body is drained, not kept
  std::size_t body_cap = 8u << 20;   // a longer kept (or written) body fails the request
  // At or above zero: the body is written to this open file instead of
  // kept, so a large download never sits in memory (`keep_body` ignored).
  int body_fd = -1;
};

struct Response {
  long status = 0;
  std::string body;  // empty unless `keep_body`
};

// A transport failure: the client's description, and its kind read from
// the transfer library's own code (never from the words, which name the
// host and vary by version): "name" (resolution), "tls" (the secure
// connection or its certificate), "offline" (no connection, time-out,
// nothing or a broken answer), "other"; code 0 for the program's own limits
// (cap, writing), whose kind is "other".
struct Failure {
  std::string text;
  std::string_view kind;
  int code = 0;
};

// The kind of the transfer library's code (as above).
std::string_view transfer_kind(int code);

// The answer with whatever status it has, or the transport failure.
std::expected<Response, Failure> perform_coded(const Request& request);

// The same with the failure's description alone.
std::expected<Response, std::string> perform(const Request& request);

// The body of an answer below 300; an answer of 400 or more fails with
// `url_for_errors(url) + ": status code " + status`, a redirect (300 to
// 399) with `url_for_errors(url) + ": redirect (" + status + ") not followed"`.
std::expected<std::string, std::string> fetch(const Request& request);

// The address as failure texts may show it: scheme, host and port, with any
// path, query or user part replaced by "…" ("https://discord.com/…").
std::string url_for_errors(std::string_view url);

}  // namespace corvella::http
