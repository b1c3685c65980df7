#pragma once
// The secondary windows' places: the saved geometry the page hands back,
// whether a place still lies usably on one of the monitors, and the
// constants of each kind of window.

#include <boost/json/value.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvella::app {

// x, y: the frame's top-left corner in physical pixels; w, h: the content
// size in logical pixels.
struct AssistantGeom {
  double x = 0, y = 0, w = 0, h = 0;
};

// Null (or nothing) is no saved geometry; an object {x, y, w, h} (numbers;
// other keys ignored) or an array of exactly four numbers is one. Anything
// else is refused with the strict readers' text.
std::expected<std::optional<AssistantGeom>, std::string> read_assistant_geom(const boost::json::value* v);

// A monitor's whole rectangle in physical pixels.
struct MonitorRect {
  double left = 0, top = 0, width = 0, height = 0;
};

// Whether a window with its frame's top-left corner at (x, y) and width w
// lies usably on one of `monitors`: more than 60 pixels of it across the
// monitor's left and right edges, its top at most 4 pixels above the
// monitor's and more than 30 pixels above its bottom. Its height does not
// count. No monitors: no.
bool geometry_on_screen(std::span<const MonitorRect> monitors, double x, double y, double w);

// A saved coordinate as a window position: nearest integer, halves away
// from zero, limited to the signed 32-bit range; not a number gives 0.
std::int32_t position_pixel(double v);

// The constants of the assistant and review windows.
struct PopoutKind {
  std::string_view label;
  std::string_view query;  // the entry page's query
  std::string_view title;
  int default_w, default_h;
  int min_w, min_h;
  std::string_view error_prefix;
};
extern const PopoutKind kAssistantWindow;
extern const PopoutKind kReviewWindow;

// Whether a saved geometry is used for a new window of `kind`: present, at
// least the minimum size, and on a monitor.
bool use_saved_geometry(const PopoutKind& kind, const std::optional<AssistantGeom>& geom,
                        std::span<const MonitorRect> monitors);

// The SFTP window of a saved server.
inline constexpr int kSftpWidth = 980, kSftpHeight = 640, kSftpMinWidth = 640, kSftpMinHeight = 400;
std::string sftp_label(std::string_view server_id);
// The entry page's query for the server: the id percent-encoded, so that
// an id with "&", "#" or "=" still names exactly that server.
std::string sftp_query(std::string_view server_id);
// "<name> — SFTP", the name being the server's name, else its host; "SFTP"
// for a server that is not saved.
std::string sftp_title(std::optional<std::string_view> name, std::optional<std::string_view> host);

}  // namespace corvella::app
