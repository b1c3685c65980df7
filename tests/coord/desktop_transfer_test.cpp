// Send and fetch as the desktop runs them: the coordination environment
// hands the plan to the transfer engine and takes the engine's plan back
// when it runs, between two folders of this PC.

#include "coord/desktop_env.hpp"
#include "fake_env.hpp"
#include "panes/fake_sink.hpp"
#include "support/temp_dir.hpp"
#include "transfer/endpoint.hpp"
#include "transfer/plan.hpp"

#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>

#include <filesystem>
#include <fstream>

namespace corvella::coord {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string, so comparing with expected non-empty text
// also catches a missing file.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Both sides of a transfer are plain folders below one temporary root, and the engine context is
// built anew for each test. Coroutines run on the pool while the test thread blocks in run_on, so
// the waiting never takes up a pool thread.
class DesktopTransfer : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "home");
    auto ctx = std::make_shared<transfer::TransferContext>();
    ctx->blocking = pool_.get_executor();
    ctx->local_home = [home = (root_ / "home").string()] { return std::optional<std::string>(home); };
    ctx->reach.blocking = pool_.get_executor();
    // Every lookup of a saved server fails, so a transfer that wrongly took a side for a remote
    // one would get an error instead of trying to connect.
    ctx->reach.server_params = [](std::string_view) -> std::expected<config::ConnectParams, std::string> {
      return std::unexpected(std::string("no saved servers here"));
    };
    transfer_ = ctx;
  }
  // The pool ends its work before the folder it works in goes.
  void TearDown() override { pool_.join(); }
  // Passing false leaves the transfer context null, which is how the refusal without an engine is
  // reached. The home callback captures this, so the environment must not be used after the
  // fixture is gone.
  std::shared_ptr<CoordEnv> env(bool with_engine) {
    return make_desktop_env({.events = sink_, .panes = {}, .processes = nullptr, .blocking = pool_.get_executor(),
                             .home = [this] { return root_ / "home"; }, .updater = nullptr,
                             .transfer = with_engine ? transfer_ : nullptr});
  }

  // Members are built in this order and destroyed in reverse: root_ needs temp_ to exist already,
  // and the folder outlives the pool and everything else that may refer to it.
  corvella::testing::TempDir temp_{"corvella-desktop-transfer"};
  const fs::path root_ = temp_.path();
  boost::asio::thread_pool pool_{2};
  panes::testing::FakeSink sink_;
  std::shared_ptr<const transfer::TransferContext> transfer_;
};

TEST_F(DesktopTransfer, PlanThenRunMovesTheNamedItems) {
  write_file(root_ / "lead/notes.txt", "hello");
  write_file(root_ / "lead/photos/a.png", "pixels");
  fs::create_directories(root_ / "helper/in");
  auto e = env(true);
  // The item names are relative to the first side's folder, so "photos" means lead/photos. The
  // destination is given as a full path.
  auto planned = testing::run_on(pool_.get_executor(),
                                 e->prepare_transfer({(root_ / "lead").string(), "lead", std::nullopt},
                                                     {(root_ / "helper").string(), "helper", std::nullopt},
                                                     {"notes.txt", "photos"}, (root_ / "helper/in").string(),
                                                     1 << 20));
  ASSERT_TRUE(planned.has_value()) << planned.error();
  // This refers to the plan that planned owns. Ownership passes to run_transfer below, so plan
  // must not be read after that call.
  const auto& plan = **planned;
  ASSERT_EQ(plan.items.size(), 2u);
  EXPECT_EQ(plan.items[0].name, "notes.txt");
  EXPECT_FALSE(plan.items[0].folder);
  EXPECT_EQ(plan.items[1].name, "photos");
  EXPECT_TRUE(plan.items[1].folder);
  EXPECT_EQ(plan.count, 2u);
  // The bytes are those of the file contents, including files inside a named folder: 5 for "hello"
  // plus 6 for "pixels" makes 11.
  EXPECT_EQ(plan.bytes, 11u);
  // Neither side names a server, so both count as the same host.
  EXPECT_TRUE(plan.same_host);
  // Nothing moves before the run.
  EXPECT_FALSE(fs::exists(root_ / "helper/in/notes.txt"));

  auto done = testing::run_on(pool_.get_executor(), e->run_transfer(std::move(*planned)));
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_EQ(done->count, 2u);
  EXPECT_EQ(done->bytes, 11u);
  ASSERT_EQ(done->files.size(), 2u);
  EXPECT_EQ(read_file(root_ / "helper/in/notes.txt"), "hello");
  // A folder arrives under its own name with its contents below it, not flattened into the
  // destination.
  EXPECT_EQ(read_file(root_ / "helper/in/photos/a.png"), "pixels");
}

TEST_F(DesktopTransfer, RefusalsComeBackAsText) {
  auto with = env(true);
  // Both folders exist, so the empty list of names is the reason for the refusal, and the engine's
  // own text must come through unchanged.
  auto nothing = testing::run_on(pool_.get_executor(),
                                 with->prepare_transfer({(root_ / "home").string(), "a", std::nullopt},
                                                        {(root_ / "home").string(), "b", std::nullopt}, {}, "",
                                                        1 << 20));
  ASSERT_FALSE(nothing.has_value());
  EXPECT_EQ(nothing.error(), std::string(transfer::kNothingToTransfer));

  // A plan the engine did not make is refused, not run.
  auto foreign = testing::run_on(pool_.get_executor(), with->run_transfer(std::make_unique<PlannedTransfer>()));
  EXPECT_FALSE(foreign.has_value());

  // The list holds a name this time, so the refusal must come from the absent engine and not from
  // an empty request.
  auto without = env(false);
  auto refused = testing::run_on(pool_.get_executor(),
                                 without->prepare_transfer({"", "a", std::nullopt}, {"", "b", std::nullopt},
                                                           {"x"}, "", 1));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "file transfer is not part of this Corvella yet");
}

}  // namespace
}  // namespace corvella::coord
