/*
 * Reads the saved geometry of a secondary window out of JSON, judges whether it can still be used,
 * and builds the label, query and title of the SFTP windows. A JSON value goes through
 * read_assistant_geom into an AssistantGeom, which use_saved_geometry holds against a kind's
 * minimum size and the monitors; position_pixel turns a double coordinate into a 32-bit one. The
 * functions keep no state between calls.
 */
#include "app/window_geometry.hpp"

#include "common/strict_read.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include <array>
#include <cmath>
#include <limits>

namespace corvella::app {

const PopoutKind kAssistantWindow{"assistant", "assistant=1", "AI 비서 — Corvella",     420, 620,
                                  320,         300,           "open assistant window: "};
const PopoutKind kReviewWindow{"review", "review=1", "변경 보기 — Corvella", 1100, 720,
                               560,      360,        "open review window: "};

namespace {

constexpr std::array<std::string_view, 4> kGeomKeys{"x", "y", "w", "h"};

strict::Read<AssistantGeom> read_geom(const strict::Node& n) {
  std::array<double, 4> values{};
  if (n.type() == strict::Type::array) {
    if (n.size() != 4) return std::unexpected(strict::invalid_value(n, "an array of 4 numbers"));
    // The array form is read in the order of kGeomKeys, so both forms fill the same slots.
    for (std::size_t i = 0; i < 4; ++i) {
      auto v = strict::read_f64(n.at(i));
      if (!v) return std::unexpected(std::move(v.error()).in_index(i));
      values[i] = *v;
    }
  } else {
    auto seen = strict::read_fields(
        n, "struct AssistantGeom", [](std::string_view k) { return strict::match_key(kGeomKeys, k); },
        [&](std::size_t i, const strict::Node& v) { return strict::assign(values[i], strict::read_f64(v)); });
    if (!seen) return std::unexpected(std::move(seen.error()));
    // Without this test a key left out would pass as the 0 that values starts with.
    for (std::size_t i = 0; i < kGeomKeys.size(); ++i)
      if (!seen->test(i)) return std::unexpected(strict::missing_field(n, kGeomKeys[i]));
  }
  return AssistantGeom{values[0], values[1], values[2], values[3]};
}

}  // namespace

std::expected<std::optional<AssistantGeom>, std::string> read_assistant_geom(const boost::json::value* v) {
  if (!v || v->is_null()) return std::optional<AssistantGeom>();
  auto g = read_geom(strict::Node::of_json(*v));
  if (!g) return std::unexpected(g.error().text());
  return std::optional<AssistantGeom>(*g);
}

bool geometry_on_screen(std::span<const MonitorRect> monitors, double x, double y, double w) {
  for (const MonitorRect& m : monitors) {
    // On a monitor at left 0 and 1920 wide, a window 420 wide passes for x above -360 and below
    // 1860.
    if (m.left < x + w - 60 && m.left + m.width > x + 60 && y >= m.top - 4 && y + 30 < m.top + m.height)
      return true;
  }
  return false;
}

std::int32_t position_pixel(double v) {
  // NaN fails both limit tests below and would reach the cast, whose result is undefined for it.
  if (std::isnan(v)) return 0;
  double r = std::round(v);  // halves away from zero
  if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(r);
}

bool use_saved_geometry(const PopoutKind& kind, const std::optional<AssistantGeom>& geom,
                        std::span<const MonitorRect> monitors) {
  // The presence test must come first, since the rest dereferences geom. A NaN size fails its
  // comparison and so counts as too small.
  return geom && geom->w >= kind.min_w && geom->h >= kind.min_h &&
         geometry_on_screen(monitors, geom->x, geom->y, geom->w);
}

std::string sftp_label(std::string_view server_id) {
  return "sftp-" + std::string(server_id);
}

std::string sftp_query(std::string_view server_id) {
  // An id of "a&b" gives "sftp=a%26b".
  return "sftp=" + boost::urls::encode(server_id, boost::urls::unreserved_chars);
}

std::string sftp_title(std::optional<std::string_view> name, std::optional<std::string_view> host) {
  std::string_view shown = "SFTP";
  // An empty name falls back to the host, while a missing name keeps the default even when a host
  // is given.
  if (name && !name->empty())
    shown = *name;
  else if (name && host)
    shown = *host;
  return std::string(shown) + " — SFTP";
}

}  // namespace corvella::app
