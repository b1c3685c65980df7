/*
 * Checks that a later start of the program passes its arguments and folder to the copy already
 * running. The first tests encode a Handover as one line of text and decode it again, with bytes
 * that are not valid UTF-8 among the input. The others claim a socket: the first claim gets a
 * listener, and a later one hands over, fails on silence, or takes over when the owner is gone.
 */
#include "shell/single_instance.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

namespace corvella::shell {
namespace {

namespace fs = std::filesystem;

TEST(Handover, RoundTripsArgumentsExactly) {
  Handover h{{"/usr/bin/corvella-desktop", "--cwd", " /srv/app/. ", "--agent", "claude", "ü\"\\\n"},
             "/home/u"};
  std::string line = encode_handover(h);
  ASSERT_TRUE(line.ends_with("\n"));
  // The newline only ends the message, so it is cut off before decoding.
  auto back = decode_handover(std::string_view(line).substr(0, line.size() - 1));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->argv, h.argv);
  EXPECT_EQ(back->cwd, h.cwd);
}

// Folder names and arguments are bytes: every byte value, alone and among
// others, and the invalid UTF-8 forms (lone continuation, cut lead, overlong,
// surrogate) come back exactly.
std::vector<std::string> every_byte_argument() {
  std::vector<std::string> out;
  // The counter is an int because a char can't reach 256, and the loop would never end.
  for (int b = 0; b < 256; ++b) {
    out.push_back(std::string(1, static_cast<char>(b)));
    out.push_back("/tmp/a" + std::string(1, static_cast<char>(b)) + "b");
  }
  std::string all;
  // All 256 values in one string, from 255 down to 0, so NUL and newline stand among other bytes.
  for (int b = 255; b >= 0; --b) all += static_cast<char>(b);
  out.push_back(all);
  for (const char* bad : {"\x80", "\xe2\x82", "\xc0\xaf", "\xed\xa0\x80", "\xff\xfe", "\xf4\x90\x80\x80"})
    out.push_back(std::string("/srv/") + bad);
  out.push_back("");
  return out;
}

TEST(Handover, RoundTripsEveryByteValue) {
  for (const auto& a : every_byte_argument()) {
    Handover h{{"prog", "--cwd", a}, a};
    std::string line = encode_handover(h);
    // The only newline is the last character, even when the argument itself contains one; a reader
    // can therefore take the first newline as the end.
    ASSERT_EQ(line.find('\n'), line.size() - 1);
    auto back = decode_handover(std::string_view(line).substr(0, line.size() - 1));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->argv, h.argv);
    EXPECT_EQ(back->cwd, h.cwd);
  }
}

TEST(Handover, RefusesOtherShapes) {
  // In order: no JSON, not an object, argv not a list, an element that is not a string, no cwd,
  // and bad base64 in argv and then in cwd.
  for (const char* line :
       {"", "[]", R"({"argv":"x","cwd":""})", R"({"argv":[1],"cwd":""})", R"({"argv":[]})",
        R"({"argv":["not base64!"],"cwd":""})", R"({"argv":[],"cwd":"L3Rt*"})"})
    EXPECT_FALSE(decode_handover(line)) << line;
}

struct Sandbox {
  fs::path dir;
  Sandbox() {
    std::string tmpl = (fs::temp_directory_path() / "corvella-si-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
  }
  ~Sandbox() { fs::remove_all(dir); }
};

TEST(SingleInstance, LaterStartHandsItsArgumentsToTheRunningCopy) {
  std::vector<std::string> any_bytes{"prog", "--cwd"};
  for (const auto& a : every_byte_argument()) any_bytes.push_back(a);
  for (const Handover& sent : {Handover{{"prog", "--cwd", "/tmp/x"}, "/home"},
                               Handover{any_bytes, "/home/\xff\xfe\x80"}}) {
    Sandbox box;
    auto sock = box.dir / "corvella-desktop.sock";
    auto first = claim_or_hand_over(sock, {{"prog"}, "/"});
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(std::holds_alternative<FirstInstance>(*first));

    std::vector<Handover> received;
    // The server watches on the default main context, which this thread runs.
    InstanceServer server(std::move(std::get<FirstInstance>(*first).listener),
                          [&](Handover h) { received.push_back(std::move(h)); });

    std::atomic<bool> done{false};
    // Starts out holding a default FirstInstance, so a HandedOver found later can only come from
    // the thread.
    std::expected<std::variant<FirstInstance, HandedOver>, std::string> second;
    // The later start waits for an answer, which the server can give only while this thread runs
    // the main context. Calling it here directly would block both sides.
    std::thread later([&] {
      second = claim_or_hand_over(sock, sent);
      done = true;
    });
    while (!done) g_main_context_iteration(nullptr, FALSE);
    // Joined before the result is read, so the thread has finished with it.
    later.join();
    ASSERT_TRUE(second) << second.error();
    EXPECT_TRUE(std::holds_alternative<HandedOver>(*second));
    // Handed over exactly once, not repeated.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].argv, sent.argv);
    EXPECT_EQ(received[0].cwd, sent.cwd);
  }
}

TEST(SingleInstance, SilentOwnerIsAnErrorNotAHandOver) {
  Sandbox box;
  auto sock = box.dir / "corvella-desktop.sock";
  auto first = claim_or_hand_over(sock, {{"prog"}, "/"});
  // first stays in scope to the end, which keeps the listener open: the second claim can connect
  // but gets no reply. The limit of 200 ms keeps the wait short.
  ASSERT_TRUE(first);
  // The listener exists but nobody serves it: the later start must not take
  // the silence for an accepted hand-over.
  auto second = claim_or_hand_over(sock, {{"prog"}, "/"}, std::chrono::milliseconds(200));
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().find("did not answer"), std::string::npos);
}

TEST(SingleInstance, OwnerGoneMeansThisStartBecomesTheOwner) {
  Sandbox box;
  auto sock = box.dir / "corvella-desktop.sock";
  {
    auto first = claim_or_hand_over(sock, {{"prog"}, "/"});
    ASSERT_TRUE(first);
  }  // the listener closes: the socket file stays behind, stale
  // The same path is claimed again without removing the file, so the claim itself has to replace
  // it.
  auto again = claim_or_hand_over(sock, {{"prog"}, "/"});
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(std::holds_alternative<FirstInstance>(*again));
}

}  // namespace
}  // namespace corvella::shell
