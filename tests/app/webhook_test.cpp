// Webhook posts against a local HTTP and HTTPS stub.

#include "app/webhook.hpp"
#include "app/commands.hpp"
#include "commands/dispatcher.hpp"
#include "common/http_client.hpp"
#include "support/http_stub.hpp"
#include "support/patience.hpp"

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

namespace corvella::app {
namespace {

using testing::HttpStub;

// Holds what an encoder could spoil: multi-byte UTF-8, double quotes and a line break. In the JSON
// bodies below the quotes and the break become escapes, while the dash and the check mark pass
// unchanged.
const char* kText = "[Corvella] build — Waiting for input ✓ \"quoted\"\nsecond line";

TEST(Webhook, BodyAndHeadersOfBothFormats) {
  HttpStub stub(HttpStub::Kind::plain);
  ASSERT_TRUE(stub.ready()) << "the HTTP stub did not start";
  // Path and query carry the receiver's secret, and the request has to deliver both unaltered.
  const std::string url = "http://" + stub.host() + "/hook/secret-token?x=1";

  const struct {
    std::optional<std::string> format;
    const char* type;
    // Empty means the same body as the first row. Only the exact word "text" selects the plain
    // form; no format, "json" and "TEXT" all give the JSON object with its three copies of the
    // message.
    std::string body;
    const char* title;
  } cases[] = {
      {std::nullopt, "application/json",
       R"({"content":"[Corvella] build — Waiting for input ✓ \"quoted\"\nsecond line",)"
       R"("message":"[Corvella] build — Waiting for input ✓ \"quoted\"\nsecond line",)"
       R"("text":"[Corvella] build — Waiting for input ✓ \"quoted\"\nsecond line"})",
       ""},
      {"json", "application/json", "", ""},
      {"TEXT", "application/json", "", ""},
      {"text", "text/plain; charset=utf-8", kText, "Corvella"},
  };
  for (const auto& c : cases) {
    // The stub serves all rows, so its list is emptied to let each row expect exactly one request.
    stub.forget_requests();
    const auto sent = send_webhook(url, kText, c.format);
    const std::string name = c.format.value_or("null");
    ASSERT_TRUE(sent) << name << ": " << sent.error();
    const auto got = stub.requests();
    ASSERT_EQ(got.size(), 1u) << name;
    EXPECT_EQ(got[0].method, "POST") << name;
    EXPECT_EQ(got[0].path, "/hook/secret-token?x=1") << name;
    EXPECT_EQ(got[0].header("Content-Type"), c.type) << name;
    EXPECT_EQ(got[0].header("X-Title"), c.title) << name;
    // The length has to be in bytes: the text has multi-byte characters, and a count of characters
    // would cut the body short.
    EXPECT_EQ(got[0].header("Content-Length"), std::to_string(got[0].body.size())) << name;
    EXPECT_EQ(got[0].body, c.body.empty() ? cases[0].body : c.body) << name;
  }
}

// The scheme is compared case-sensitively and a leading blank is not trimmed. The stub is running,
// so an accepted address could reach it and show up in the final check.
TEST(Webhook, OnlyExactLowerCaseSchemesAreTried) {
  HttpStub stub(HttpStub::Kind::plain);
  ASSERT_TRUE(stub.ready());
  for (const std::string& url :
       {"HTTP://" + stub.host() + "/h", "Https://" + stub.host() + "/h", " http://" + stub.host() + "/h",
        "ftp://" + stub.host() + "/h", stub.host() + "/h"}) {
    const auto sent = send_webhook(url, "x", std::nullopt);
    ASSERT_FALSE(sent) << url;
    EXPECT_EQ(sent.error(), "webhook URL must start with http(s)://") << url;
  }
  EXPECT_TRUE(stub.requests().empty());
}

// A webhook address often holds its secret in the path, so errors give scheme, host and port and
// put an ellipsis for the rest.
TEST(Webhook, ErrorStatusNamesTheReceiverWithoutItsPath) {
  HttpStub stub(HttpStub::Kind::plain);
  ASSERT_TRUE(stub.ready());
  for (int status : {400, 404, 500}) {
    stub.respond(status, "nope");
    const auto sent = send_webhook("http://" + stub.host() + "/api/webhooks/123/s3cret", "x", "json");
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), "webhook: http://" + stub.host() + "/…: status code " + std::to_string(status));
  }
  // Success is not limited to 200; an answer without a body is fine too.
  for (int status : {201, 204}) {
    stub.respond(status, "");
    EXPECT_TRUE(send_webhook("http://" + stub.host() + "/h", "x", "json")) << status;
  }
  // A redirect is not followed, so the message went nowhere.
  for (int status : {301, 302, 307, 308}) {
    stub.respond(status, "");
    const auto sent = send_webhook("http://" + stub.host() + "/api/webhooks/123/s3cret", "x", "json");
    ASSERT_FALSE(sent) << status;
    EXPECT_EQ(sent.error(), "webhook: http://" + stub.host() + "/…: redirect (" + std::to_string(status) +
                                ") not followed");
  }
}

TEST(Webhook, SilentReceiverTimesOut) {
  HttpStub stub(HttpStub::Kind::plain);
  ASSERT_TRUE(stub.ready());
  // The answer comes after 5 s, far beyond the limit of 300 ms set below.
  stub.respond(200, "{}", 5);
  const auto sent = send_webhook("http://" + stub.host() + "/h", "x", std::nullopt, {.timeout_ms = 300});
  ASSERT_FALSE(sent);
  EXPECT_TRUE(sent.error().starts_with("webhook: ")) << sent.error();
  EXPECT_NE(sent.error().find("timed out"), std::string::npos) << sent.error();
  // "/h" is the whole path of this address, so the time-out message has to leave it out just as
  // the status errors do.
  EXPECT_EQ(sent.error().find("/h"), std::string::npos) << sent.error();
}

TEST(Webhook, HttpsNeedsATrustedCertificate) {
  HttpStub stub(HttpStub::Kind::tls);
  ASSERT_TRUE(stub.ready());
  const std::string url = "https://" + stub.host() + "/t0ken";
  const auto untrusted = send_webhook(url, "x", std::nullopt);
  ASSERT_FALSE(untrusted);
  EXPECT_TRUE(untrusted.error().starts_with("webhook: ")) << untrusted.error();
  EXPECT_EQ(untrusted.error().find("t0ken"), std::string::npos) << untrusted.error();
  // The certificate is refused during the TLS handshake, before any HTTP is sent, so the token in
  // the path never reaches the receiver.
  EXPECT_TRUE(stub.requests().empty());

  // Same stub and address; only the CA file differs, which shows that trust was the sole reason
  // for the refusal.
  const auto trusted = send_webhook(url, "x", "text", {.ca_file = stub.ca_file()});
  ASSERT_TRUE(trusted) << trusted.error();
  EXPECT_EQ(stub.last().body, "x");
}

TEST(Webhook, RefusedConnectionIsAFailure) {
  int port = 0;
  {
    // Lives just long enough to be given a port. Once it is destroyed nothing of this test listens
    // there, so the connection below is refused.
    HttpStub gone(HttpStub::Kind::plain);
    ASSERT_TRUE(gone.ready());
    port = gone.port();
  }
  const auto sent = send_webhook("http://127.0.0.1:" + std::to_string(port) + "/h", "x", std::nullopt);
  ASSERT_FALSE(sent);
  EXPECT_TRUE(sent.error().starts_with("webhook: ")) << sent.error();
}

// The ellipsis appears only where something was cut: a bare host stays as it is, a query alone
// counts as a path, and user and password shrink to one ellipsis before the @. Text without a
// scheme is hidden entirely, since no part of it is known to be harmless.
TEST(HttpClient, UrlForErrorsKeepsSchemeHostAndPortOnly) {
  const struct {
    const char* url;
    const char* shown;
  } cases[] = {
      {"https://discord.com/api/webhooks/1/abc", "https://discord.com/…"},
      {"http://127.0.0.1:8080/x", "http://127.0.0.1:8080/…"},
      {"https://ntfy.sh", "https://ntfy.sh"},
      {"https://h?token=1", "https://h/…"},
      {"https://user:pw@h:1/p", "https://…@h:1/…"},
      {"no scheme", "…"},
  };
  for (const auto& c : cases) EXPECT_EQ(http::url_for_errors(c.url), c.shown) << c.url;
}

// The cap is inclusive: a body of 100 bytes fails with a cap of 99 and passes with 100. An
// oversized body is an error and is not returned cut short.
TEST(HttpClient, KeptBodiesAreCapped) {
  HttpStub stub(HttpStub::Kind::plain);
  ASSERT_TRUE(stub.ready());
  stub.respond(200, std::string(100, 'a'));
  http::Request request;
  request.url = "http://" + stub.host() + "/big";
  // Limits the request to plain HTTP, which is what makes the https address at the end fail.
  request.protocols = "http";
  request.body_cap = 99;
  const auto over = http::fetch(request);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "answer larger than 99 bytes");
  request.body_cap = 100;
  const auto fits = http::fetch(request);
  ASSERT_TRUE(fits) << fits.error();
  EXPECT_EQ(*fits, std::string(100, 'a'));
  // An address outside the allowed schemes is not asked at all.
  request.url = "https://" + stub.host() + "/big";
  EXPECT_FALSE(http::fetch(request));
}

TEST(Webhook, CommandRunsOnThePoolAndAnswersNull) {
  HttpStub stub(HttpStub::Kind::plain);
  ASSERT_TRUE(stub.ready());
  commands::Registry registry;
  register_commands(registry);
  commands::ManagedState state;
  boost::asio::io_context io;
  commands::Dispatcher dispatcher{registry, state, io.get_executor()};
  const struct {
    boost::json::object args;
    std::optional<std::string> error;
  } cases[] = {
      {{{"url", "http://" + stub.host() + "/ok"}, {"text", "hi"}, {"format", nullptr}}, std::nullopt},
      {{{"url", "HTTP://" + stub.host() + "/ok"}, {"text", "hi"}}, "webhook URL must start with http(s)://"},
  };
  for (const auto& c : cases) {
    std::optional<commands::Result> answer;
    // Captures answer by reference, so the reply has to arrive before this round of the loop ends;
    // io.run() below sees to that.
    commands::Reply reply([&](commands::Result r) { answer = std::move(r); });
    ASSERT_TRUE(dispatcher.dispatch("send_webhook", c.args, "main", reply));
    // run() leaves the context stopped when it runs out of work, and without a restart the second
    // row's run() would return at once with no answer.
    io.restart();
    io.run();
    ASSERT_TRUE(answer.has_value());
    if (c.error) {
      ASSERT_FALSE(*answer);
      EXPECT_EQ(answer->error(), *c.error);
    } else {
      ASSERT_TRUE(*answer) << answer->error();
      EXPECT_TRUE((*answer)->is_null());
    }
  }
  // One request for two rows: the address with the upper-case scheme was turned down before
  // anything was sent.
  ASSERT_EQ(stub.requests().size(), 1u);
  EXPECT_EQ(stub.last().body, R"({"content":"hi","message":"hi","text":"hi"})");
}

}  // namespace
}  // namespace corvella::app
