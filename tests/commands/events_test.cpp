/*
 * Checks that JSON values handed to an event sink arrive at its overrides as compact text, using a
 * sink that records each event as one line.
 */
#include "commands/events.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvella::commands {
namespace {

// The using declarations keep the base overloads that take JSON values visible, since the
// overrides below would otherwise hide them by name.
struct RecordingSink : EventSink {
  using EventSink::emit;
  using EventSink::emit_to;
  std::vector<std::string> sent;
  void emit(std::string_view event, commands::PageJson payload_page) override {
    std::string payload = std::move(payload_page).take();
    sent.push_back(std::string(event) + " " + payload);
  }
  void emit_to(std::string_view label, std::string_view event, commands::PageJson payload_page) override {
    std::string payload = std::move(payload_page).take();
    sent.push_back(std::string(label) + ":" + std::string(event) + " " + payload);
  }
};

TEST(EventSink, JsonPayloadsGoOutInTheCompactForm) {
  RecordingSink sink;
  // The null member is written out, not dropped.
  sink.emit("open-cwd", boost::json::value{{"cwd", "/srv/app"}, {"agent", nullptr}});
  sink.emit_to("main", "coord-notify", boost::json::value{{"text", "done \"now\""}});
  EXPECT_EQ(sink.sent, (std::vector<std::string>{R"(open-cwd {"cwd":"/srv/app","agent":null})",
                                                 R"(main:coord-notify {"text":"done \"now\""})"}));
}

}  // namespace
}  // namespace corvella::commands
