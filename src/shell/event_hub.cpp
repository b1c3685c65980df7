#include "shell/event_hub.hpp"

#include "common/base64.hpp"
#include "common/json.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace corvella::shell {

EventHub::EventHub(Post post, Evaluate evaluate) : post_(std::move(post)), evaluate_(std::move(evaluate)) {}

void EventHub::add_window(const std::string& label) {
  windows_.try_emplace(label);
}

void EventHub::remove_window(const std::string& label) {
  if (auto it = windows_.find(label); it != windows_.end()) windows_.erase(it);
}

void EventHub::clear_listeners(const std::string& label) {
  if (auto it = windows_.find(label); it != windows_.end()) it->second.listeners.clear();
}

std::uint32_t EventHub::listen(const std::string& label, std::string event, ListenTarget target,
                               double handler) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return 0;
  std::uint32_t id = next_id_++;
  it->second.listeners.push_back({id, std::move(event), std::move(target), handler});
  return id;
}

void EventHub::unlisten(const std::string& label, std::string_view event, std::uint32_t id) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  std::erase_if(it->second.listeners, [&](const Listener& l) { return l.id == id && l.event == event; });
}

bool EventHub::listens(const std::string& label, std::string_view event) const {
  auto it = windows_.find(label);
  if (it == windows_.end()) return false;
  return std::any_of(it->second.listeners.begin(), it->second.listeners.end(),
                     [&](const Listener& l) { return l.event == event; });
}

void EventHub::emit(std::string_view event, commands::PageJson payload) {
  enqueue({std::nullopt, std::string(event), std::move(payload).take()});
}

void EventHub::emit_to(std::string_view label, std::string_view event, commands::PageJson payload) {
  enqueue({std::string(label), std::string(event), std::move(payload).take()});
}

void EventHub::emit_bytes_to(std::string_view label, std::string_view event, std::string_view session_id,
                             std::string_view bytes) {
  enqueue({std::string(label), std::string(event), std::string(session_id), std::string(bytes)});
}

void EventHub::close() {
  std::deque<Pending> dropped;
  std::lock_guard lock(mu_);
  closed_ = true;
  dropped.swap(queue_);
}

void EventHub::enqueue(Pending p) {
  bool post_flush = false;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    queue_.push_back(std::move(p));
    post_flush = !std::exchange(flush_posted_, true);
  }
  // One flush is in the GTK queue at a time; it takes everything queued by
  // the time it runs, which is what batches a burst into one script.
  if (post_flush) post_([this] { flush(); });
}

void EventHub::flush() {
  std::deque<Pending> taken;
  {
    std::lock_guard lock(mu_);
    taken.swap(queue_);
    flush_posted_ = false;
  }
  for (Pending& p : taken) {
    auto event = std::make_shared<const std::string>(std::move(p.event));
    const bool raw = p.bytes.has_value();
    auto payload = std::make_shared<const std::string>(p.payload.empty() && !raw ? std::string("null")
                                                                                 : std::move(p.payload));
    auto bytes = raw ? std::make_shared<const std::string>(std::move(*p.bytes)) : nullptr;
    auto deliver = [&](Window& w) {
      Delivery d{event, payload, bytes, {}};
      for (const Listener& l : w.listeners) {
        if (l.event != *event) continue;
        if (!l.target.label.empty() && p.to && *p.to != l.target.label) continue;
        d.hearing.emplace_back(l.handler, l.id);
      }
      if (!d.hearing.empty()) w.waiting.push_back(std::move(d));
    };
    if (p.to) {
      if (auto it = windows_.find(*p.to); it != windows_.end()) deliver(it->second);
    } else {
      for (auto& [label, w] : windows_) deliver(w);
    }
  }
  for (auto& [label, w] : windows_)
    if (!w.waiting.empty()) send_next(label);
}

EventBatch EventHub::batch_of(std::deque<Delivery>& waiting) {
  // A block of top-level code, not a function: the body of a function is
  // read twice (once to check it, once to run it), and much of it may be
  // payload. `b` makes pane output a view of the batch's bytes: no copy,
  // and the block is let go once the page has handled its views.
  EventBatch batch;
  std::string& s = batch.code;
  s = "{let f=window.__corvellaEvent,p,B=window.__corvellaBytes,"
      "b=(o,n)=>n?new Uint8Array(B,o,n):new Uint8Array(0);"
      "window.__corvellaBytes=null;if(typeof f==='function'){";
  while (!waiting.empty() && s.size() < kMaxCode && s.size() + batch.bytes.size() < kMaxBatch) {
    const Delivery& d = waiting.front();
    // The payload goes in once, however many listeners hear it: pane
    // output is most of what crosses, and each copy is carried and read.
    s += "p=";
    if (d.bytes) {
      s += "{\"sessionId\":";
      json::write_string(s, *d.payload);
      s += fmt::format(",\"bytes\":b({},{})}}", batch.bytes.size(), d.bytes->size());
      batch.bytes += *d.bytes;
    } else {
      s += *d.payload;
    }
    s += ';';
    for (const auto& [handler, id] : d.hearing) {
      // One page handler that throws must not cost the events after it.
      s += fmt::format("try{{f({},{{\"event\":", handler);
      json::write_string(s, *d.event);
      s += fmt::format(",\"id\":{},\"payload\":p}})}}catch(e){{console.error(e)}}", id);
    }
    waiting.pop_front();
  }
  s += "}}";
  return batch;
}

std::string EventHub::script_of(const EventBatch& batch) {
  if (batch.bytes.empty()) return batch.code;
  // The engine's own base64 decoder where it has one (a fraction of the
  // page's time of a decode by hand), else through atob.
  std::string s =
      "window.__corvellaBytes=(t=>{if(Uint8Array.fromBase64)return Uint8Array.fromBase64(t).buffer;"
      "t=atob(t);const u=new Uint8Array(t.length);for(let i=0;i<t.length;i++)u[i]=t.charCodeAt(i);"
      "return u.buffer})(\"";
  base64::encode_append(s, batch.bytes);
  s += "\");";
  s += batch.code;
  return s;
}

void EventHub::send_next(const std::string& label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  Window& w = it->second;
  while (w.in_flight < kMaxInFlight && !w.waiting.empty()) {
    ++w.in_flight;
    evaluate_(label, batch_of(w.waiting), [this, label] {
      auto it = windows_.find(label);
      if (it == windows_.end()) return;
      if (it->second.in_flight > 0) --it->second.in_flight;
      send_next(label);
    });
  }
}

}  // namespace corvella::shell
