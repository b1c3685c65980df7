// Where files that a linked PC sends into a named folder may land: the
// folder as this disk has it, only inside the helper's folder or the inbox.

#include "peer/remote/landing.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace corvella::peer {
namespace {

namespace fs = std::filesystem;

TEST(HelperLanding, TheFolderAsTheDiskHasItInsideTheHelpersFolderOrTheInboxElseRefused) {
  corvella::testing::TempDir dir;
  const fs::path root = fs::canonical(dir.path());
  const fs::path home = root / "home";
  const fs::path helper = home / "Corvella-helper";
  fs::create_directories(helper / "src");
  fs::create_directories(root / "elsewhere");
  // A link inside the helper's folder that leads out of it.
  fs::create_directory_symlink(root / "elsewhere", helper / "door");
  const struct {
    std::string to;
    std::optional<fs::path> lands;  // none: refused
  } cases[] = {
      {"src", helper / "src"},
      {"src/new/../../out", helper / "out"},
      {".", helper},
      {(helper / "src" / "deep" / "..").string(), helper / "src"},
      {"~/.corvella/inbox/from-desk", home / ".corvella" / "inbox" / "from-desk"},
      {"../../x", std::nullopt},
      {"../Corvella-helper-2", std::nullopt},
      {"~", std::nullopt},
      {"/etc", std::nullopt},
      {"door", std::nullopt},
      {"door/../home/Corvella-helper/src", helper / "src"},
      {"~/.corvella/inbox/../x", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    const auto landed = helper_landing(c.to, helper.string(), helper.string(), home);
    if (c.lands) {
      ASSERT_TRUE(landed) << landed.error();
      EXPECT_EQ(*landed, c.lands->string());
    } else {
      ASSERT_FALSE(landed) << *landed;
      EXPECT_NE(landed.error().find("outside the helper's folder (" + helper.string() + ") and its inbox (" +
                                    (home / ".corvella" / "inbox").string() + ")"),
                std::string::npos)
          << landed.error();
    }
  }
  // With no folder known for the helper, only the inbox takes files.
  EXPECT_FALSE(helper_landing("src", helper.string(), "", home));
  EXPECT_TRUE(helper_landing("~/.corvella/inbox/x", helper.string(), "", home));
}

}  // namespace
}  // namespace corvella::peer
