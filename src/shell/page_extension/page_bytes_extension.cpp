// The page-bytes extension: loaded by WebKit into each page process, it
// takes the program's event batches as user messages and runs them in the
// page, with the batch's pane output as an ArrayBuffer. Carried as base64
// inside a script instead, every byte was read by the script parser and
// decoded on the page's thread. It also sizes the page's heap before the
// page's engine starts.
//
// It links against WebKit alone: it lives in another process, which has
// none of the program's libraries.

#include "shell/page_bytes.hpp"

#include <webkit2/webkit-web-extension.h>

#include <unistd.h>

#include <cstring>

namespace {

using corvella::shell::kPageEventsMessage;

void reply_empty(WebKitUserMessage* message) {
  webkit_user_message_send_reply(message, webkit_user_message_new(kPageEventsMessage, nullptr));
}

// A fresh ArrayBuffer holding a copy of `size` bytes at `data`; none when
// the engine could not make it. The copy goes into memory of the engine's
// own: a buffer over the message's memory would need the engine's guard
// regions off, which the page process refuses.
JSCValue* buffer_of(JSCContext* js, const void* data, gsize size) {
  g_autoptr(JSCValue) array = jsc_value_new_typed_array(js, JSC_TYPED_ARRAY_UINT8, size);
  gsize length = 0;
  void* into = array ? jsc_value_typed_array_get_data(array, &length) : nullptr;
  if (!into || length != size) return nullptr;
  std::memcpy(into, data, size);
  return jsc_value_typed_array_get_buffer(array);
}

// Runs one batch; the page's handlers catch their own errors, so what is
// left to clear is a fault of the batch itself (a page mid-reload). False
// when it could not be run here.
bool run_batch(WebKitWebPage* page, GVariant* params) {
  // The only way to a page's own world from its process in this API
  // version; it is marked for the frames of other processes.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (!frame) return false;
  g_autoptr(JSCContext) js = webkit_frame_get_js_context(frame);
  g_autoptr(GVariant) code = g_variant_get_child_value(params, 0);
  g_autoptr(GVariant) bytes = g_variant_get_child_value(params, 1);
  gsize code_size = 0;
  const auto* code_text = static_cast<const char*>(g_variant_get_fixed_array(code, &code_size, 1));
  gsize size = 0;
  const void* data = g_variant_get_fixed_array(bytes, &size, 1);
  g_autoptr(JSCValue) buffer = size > 0 ? buffer_of(js, data, size) : jsc_value_new_null(js);
  if (!buffer) return false;
  jsc_context_set_value(js, "__corvellaBytes", buffer);
  g_autoptr(JSCValue) result = jsc_context_evaluate(js, code_text, static_cast<gssize>(code_size));
  jsc_context_clear_exception(js);
  return true;
}

gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (std::strcmp(webkit_user_message_get_name(message), kPageEventsMessage) != 0) return FALSE;
  GVariant* params = webkit_user_message_get_parameters(message);
  // Unhandled, the program sends this batch and the later ones as scripts.
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(ayay)")) || !run_batch(page, params))
    return FALSE;
  reply_empty(message);
  return TRUE;
}

// The engine sizes its heap's growth by the machine's memory: on a machine
// of 23 GB it let garbage grow to twice what the page holds before it
// collected, and the output of fifty busy panes passing through the page
// took its process to 4 GB in two minutes. Told the machine holds at most
// this much, the engine collects sooner. At 1.5 GiB the peak of fifty
// daemon panes on eight cores rose to 1.42 GB, within reach of the aim of
// 1.5 GB; at 1 GiB it was 1.21 GB, five flat-out panes alone 0.94 GB at
// either budget.
constexpr gsize kPageMemoryBudget = gsize{1} << 30;

// Before the page's engine starts: it reads its options once. The engine's
// own variable, when the person set it, decides instead.
void size_page_heap() {
  if (g_getenv("JSC_forceRAMSize")) return;
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return;
  const gsize machine = static_cast<gsize>(pages) * static_cast<gsize>(page_size);
  if (machine > kPageMemoryBudget) jsc_options_set_size("forceRAMSize", kPageMemoryBudget);
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  size_page_heap();
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
