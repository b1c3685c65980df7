/*
 * Sets one handler on the shell that picks an op by its name and answers through the reply object
 * that came with the message. The two emitting ops hand their work to a thread of their own and
 * answer without waiting for it, so the answer may reach the page before the events do. The two
 * timing ops answer only once their samples are complete: one runs a chain of script evaluations,
 * the other hooks the arrival of page calls. An unknown op is answered with an error.
 */
#include "shell/test_channel.hpp"

#include "common/base64.hpp"
#include "common/json.hpp"
#include "shell/shell_dialogs.hpp"
#include "shell/start_timing.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace corvella::shell {
namespace {

namespace bj = boost::json;

// Takes a whole number held as either signed or unsigned, since the JSON parser uses the unsigned
// kind only for values too large for the signed one. A negative number, a fraction, a text or a
// missing key gives the fallback.
std::uint64_t count_arg(const bj::value& args, std::string_view key, std::uint64_t fallback) {
  const auto* o = args.if_object();
  const auto* v = o ? o->if_contains(key) : nullptr;
  if (v && v->is_int64() && v->get_int64() >= 0) return static_cast<std::uint64_t>(v->get_int64());
  if (v && v->is_uint64()) return v->get_uint64();
  return fallback;
}

std::string text_arg(const bj::value& args, std::string_view key) {
  const auto* o = args.if_object();
  const auto* v = o ? o->if_contains(key) : nullptr;
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

// One run of timed evaluations. It lives on the heap because each step ends in a callback from the
// main loop, and it deletes itself after answering. It owns a reference to the view, so the view
// stays alive until the last callback.
struct RoundTrips {
  WebKitWebView* view;
  std::uint64_t left;
  std::chrono::steady_clock::time_point started;
  bj::array micros;
  PageReplyPtr reply;

  // Starts one evaluation, whose callback calls next() again, so only one is under way at a time.
  // With `left` at 0 from the start, the answer is an empty list.
  void next() {
    if (left == 0) {
      reply->answer(bj::value{{"micros", std::move(micros)}});
      g_object_unref(view);
      // Nothing may touch the object after this, which is why the callback calls next() as its
      // last act.
      delete this;
      return;
    }
    --left;
    started = std::chrono::steady_clock::now();
    webkit_web_view_evaluate_javascript(
        view, "1", -1, nullptr, nullptr, nullptr,
        [](GObject* v, GAsyncResult* res, gpointer data) {
          // The time is taken whether or not the evaluation worked: a failure gives a null value,
          // and its gap is still recorded.
          auto* self = static_cast<RoundTrips*>(data);
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(v), res, nullptr);
          if (value) g_object_unref(value);
          auto took = std::chrono::steady_clock::now() - self->started;
          self->micros.push_back(std::chrono::duration<double, std::micro>(took).count());
          self->next();
        },
        this);
  }
};

}  // namespace

void install_test_channel(Shell& shell, std::function<bool(std::string_view label)> is_window_ready,
                          std::function<void(Window&)> guard_window) {
  // The handler keeps a reference to the shell and owns both callbacks, so the shell must outlive
  // it.
  shell.on_test_message = [&shell, is_window_ready = std::move(is_window_ready),
                           guard_window = std::move(guard_window)](
                              Window& w, std::string op, bj::value args, PageReplyPtr reply) {
    if (op == "start_stage") {
      // The page's own stages of a start, on the program's clock.
      note_start_stage("page " + text_arg(args, "stage"));
      reply->answer(bj::value(nullptr));
    } else if (op == "ready") {
      std::string label = text_arg(args, "label");
      // Without a label, the question is about the window that asked.
      reply->answer(bj::value(is_window_ready(label.empty() ? w.label() : label)));
    } else if (op == "load") {
      std::string uri = text_arg(args, "uri");
      // The permission has to be in place before the load starts, as the load is what uses it.
      w.allow_navigation_once(uri);
      webkit_web_view_load_uri(w.view(), uri.c_str());
      reply->answer(bj::value(nullptr));
    } else if (op == "emit") {
      std::string event = text_arg(args, "event");
      const auto* payload = args.is_object() ? args.get_object().if_contains("payload") : nullptr;
      bj::value payload_value = payload ? *payload : bj::value(nullptr);
      // Texts of the payload as bytes from outside would be, UTF-8 or not
      // ("raw": key to base64): what the event hub must make safe for the page.
      const auto* raw = args.is_object() ? args.get_object().if_contains("raw") : nullptr;
      // Each decoded text replaces or adds the payload key of the same name. For example {"raw":
      // {"t": "/w=="}} makes "t" the single byte 0xFF, which is not valid UTF-8. Entries that are
      // not texts or do not decode leave the payload as it was, and so does a payload that is not
      // an object.
      if (raw && raw->is_object() && payload_value.is_object())
        for (const auto& [key, b64] : raw->get_object())
          if (b64.is_string())
            if (auto bytes = base64::decode(b64.get_string()))
              payload_value.get_object()[key] = bj::string(bytes->data(), bytes->size());
      EventHub& hub = shell.events();
      // The thread has its own copies of the event name and payload, because this handler returns
      // before it is done with them.
      std::thread([&hub, event, payload_value] { hub.emit(event, payload_value); }).detach();
      reply->answer(bj::value(nullptr));
    } else if (op == "pane_burst") {
      std::uint64_t count = count_arg(args, "count", 1), bytes = count_arg(args, "bytes", 65536);
      const bool text = args.is_object() && args.get_object().if_contains("text") &&
                        args.get_object().at("text").is_bool() && args.get_object().at("text").as_bool();
      EventHub& hub = shell.events();
      std::thread([&hub, count, bytes, text] {
        std::string raw(bytes, '\0');
        // Text: numbered lines as a terminal shows them (what panes mostly
        // carry); otherwise byte i is i * 131 + 7, every value alike.
        static constexpr std::string_view kLine = " the quick brown fox jumps over the lazy dog\r\n";
        // Without text the bytes run 7, 138, 13 (269 - 256) and so on; as 131 is odd, any 256 in a
        // row hold every value once. With text the 46 byte line repeats and may be cut off at the
        // end.
        for (std::size_t i = 0; i < raw.size(); ++i)
          raw[i] = text ? kLine[i % kLine.size()] : static_cast<char>(i * 131 + 7);
        // Numbered sessions let the page check that none is lost or
        // reordered; the bytes take the road a pane's output takes.
        for (std::uint64_t i = 0; i < count; ++i)
          hub.emit_bytes_to("main", "ssh-data", fmt::format("bench-{}", i), raw);
      }).detach();
      reply->answer(bj::value(nullptr));
    } else if (op == "eval_round_trips") {
      // The reference taken here is the one next() gives back at the end.
      auto* trips = new RoundTrips{
          WEBKIT_WEB_VIEW(g_object_ref(w.view())), count_arg(args, "count", 100), {}, {}, std::move(reply)};
      // With a count of 0 this call already deletes the object, so `trips` must not be used after
      // it.
      trips->next();
    } else if (op == "windows") {
      // What the program's windows are: label, title, page and size.
      bj::array out;
      for (const auto& label : shell.labels()) {
        Window* win = shell.find(label);
        int width = 0, height = 0;
        gtk_window_get_size(win->gtk(), &width, &height);
        const char* uri = webkit_web_view_get_uri(win->view());
        out.push_back({{"label", label},
                       {"title", gtk_window_get_title(win->gtk()) ? gtk_window_get_title(win->gtk()) : ""},
                       {"uri", uri ? uri : ""},
                       {"width", width},
                       {"height", height},
                       {"decorated", static_cast<bool>(gtk_window_get_decorated(win->gtk()))},
                       {"visible", static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(win->gtk())))}});
      }
      reply->answer(bj::value(std::move(out)));
    } else if (op == "open_window") {
      // A window of the test's own on any page. It gets the guard's normal
      // wait, not the longer one of the program's windows under automation:
      // the test watches the guard act on it.
      WindowSpec window;
      window.label = text_arg(args, "label");
      // The window opens blank because the one-time permission can only be given to a window that
      // exists; the wanted page is loaded after that.
      window.url = "about:blank";
      window.visible = true;
      auto made = shell.create_window(window);
      if (!made) {
        reply->answer(std::unexpected(made.error()));
        return;
      }
      std::string uri = text_arg(args, "uri");
      (*made)->allow_navigation_once(uri);
      webkit_web_view_load_uri((*made)->view(), uri.c_str());
      if (guard_window) guard_window(**made);
      reply->answer(bj::value(nullptr));
    } else if (op == "automate_windows") {
      const auto* on = args.is_object() ? args.get_object().if_contains("on") : nullptr;
      // Anything but a plain true turns it off, a missing argument included.
      shell.automate_new_windows(on && on->is_bool() && on->get_bool());
      reply->answer(bj::value(nullptr));
    } else if (op == "dialog_answer") {
      const auto* answer = args.is_object() ? args.get_object().if_contains("answer") : nullptr;
      // A missing answer counts as null, that is, a cancel.
      queue_dialog_answer(answer ? *answer : bj::value(nullptr));
      reply->answer(bj::value(nullptr));
    } else if (op == "time_calls") {
      // Shared, because the hook is stored as a function object that may be copied, and its copies
      // must add to the same list.
      auto stamps = std::make_shared<std::vector<std::chrono::steady_clock::time_point>>();
      // With count 2 the hook waits for three arrivals t0, t1 and t2, then answers t1 - t0 and t2
      // - t1. With count 0 the first arrival answers an empty list.
      std::uint64_t count = count_arg(args, "count", 100);
      stamps->reserve(count + 1);
      shell.on_call_arrival = [&shell, stamps, count, reply] {
        // Calls can still arrive between the answer and the idle callback that removes the hook;
        // they must not answer again.
        if (stamps->size() > count) return;  // answered already
        stamps->push_back(std::chrono::steady_clock::now());
        if (stamps->size() <= count) return;
        bj::array micros;
        for (std::size_t i = 1; i < stamps->size(); ++i)
          micros.push_back(
              std::chrono::duration<double, std::micro>((*stamps)[i] - (*stamps)[i - 1]).count());
        reply->answer(bj::value{{"micros", std::move(micros)}});
        // Posted: the hook is running inside the function it would destroy.
        g_idle_add_once([](gpointer s) { static_cast<Shell*>(s)->on_call_arrival = nullptr; }, &shell);
      };
    } else {
      reply->answer(std::unexpected(fmt::format("unknown test op {}", op)));
    }
  };
}

}  // namespace corvella::shell
