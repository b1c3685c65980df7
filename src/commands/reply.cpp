#include "commands/dispatcher.hpp"

#include <utility>

namespace corvella::commands {

namespace {

// What the page sees when a call is dropped: without this, WebKit would
// resolve the page's promise with undefined, which reads as success.
constexpr std::string_view kDropped = "the call ended without an answer";

}  // namespace

Reply::Reply(Sink sink) : sink_(std::move(sink)) {}

Reply::Reply(Reply&& other) noexcept : sink_(std::exchange(other.sink_, nullptr)) {}

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    if (sink_) (*this)(std::unexpected(std::string(kDropped)));
    sink_ = std::exchange(other.sink_, nullptr);
  }
  return *this;
}

Reply::~Reply() {
  if (!sink_) return;
  try {
    (*this)(std::unexpected(std::string(kDropped)));
  } catch (...) {
    // A destructor must not throw; a sink that fails here has nobody left to
    // tell.
  }
}

void Reply::operator()(Result r) {
  if (!sink_) return;
  auto sink = std::exchange(sink_, nullptr);
  sink(std::move(r));
}

}  // namespace corvella::commands
