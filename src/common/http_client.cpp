/*
 * Each call runs one blocking libcurl transfer on a fresh handle. `perform_coded` does the work:
 * it sets up the handle, lets `collect_body` pass the answer's bytes through a `Sink` to a string
 * or a file descriptor, and then turns the sink's flags and curl's code into a `Response` or a
 * `Failure`. `perform` reduces that failure to its text, and `fetch` also turns statuses from 300
 * up into failures. The calls share only curl's one-time global setup.
 */
#include "common/http_client.hpp"

#include "common/write_all.hpp"

#include <curl/curl.h>

#include <cstring>

#include <memory>
#include <mutex>

namespace corvella::http {

namespace {

// `call_once` makes threads that arrive together wait until the first has finished the setup, so
// no handle is created before it.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Carries the body's destination into curl's callback and the reason for a stop back out, since
// the callback itself can only return a byte count.
struct Sink {
  std::string* body;  // null: drain (or write to `fd`)
  std::size_t cap;
  int fd = -1;
  std::size_t written = 0;
  bool over = false;
  int write_error = 0;
};

// Curl calls this once per piece of the body. Returning anything but `n` aborts the transfer, so
// the reason is stored in the sink first. A drained body returns before the cap check and may have
// any length.
std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t n = size * count;
  if (sink->fd >= 0) {
    // The piece is checked before it is written: with a cap of 10 and 8 bytes written, 2 more
    // pass, but 3 more make 11 and stop the transfer. Earlier pieces stay in the file.
    if (sink->written + n > sink->cap) {
      sink->over = true;
      return 0;
    }
    if (auto w = common::write_all(sink->fd, std::string_view(data, n)); !w) {
      sink->write_error = w.error();
      return 0;
    }
    sink->written += n;
    return n;
  }
  if (!sink->body) return n;
  if (sink->body->size() + n > sink->cap) {
    sink->over = true;
    return 0;  // curl ends the transfer with a write error
  }
  sink->body->append(data, n);
  return n;
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

// An HTTP error status still counts as success here; only transport trouble and the program's own
// limits become a `Failure`. The descriptor in `body_fd` is left open for the caller.
std::expected<Response, Failure> perform_coded(const Request& request) {
  init_curl_once();
  std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
  if (!curl) return std::unexpected(Failure{"could not start an HTTP request", "other", 0});

  std::unique_ptr<curl_slist, ListDeleter> headers;
  for (const auto& h : request.headers) {
    // On failure the list stays as it was and is freed with `headers`.
    curl_slist* list = curl_slist_append(headers.get(), h.c_str());
    if (!list) return std::unexpected(Failure{"out of memory", "other", 0});
    // Appending to a non-empty list returns the same head, so only the first append is stored;
    // resetting to the pointer already held would free the list.
    if (!headers) headers.reset(list);
  }

  Response response;
  Sink sink{request.keep_body && request.body_fd < 0 ? &response.body : nullptr, request.body_cap,
            request.body_fd};
  char error[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, request.protocols.c_str());
  if (request.method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // Curl keeps this pointer without copying, so `request` must stay alive until the transfer
    // ends. The explicit size below lets a body contain zero bytes.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, request.timeout_ms);
  // Without this, curl may use SIGALRM to time out name lookups, which affects the whole process
  // and is unsuitable with several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!request.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, request.ca_file.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  // A download to a file is written in large pieces rather than curl's 16 KiB.
  if (request.body_fd >= 0) curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 512L * 1024);

  const CURLcode rc = curl_easy_perform(c);
  // The sink is examined before `rc`, because both of its stops reach curl as the same general
  // write error.
  if (sink.write_error)
    return std::unexpected(
        Failure{std::string("could not write the answer: ") + std::strerror(sink.write_error), "other", 0});
  if (sink.over)
    return std::unexpected(
        Failure{"answer larger than " + std::to_string(request.body_cap) + " bytes", "other", 0});
  if (rc != CURLE_OK)
    return std::unexpected(Failure{std::string(error[0] ? error : curl_easy_strerror(rc)),
                                   transfer_kind(static_cast<int>(rc)), static_cast<int>(rc)});
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

// The returned views point to string literals, so a `Failure` can hold one without owning it.
std::string_view transfer_kind(int code) {
  switch (static_cast<CURLcode>(code)) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "name";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_USE_SSL_FAILED:
      return "tls";
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_TOO_MANY_REDIRECTS:
      return "offline";
    default:
      return "other";
  }
}

std::expected<Response, std::string> perform(const Request& request) {
  auto response = perform_coded(request);
  if (!response) return std::unexpected(std::move(response.error().text));
  return std::move(*response);
}

// The status is known only after the transfer, so with `body_fd` set an error page has already
// been written to the file when this fails. On success the returned string is then empty.
std::expected<std::string, std::string> fetch(const Request& request) {
  auto response = perform(request);
  if (!response) return std::unexpected(std::move(response.error()));
  if (response->status >= 400)
    return std::unexpected(url_for_errors(request.url) + ": status code " + std::to_string(response->status));
  // Redirects are never followed, so a redirect's body is never the answer
  // asked for: a webhook it answered was not delivered, a download it
  // answered is not the package.
  if (response->status >= 300)
    return std::unexpected(url_for_errors(request.url) + ": redirect (" + std::to_string(response->status) +
                           ") not followed");
  return std::move(response->body);
}

std::string url_for_errors(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return "…";
  const std::size_t host_at = scheme_end + 3;
  const auto host_end = url.find_first_of("/?#", host_at);
  std::string_view authority =
      url.substr(host_at, host_end == std::string_view::npos ? url.npos : host_end - host_at);
  std::string out(url.substr(0, host_at));
  // A user or password before the host is a secret too.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    // The search for the last "@" keeps a password that itself contains "@" entirely hidden.
    out += "…@";
    authority.remove_prefix(at + 1);
  }
  out += authority;
  if (host_end != std::string_view::npos) out += "/…";
  return out;
}

}  // namespace corvella::http
