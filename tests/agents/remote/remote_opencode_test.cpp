// OpenCode's export on a server through a fake `opencode`: how the script
// finds it, how its failures read, and the cache that spares a second run.

#include "agents/opencode_cache.hpp"
#include "agents/remote/remote_opencode.hpp"
#include "agents/remote/remote_reply.hpp"
#include "remote_store_fixture.hpp"
#include "support/complete_lines.hpp"

#include <gtest/gtest.h>

namespace corvella::agents::remote {
namespace {

namespace fs = std::filesystem;
using ssh::testing::read_text;
using testing::RemoteStoreTest;

TEST(RemoteExportCommand, ScriptByteForByte) {
  EXPECT_EQ(
      remote_export_command("/home/ann", "ses_01", "/home/ann/.corvella/oc-export-ses_01-0123456789ab.json"),
      "sh -c 'PATH=\"$HOME/.opencode/bin:$PATH:$HOME/.local/bin:$HOME/.npm-global/bin:$HOME/.bun/bin:"
      "/usr/local/bin:/opt/homebrew/bin\"; P=$(command -v opencode 2>/dev/null); [ -n \"$P\" ] || "
      "P=$(\"${SHELL:-sh}\" -lc '\\''command -v opencode'\\'' 2>/dev/null | tail -n 1); [ -n \"$P\" ] || exit 127; "
      "umask 077; mkdir -p '\\''/home/ann/.corvella'\\'' && cd \"$HOME\" || exit 1; find '\\''/home/ann/.corvella'\\'' "
      "-name '\\''oc-export-*.json'\\'' -mmin +10 -exec rm -f {} + 2>/dev/null; \"$P\" export '\\''ses_01'\\'' > "
      "'\\''/home/ann/.corvella/oc-export-ses_01-0123456789ab.json'\\'''");
}

// The fake answers by the word in ~/oc-mode and counts its runs in ~/oc-runs.
constexpr const char* kFakeOpencode = R"sh(#!/bin/sh
echo run >> "$HOME/oc-runs"
case "$(cat "$HOME/oc-mode")" in
  ok) printf '{"messages":[{"info":{"role":"user"},"parts":[{"type":"text","text":"ask [k]"}]},{"info":{"role":"assistant"},"parts":[{"type":"text","text":"the answer"}]}]}' ;;
  empty) ;;
  vanish) rm -f "$(readlink /proc/$$/fd/1)" ;;
  fail) printf 'working\n\033[31mError: session not found\033[0m\n\n  \n' >&2; exit 1 ;;
esac
)sh";

class RemoteOpencode : public RemoteStoreTest {
 protected:
  // Only the login shell's PATH holds the fake.
  void install(const std::string& mode) {
    write("ocbin/opencode", kFakeOpencode);
    ::chmod((home_ / "ocbin/opencode").c_str(), 0755);
    write(".profile", "PATH=\"$HOME/ocbin:$PATH\"\n");
    write("oc-mode", mode);
  }
  std::size_t runs() const { return corvella::testing::complete_lines(home_ / "oc-runs").size(); }
  std::size_t export_files() const {
    std::size_t n = 0;
    if (fs::exists(home_ / ".corvella"))
      for ([[maybe_unused]] const auto& e : fs::directory_iterator(home_ / ".corvella")) ++n;
    return n;
  }
};

TEST_F(RemoteOpencode, OutcomesOfTheFake) {
  const struct {
    const char* mode;  // none: no fake anywhere
    OpencodeOutcome outcome;
  } cases[] = {
      {"ok", OpencodeOutcome::success("{\"message\":{\"content\":\"ask [k]\"},\"type\":\"user\"}\n"
                                      "{\"message\":{\"content\":\"the answer\"},\"type\":\"assistant\"}\n")},
      {"empty", OpencodeOutcome::failure("opencode export printed no JSON")},
      {"vanish", OpencodeOutcome::failure("opencode export left no output on the server")},
      {"fail", OpencodeOutcome::failure("Error: session not found")},
      {nullptr, OpencodeOutcome::failure("opencode is not installed on the server")},
  };
  const auto s = scan();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode ? c.mode : "missing");
    if (c.mode) install(c.mode);
    else fs::remove(home_ / "ocbin/opencode");
    EXPECT_EQ(run(remote_opencode_export(s, "ses_000001")), c.outcome);
    EXPECT_EQ(export_files(), 0u);  // read back and removed, whatever happened
  }
  for (const char* bad : {"ses_1", "ses/000001", "ses 000001"})
    EXPECT_EQ(run(remote_opencode_export(s, bad)), OpencodeOutcome::failure("no such conversation"));
}

TEST_F(RemoteOpencode, OneRunServesTwoCallsWhileTheDatabaseStands) {
  install("ok");
  write(".local/share/opencode/opencode.db", "db");
  const auto s = scan();
  // The process-wide cache is keyed by id alone: an id of this test's own.
  EXPECT_TRUE(run(remote_opencode_export(s, "ses_cached")).ok);
  EXPECT_TRUE(run(remote_opencode_export(s, "ses_cached")).ok);
  EXPECT_EQ(runs(), 1u);
  // Without a database there is no stamp: every call runs the export.
  fs::remove(home_ / ".local/share/opencode/opencode.db");
  EXPECT_TRUE(run(remote_opencode_export(s, "ses_cached")).ok);
  EXPECT_TRUE(run(remote_opencode_export(s, "ses_cached")).ok);
  EXPECT_EQ(runs(), 3u);
}

TEST_F(RemoteOpencode, TranscriptOfAnOpencodePane) {
  install("ok");
  const auto s = scan();
  EXPECT_EQ(run(read_remote_transcript(s, "opencode", "ses_000001", "", std::string("ask [k]"))),
            RemoteReply(std::string("the answer")));
  fs::remove(home_ / "ocbin/opencode");
  EXPECT_EQ(run(read_remote_transcript(s, "opencode", "ses_000001", "", std::nullopt)),
            RemoteReply(std::unexpected(std::string("opencode is not installed on the server"))));
}

}  // namespace
}  // namespace corvella::agents::remote
