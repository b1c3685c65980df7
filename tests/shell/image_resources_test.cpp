/*
 * Drives ImageResources by operation name and JSON arguments: "new" answers with a resource id,
 * "size" and "rgba" take it back as `rid`, and close ends its life. Each test has its own
 * ImageResources, and the refusals' wording is mostly compared exactly.
 */
#include "shell/image_resources.hpp"
#include <fmt/format.h>
#include "common/json.hpp"

#include <gtest/gtest.h>

namespace corvella::shell {
namespace {

commands::Result call(ImageResources& images, std::string_view op, const std::string& args) {
  return images.operation(op, "plugin:image|" + std::string(op), json::parse(args).value());
}

TEST(ImageResources, ANewImageKeepsItsPixelsUntilClosed) {
  ImageResources images;
  auto rid = call(images, "new", R"({"rgba":[9,11,17,255,1,2,3,4],"width":2,"height":1})");
  ASSERT_TRUE(rid) << rid.error();
  // Doubled braces are fmt's escape for literal ones, so id 7 would give {"rid":7}.
  const std::string ref = fmt::format(R"({{"rid":{}}})", rid->to_number<std::uint32_t>());
  EXPECT_EQ(json::to_string(call(images, "size", ref).value()), R"({"width":2,"height":1})");
  EXPECT_EQ(json::to_string(call(images, "rgba", ref).value()), "[9,11,17,255,1,2,3,4]");
  ASSERT_TRUE(images.close(json::parse(ref).value()));
  EXPECT_EQ(call(images, "size", ref).error(),
            fmt::format("resource id {} is invalid", rid->to_number<int>()));
  // Closing is not idempotent: the second close of one id reports failure.
  EXPECT_FALSE(images.close(json::parse(ref).value()));
}

TEST(ImageResources, BadInputIsRefusedWithoutAnImage) {
  ImageResources images;
  EXPECT_EQ(call(images, "new", R"({"rgba":[1,2,3],"width":1,"height":1})").error(),
            "3 bytes are not a 1x1 RGBA image");
  // Four values do fit a 1x1 image, so it is 256, one above a byte's maximum, that gets this
  // refused.
  EXPECT_EQ(call(images, "new", R"({"rgba":[256,0,0,0],"width":1,"height":1})").error(),
            "invalid args `rgba` for command `plugin:image|new`");
  EXPECT_FALSE(call(images, "from_bytes", R"({"bytes":[1,2,3]})"));
  EXPECT_FALSE(call(images, "from_path", R"({"path":"/nonexistent/picture.png"})"));
  EXPECT_EQ(call(images, "size", R"({"rid":1})").error(), "resource id 1 is invalid");
}

}  // namespace
}  // namespace corvella::shell
