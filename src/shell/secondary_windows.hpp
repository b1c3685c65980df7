#pragma once
// The windows the program opens after start-up (assistant, review, one per
// SFTP server): each found by its label or created, in one job on the GTK
// thread, so that overlapping requests for one label give one window.

#include "app/window_geometry.hpp"
#include "shell/gtk_thread.hpp"
#include "shell/shell.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _GdkDisplay GdkDisplay;

namespace corvella::shell {

// Runs `fn` on the GTK thread and resumes the awaiting coroutine on `ex`
// with the result. Not a coroutine itself: the job lives in one shared
// place that the GTK side and the resumption both hold.
template <typename T>
auto on_gtk(boost::asio::any_io_executor ex, std::function<T()> fn) {
  auto job = std::make_shared<std::function<T()>>(std::move(fn));
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void(T)>(
      [ex, job](auto handler) {
        auto held = std::make_shared<decltype(handler)>(std::move(handler));
        invoke_on_gtk([ex, held, job] {
          boost::asio::post(ex, [held, value = (*job)()]() mutable { std::move (*held)(std::move(value)); });
        });
      },
      boost::asio::use_awaitable);
}

// Every monitor's whole rectangle in physical pixels.
std::vector<app::MonitorRect> monitor_rects(GdkDisplay* display);

// The entry page with `query` ("review=1").
std::string entry_with_query(const Shell& shell, std::string_view query);

// Assistant or review window (GTK thread): an existing one is un-minimised,
// shown, put back on screen when it has left every monitor, focused, and
// answers false; otherwise a new one answers true.
std::expected<bool, std::string> open_popout(Shell& shell, const app::PopoutKind& kind,
                                             const std::optional<app::AssistantGeom>& geom, bool on_top);

// The title of a new SFTP window, or why the store could not tell it.
struct SftpTitle {
  std::string text;
  std::optional<std::string> store_error;
};

// The SFTP window of `server_id` (GTK thread): an existing one is
// un-minimised and focused; otherwise one is created with the title, or
// the store's read error is answered.
std::expected<void, std::string> open_sftp(Shell& shell, std::string_view server_id, const SftpTitle& title);

}  // namespace corvella::shell
