/*
 * Each closure is moved to the heap, run a single time by run_once and deleted by destroy_fn,
 * which GLib calls when the source goes, even if it never ran.
 */
#include "shell/gtk_thread.hpp"

#include <glib.h>

namespace corvella::shell {
namespace {

using Fn = std::function<void()>;

gboolean run_once(gpointer data) {
  (*static_cast<Fn*>(data))();
  return G_SOURCE_REMOVE;
}

void destroy_fn(gpointer data) {
  delete static_cast<Fn*>(data);
}

}  // namespace

void invoke_on_gtk(std::function<void()> fn) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_once, new Fn(std::move(fn)), destroy_fn);
}

void post_to_gtk(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_once, new Fn(std::move(fn)), destroy_fn);
}

}  // namespace corvella::shell
