#include "shell/load_guard.hpp"

#include "app/offline_page.hpp"
#include "common/atomic_file.hpp"
#include "shell/gtk_thread.hpp"

#include <glib.h>
#include <webkit2/webkit2.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <memory>
#include <optional>

namespace corvella::shell {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// One attempt: name lookup and connect, bounded as a whole by its timer.
// Everything runs on one strand, so the first of the three to finish ends
// the other two.
struct Probe : std::enable_shared_from_this<Probe> {
  explicit Probe(asio::strand<asio::any_io_executor> s) : strand(s), resolver(s), socket(s), timer(s) {}
  asio::strand<asio::any_io_executor> strand;
  tcp::resolver resolver;
  tcp::socket socket;
  asio::steady_timer timer;
  std::function<void(bool)> done;

  void finish(bool ok) {
    if (!done) return;
    auto d = std::move(done);
    done = nullptr;
    timer.cancel();
    resolver.cancel();
    boost::system::error_code ec;
    socket.close(ec);
    d(ok);
  }
};

struct Guard {
  LoadGuardDeps deps;
  std::string label;
  std::string target;
  std::optional<std::string> probe;
  std::chrono::steady_clock::time_point give_up;
};

void schedule(Guard* g, std::chrono::milliseconds after, gboolean (*step)(gpointer)) {
  g_timeout_add(static_cast<guint>(after.count()), step, g);
}

gboolean probe_step(gpointer data);

void next_probe(Guard* g) {
  if (std::chrono::steady_clock::now() >= g->give_up) {
    delete g;  // the page stays; only its retry button leads back
    return;
  }
  schedule(g, g->deps.times.probe_every, probe_step);
}

gboolean probe_step(gpointer data) {
  auto* g = static_cast<Guard*>(data);
  if (g->deps.is_ready(g->label)) {  // the retry button brought the front-end back
    delete g;
    return G_SOURCE_REMOVE;
  }
  probe_tcp(g->deps.io, *g->probe, g->deps.times.probe_limit, [g](bool ok) {
    invoke_on_gtk([g, ok] {
      if (!ok) {
        next_probe(g);
        return;
      }
      if (Window* w = g->deps.shell->find(g->label)) {
        w->allow_navigation_once(g->target);
        webkit_web_view_load_uri(w->view(), g->target.c_str());
      }
      delete g;
    });
  });
  return G_SOURCE_REMOVE;
}

// The first look, once the front-end has had its time.
gboolean first_step(gpointer data) {
  std::unique_ptr<Guard> g(static_cast<Guard*>(data));
  if (g->deps.is_ready(g->label)) return G_SOURCE_REMOVE;
  Window* w = g->deps.shell->find(g->label);
  if (!w) return G_SOURCE_REMOVE;  // closed before its time was up
  const char* uri = webkit_web_view_get_uri(w->view());
  g->target = w->failed_uri() ? *w->failed_uri() : uri ? uri : "";
  std::error_code ec;
  std::filesystem::create_directories(g->deps.folder, ec);
  if (ec) return G_SOURCE_REMOVE;
  const auto file = g->deps.folder / app::kOfflinePageFile;
  if (!common::write_atomic(file, app::offline_page(g->target), 0644)) return G_SOURCE_REMOVE;
  // The file name as a URI with its bytes escaped, not "file:///" glued
  // to the path (which gives four slashes on an absolute path).
  gchar* page = g_filename_to_uri(file.c_str(), nullptr, nullptr);
  if (!page) return G_SOURCE_REMOVE;
  w->allow_navigation_once(page);
  webkit_web_view_load_uri(w->view(), page);
  g_free(page);
  g->probe = app::probe_address(g->target);
  if (!g->probe) return G_SOURCE_REMOVE;
  g->give_up = std::chrono::steady_clock::now() + g->deps.times.give_up;
  next_probe(g.release());
  return G_SOURCE_REMOVE;
}

}  // namespace

void probe_tcp(asio::any_io_executor io, std::string address, std::chrono::milliseconds limit,
               std::function<void(bool)> done) {
  auto p = std::make_shared<Probe>(asio::make_strand(io));
  p->done = std::move(done);
  auto colon = address.rfind(':');
  std::string host = address.substr(0, colon),
              port = colon == std::string::npos ? "" : address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  asio::post(p->strand, [p, host = std::move(host), port = std::move(port), limit] {
    p->timer.expires_after(limit);
    p->timer.async_wait([p](boost::system::error_code ec) {
      if (!ec) p->finish(false);
    });
    p->resolver.async_resolve(host, port, [p](boost::system::error_code ec, tcp::resolver::results_type r) {
      if (ec || r.empty()) {
        p->finish(false);
        return;
      }
      asio::async_connect(p->socket, r,
                          [p](boost::system::error_code ec, const tcp::endpoint&) { p->finish(!ec); });
    });
  });
}

void spawn_load_guard(const LoadGuardDeps& deps, std::string label) {
  auto* g = new Guard{deps, std::move(label), {}, {}, {}};
  schedule(g, deps.times.ready_wait, first_step);
}

}  // namespace corvella::shell
