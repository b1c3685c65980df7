// Loads a page through a custom scheme served by serve_asset, with the
// program's policy, in a real WebKit view, and checks what the engine allows.

#include "context/app_context.hpp"

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>
#include <boost/json.hpp>

#include <cstdlib>
#include <memory>
#include <string>

// The font and script-engine libraries keep process-lifetime caches that the
// leak checker of sanitizer builds reports at exit; none of them is ours.
extern "C" const char* __lsan_default_suppressions() {
  // One suppression to a line; a leak is ignored when a frame of its allocation stack matches the
  // name.
  return "leak:libfontconfig.so\n"
         "leak:libjavascriptcoregtk-4.1.so\n"
         "leak:libwebkit2gtk-4.1.so\n";
}

namespace corvella::context {
namespace testing {
const AssetTable& csp_site_table();
}
namespace {

// The state shared by the test and the WebKit callbacks, which get it as their data pointer. A
// callback fills in title or error and quits the loop, and the test reads them afterwards, so the
// object must outlive the view and the web context.
struct Page {
  AppContext context = generate_context(testing::csp_site_table());
  std::string title;
  std::string error;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  ~Page() { g_main_loop_unref(loop); }
};

void finish_with_error(WebKitURISchemeRequest* request, const std::string& text) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text.c_str());
  // The error stays ours after this call, so it's freed below.
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// Answers one request of the custom scheme. A failed lookup ends the request with an error;
// otherwise the body, type and policy go into a reply. WebKit has to be told in one way or the
// other, or the load would never finish.
void serve(WebKitURISchemeRequest* request, gpointer data) {
  auto* page = static_cast<Page*>(data);
  // The path comes without the query, so "?assistant=1" in the loaded address doesn't reach
  // serve_asset.
  auto response = serve_asset(page->context.assets, page->context.config.csp,
                              webkit_uri_scheme_request_get_path(request));
  if (!response) return finish_with_error(request, response.error());

  // g_bytes_new copies the body, so the stream can still be read after the response is gone at the
  // end of this function.
  GBytes* body = g_bytes_new(response->body.data(), response->body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* reply = webkit_uri_scheme_response_new(stream, response->body.size());
  // The setter needs a terminated C string, which the temporary provides until the call is over.
  webkit_uri_scheme_response_set_content_type(reply, std::string(response->content_type).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Files other than pages have an empty policy and get no header for it.
  if (!response->content_security_policy.empty()) {
    soup_message_headers_append(headers, "Content-Security-Policy",
                                response->content_security_policy.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(reply, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, reply);
  // These drop only our own references; the request, the reply and the stream hold theirs for as
  // long as they need them.
  g_object_unref(reply);
  g_object_unref(stream);
  g_bytes_unref(body);
}

void on_title(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto* page = static_cast<Page*>(data);
  const char* title = webkit_web_view_get_title(view);
  // The page reports by setting its title to a JSON object. Any other title, such as one from its
  // markup, doesn't start with a brace and leaves the loop running.
  if (title && title[0] == '{') {
    page->title = title;
    g_main_loop_quit(page->loop);
  }
}

void on_load_failed(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, gpointer data) {
  auto* page = static_cast<Page*>(data);
  page->error = std::string(uri) + ": " + error->message;
  g_main_loop_quit(page->loop);
}

// One field of the page's report, as text (non-strings in their JSON form).
std::string field(const boost::json::object& report, std::string_view key) {
  // An absent field becomes text of its own, so a comparison fails with a readable value and no
  // exception.
  const auto* value = report.if_contains(key);
  if (!value) return "<missing>";
  return value->is_string() ? std::string(value->get_string()) : boost::json::serialize(*value);
}

TEST(PagePolicyInWebKit, AllowsHashedScriptsAndInlineStylesOnly) {
  // Without a display GTK can't start, so the test is skipped there and not failed.
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) GTEST_SKIP() << "needs a display (Xvfb)";
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));

  Page page;
  WebKitWebContext* web_context = webkit_web_context_new_ephemeral();
  // The scheme must be registered before the load below. No destroy function is passed, since the
  // page object belongs to this test's stack.
  webkit_web_context_register_uri_scheme(web_context, "corvella-app", serve, &page, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "corvella-app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "corvella-app");

  GtkWidget* window = gtk_offscreen_window_new();
  GtkWidget* view = webkit_web_view_new_with_context(web_context);
  gtk_container_add(GTK_CONTAINER(window), view);
  // Both signals are connected before the load starts, so that neither an early title nor an early
  // failure is missed.
  g_signal_connect(view, "notify::title", G_CALLBACK(on_title), &page);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), &page);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "corvella-app://localhost/index.html?assistant=1");

  // Only a bound on a hung engine, not a measurement.
  const guint guard = g_timeout_add_seconds(
      60,
      [](gpointer loop) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      page.loop);
  // Blocks until the page reports, the load fails or the time limit runs out; the fields of the
  // page tell afterwards which it was.
  g_main_loop_run(page.loop);
  g_source_remove(guard);
  gtk_widget_destroy(window);
  g_object_unref(web_context);

  // A failed load is reported first. When error and title are both empty, the time limit ended the
  // loop.
  ASSERT_TRUE(page.error.empty()) << page.error;
  ASSERT_FALSE(page.title.empty()) << "the page never reported (its module script did not run)";
  boost::system::error_code ec;
  const auto parsed = boost::json::parse(page.title, ec);
  ASSERT_TRUE(!ec && parsed.is_object()) << page.title;
  const auto& report = parsed.get_object();
  EXPECT_EQ(field(report, "inlineScript"), "ran") << "the inline script's hash was not accepted";
  EXPECT_EQ(field(report, "dynamicScript"), "blocked") << "scripts are not limited by the policy";
  // Each style under test sets a colour of its own, so the colour read back shows that this very
  // style was applied and not another.
  EXPECT_EQ(field(report, "nonceStyle"), "rgb(1, 2, 3)");
  EXPECT_EQ(field(report, "rootBackground"), "rgb(9, 11, 17)");
  EXPECT_EQ(field(report, "styleAttribute"), "rgb(7, 8, 9)");
  EXPECT_EQ(field(report, "plainStyle"), "rgb(4, 5, 6)");
  EXPECT_EQ(field(report, "dynamicStyle"), "rgb(10, 11, 12)");
}

}  // namespace
}  // namespace corvella::context
