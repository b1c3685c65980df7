/*
 * Builds one webhook message and posts it. send_webhook checks the scheme and passes on to
 * post_webhook, which gets body and content type from webhook_body, fills in a request and blocks
 * until the fetch ends. Failures come back as text in the result, and nothing is retried here.
 */
#include "app/webhook.hpp"

#include "common/http_client.hpp"
#include "common/json.hpp"

#include <boost/json/object.hpp>

namespace corvella::app {

WebhookBody webhook_body(std::string_view text, const std::optional<std::string>& format) {
  // Only the exact word "text" selects plain text; a missing format or "TEXT" gets the JSON
  // object.
  if (format && *format == "text") return {"text/plain; charset=utf-8", std::string(text), true};
  // Discord reads `content`, ntfy `message`, Slack `text`: one body serves all three.
  boost::json::object o;
  o["content"] = text;
  o["message"] = text;
  o["text"] = text;
  return {"application/json", json::to_string(o), false};
}

std::expected<void, std::string> post_webhook(const std::string& url, std::string_view text,
                                              const std::optional<std::string>& format,
                                              const WebhookOptions& options) {
  WebhookBody body = webhook_body(text, format);
  http::Request request;
  request.method = "POST";
  request.url = url;
  request.protocols = "http,https";
  request.headers.push_back("Content-Type: " + body.content_type);
  if (body.titled) request.headers.push_back("X-Title: Corvella");
  // Moved out last, after the content type and the title flag have been read.
  request.body = std::move(body.body);
  request.ca_file = options.ca_file;
  request.timeout_ms = options.timeout_ms;
  request.keep_body = false;
  auto answer = http::fetch(request);
  if (!answer) return std::unexpected("webhook: " + answer.error());
  return {};
}

std::expected<void, std::string> send_webhook(const std::string& url, std::string_view text,
                                              const std::optional<std::string>& format,
                                              const WebhookOptions& options) {
  if (!url.starts_with("https://") && !url.starts_with("http://"))
    return std::unexpected("webhook URL must start with http(s)://");
  return post_webhook(url, text, format, options);
}

}  // namespace corvella::app
