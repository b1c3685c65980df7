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
  auto back = decode_handover(std::string_view(line).substr(0, line.size() - 1));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->argv, h.argv);
  EXPECT_EQ(back->cwd, h.cwd);
}

TEST(Handover, RefusesOtherShapes) {
  for (const char* line :
       {"", "[]", R"({"argv":"x","cwd":""})", R"({"argv":[1],"cwd":""})", R"({"argv":[]})"})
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
  std::expected<std::variant<FirstInstance, HandedOver>, std::string> second;
  std::thread later([&] {
    second = claim_or_hand_over(sock, {{"prog", "--cwd", "/tmp/x"}, "/home"});
    done = true;
  });
  while (!done) g_main_context_iteration(nullptr, FALSE);
  later.join();
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(std::holds_alternative<HandedOver>(*second));
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].argv, (std::vector<std::string>{"prog", "--cwd", "/tmp/x"}));
  EXPECT_EQ(received[0].cwd, "/home");
}

TEST(SingleInstance, SilentOwnerIsAnErrorNotAHandOver) {
  Sandbox box;
  auto sock = box.dir / "corvella-desktop.sock";
  auto first = claim_or_hand_over(sock, {{"prog"}, "/"});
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
  auto again = claim_or_hand_over(sock, {{"prog"}, "/"});
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(std::holds_alternative<FirstInstance>(*again));
}

}  // namespace
}  // namespace corvella::shell
