#pragma once
// Webhook messages to the user's chat or push receiver (Discord, Slack,
// ntfy): one POST per message, as JSON that each of them reads, or as plain
// text with a title header.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace corvella::app {

struct WebhookOptions {
  long timeout_ms = 10'000;  // the whole request
  std::string ca_file;       // empty: the system's certificate store
};

// The request body and its content type for `format` ("text", or anything
// else for the JSON object whose three members all hold the text).
struct WebhookBody {
  std::string content_type;
  std::string body;
  bool titled = false;  // plain text carries "X-Title: Corvella"
};
WebhookBody webhook_body(std::string_view text, const std::optional<std::string>& format);

// The POST itself (blocking). Success is any answer below 400; its body is
// not read. The failure text names the receiver by scheme, host and port
// only: the rest of a webhook address is the key to post to it.
std::expected<void, std::string> post_webhook(const std::string& url, std::string_view text,
                                              const std::optional<std::string>& format,
                                              const WebhookOptions& options = {});

// `post_webhook` after the address's scheme has been checked: exactly
// "https://" or "http://", as written.
std::expected<void, std::string> send_webhook(const std::string& url, std::string_view text,
                                              const std::optional<std::string>& format,
                                              const WebhookOptions& options = {});

}  // namespace corvella::app
