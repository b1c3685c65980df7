/*
 * Tests the arithmetic and parsing behind window places: whether a saved place is still visible,
 * how coordinates become whole pixels, how stored geometry is read from JSON and when it is good
 * enough to use. Monitors are passed in as plain rectangles, so no display is needed. The last
 * test covers the names, queries and titles of SFTP windows. Most checks are tables whose rows sit
 * right at a limit.
 */
#include "app/window_geometry.hpp"

#include "common/json.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace corvella::app {
namespace {

// Has no height, because geometry_on_screen() judges by the corner and the width alone.
struct ScreenCase {
  double x, y, w;
  bool on;
};

// The right and bottom limits are strict: 1860 + 60 = 1920 is not below 1920 and 1050 + 30 = 1080
// is not below 1080, so both rows fail by a single pixel.
TEST(GeometryOnScreen, OneMonitorAtTheOrigin) {
  const MonitorRect monitors[] = {{0, 0, 1920, 1080}};
  const ScreenCase cases[] = {
      {100, 100, 420, true},   {100, -4, 420, true},    // four pixels above the top still counts
      {100, -5, 420, false},   {-200, 0, 300, true},    // -200 + 300 - 60 = 40 lies right of 0
      {-250, 0, 300, false},                            // only 50 pixels across the left edge
      {1859, 0, 420, true},                             // 1920 > 1859 + 60
      {1860, 0, 420, false},   {100, 1049, 420, true},  // 1049 + 30 < 1080
      {100, 1050, 420, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " w " << c.w);
    EXPECT_EQ(geometry_on_screen(monitors, c.x, c.y, c.w), c.on);
  }
}

TEST(GeometryOnScreen, SecondMonitorAndUnpluggedOnes) {
  // A second monitor at double scale sits right of the first in physical pixels.
  const MonitorRect two[] = {{0, 0, 1920, 1080}, {1920, -200, 3840, 2160}};
  // The second monitor covers x from 1920 to 5760 and starts at y = -200, so -150 is inside it,
  // while -250 is above even the four pixels of tolerance.
  EXPECT_TRUE(geometry_on_screen(two, 3000, -150, 420));
  EXPECT_FALSE(geometry_on_screen(two, 3000, -250, 420));
  const MonitorRect one[] = {{0, 0, 1920, 1080}};
  EXPECT_FALSE(geometry_on_screen(one, 3000, -150, 420));  // its monitor is gone
  EXPECT_FALSE(geometry_on_screen({}, 0, 0, 420));         // no monitors at all
}

// In C++, converting a double outside the range of the integer type, or NaN, is undefined
// behaviour, so these values have to be caught before the cast.
TEST(PositionPixel, RoundsHalvesAwayFromZeroAndClamps) {
  const std::pair<double, std::int32_t> cases[] = {
      {100.5, 101},
      {200.5, 201},
      {-100.5, -101},
      {100.4, 100},
      {std::numeric_limits<double>::quiet_NaN(), 0},
      {1e12, std::numeric_limits<std::int32_t>::max()},
      {-1e12, std::numeric_limits<std::int32_t>::min()},
  };
  for (auto [in, out] : cases) EXPECT_EQ(position_pixel(in), out) << in;
}

struct GeomCase {
  const char* json;  // nullptr: no key at all
  bool ok;
  // Separates two kinds of success: a missing key or a null is no error but yields no geometry.
  bool present;
  AssistantGeom geom;
  // Only a part of the message, looked up with find(); rows that succeed do not use it.
  const char* error;
};

// Both an object and an array are accepted. The object may have extra keys but none missing; the
// array must have exactly four numbers, in the order x, y, w, h.
TEST(ReadAssistantGeom, Table) {
  const GeomCase cases[] = {
      {nullptr, true, false, {}, ""},
      {"null", true, false, {}, ""},
      {R"({"x":1,"y":2.5,"w":300,"h":400,"extra":"kept out"})", true, true, {1, 2.5, 300, 400}, ""},
      {"[10,20,30,40]", true, true, {10, 20, 30, 40}, ""},
      {R"({"x":1,"y":2,"w":3})", false, false, {}, "missing field `h`"},
      {R"({"x":"1","y":2,"w":3,"h":4})", false, false, {}, "invalid type: string \"1\", expected f64"},
      {"[1,2,3]", false, false, {}, "invalid value"},
      {"[1,2,3,4,5]", false, false, {}, "invalid value"},
      {"5", false, false, {}, "expected struct AssistantGeom"},
      {"\"x\"", false, false, {}, "expected struct AssistantGeom"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json ? c.json : "(absent)");
    std::optional<boost::json::value> parsed;
    if (c.json) parsed = *json::parse(c.json);
    // A null pointer stands for the missing key, which differs from a pointer to a JSON null.
    auto r = read_assistant_geom(parsed ? &*parsed : nullptr);
    ASSERT_EQ(r.has_value(), c.ok) << (r ? "" : r.error());
    if (!c.ok) {
      EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
      continue;
    }
    ASSERT_EQ(r->has_value(), c.present);
    if (c.present) {
      EXPECT_EQ((*r)->x, c.geom.x);
      EXPECT_EQ((*r)->y, c.geom.y);
      EXPECT_EQ((*r)->w, c.geom.w);
      EXPECT_EQ((*r)->h, c.geom.h);
    }
  }
}

// The accepted size of 320 by 300 and the refusals either side of it show that each window kind
// has its own minimum. Each refused geometry breaks one rule only; the last is large enough but
// lies off the monitor.
TEST(UseSavedGeometry, MinimumSizesAndPlace) {
  const MonitorRect monitors[] = {{0, 0, 1920, 1080}};
  EXPECT_FALSE(use_saved_geometry(kAssistantWindow, std::nullopt, monitors));
  EXPECT_TRUE(use_saved_geometry(kAssistantWindow, AssistantGeom{100, 100, 320, 300}, monitors));
  EXPECT_FALSE(use_saved_geometry(kAssistantWindow, AssistantGeom{100, 100, 300, 700}, monitors));
  EXPECT_FALSE(use_saved_geometry(kReviewWindow, AssistantGeom{100, 100, 559, 720}, monitors));
  EXPECT_FALSE(use_saved_geometry(kReviewWindow, AssistantGeom{100, 100, 1100, 359}, monitors));
  EXPECT_FALSE(use_saved_geometry(kReviewWindow, AssistantGeom{5000, 100, 1100, 720}, monitors));
}

TEST(SftpWindow, LabelQueryAndTitle) {
  EXPECT_EQ(sftp_label("9f2c"), "sftp-9f2c");
  EXPECT_EQ(sftp_query("9f2c"), "sftp=9f2c");
  // The id comes back whole through the page's query, whatever it holds.
  EXPECT_EQ(sftp_query("a&b=c#d e/ü"), "sftp=a%26b%3Dc%23d%20e%2F%C3%BC");
  EXPECT_EQ(sftp_title("prod", "10.0.0.1"), "prod — SFTP");
  // An empty name counts as none and the host takes its place; with neither, the word SFTP fills
  // in.
  EXPECT_EQ(sftp_title("", "10.0.0.1"), "10.0.0.1 — SFTP");
  EXPECT_EQ(sftp_title(std::nullopt, std::nullopt), "SFTP — SFTP");
}

}  // namespace
}  // namespace corvella::app
