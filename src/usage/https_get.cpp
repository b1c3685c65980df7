/*
 * Performs one blocking HTTPS GET with a fresh libcurl handle. The library is set up once per
 * process, then the headers and options are set, and the transfer gathers the answer into a
 * string. The handle and the header list belong to smart pointers, so each early return frees
 * them.
 */
#include "usage/https_get.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace corvella::usage {

namespace {

void init_curl_once() {
  static std::once_flag once;
  // Setting up libcurl is not thread-safe in all builds, so simultaneous first callers wait here
  // for one of them to do it.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  // libcurl takes a count other than the one it passed in as a write error and ends the transfer.
  return size * count;
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

std::expected<std::string, std::string> https_get(const HttpsGet& request) {
  init_curl_once();
  std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
  if (!curl) return std::unexpected("could not start an HTTP request");

  std::unique_ptr<curl_slist, ListDeleter> headers;
  for (const auto& h : request.headers) {
    // On failure the list stays as it was and is freed with `headers`.
    curl_slist* list = curl_slist_append(headers.get(), h.c_str());
    if (!list) return std::unexpected("out of memory");
    // Appending to a list that has entries returns the same head, so ownership is taken just once.
    // libcurl does not copy the list, which must live until the transfer ends.
    if (!headers) headers.reset(list);
  }

  std::string body;
  char error[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, request.timeout_ms);
  // Keeps libcurl from using signals for its timeouts, which does not suit a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!request.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, request.ca_file.c_str());
  // Makes an answer of 400 or above an error, so that its page is not returned as the body.
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);

  const CURLcode rc = curl_easy_perform(c);
  // libcurl may leave the buffer empty, and then the code's general description serves.
  if (rc != CURLE_OK) return std::unexpected(std::string(error[0] ? error : curl_easy_strerror(rc)));
  return body;
}

}  // namespace corvella::usage
