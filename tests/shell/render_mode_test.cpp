#include "shell/render_mode.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>

namespace corvella::shell {
namespace {

namespace fs = std::filesystem;

// A machine's DRM folder as the kernel lays it out: a card node alone (a
// display without a GPU to render on, as a virtual one) is no render node.
TEST(RenderMode, OnlyARenderNodeCountsAsAGpu) {
  const fs::path root = fs::path(::testing::TempDir()) / "render_mode_dri";
  struct Case {
    const char* what;
    std::initializer_list<const char*> entries;
    bool gpu;
  };
  const Case cases[] = {
      {"no folder at all", {}, false},
      {"a card node only", {"card0", "by-path"}, false},
      {"a card and its render node", {"card0", "renderD128"}, true},
  };
  for (const auto& c : cases) {
    fs::remove_all(root);
    if (c.entries.size()) fs::create_directories(root);
    for (const char* name : c.entries) std::ofstream(root / name).put('\0');
    EXPECT_EQ(has_render_node(root), c.gpu) << c.what;
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace corvella::shell
