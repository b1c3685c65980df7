// The desktop's light or dark preference: the portal's values, the shapes
// its answers come in, the GTK theme's own darkness, and the watch against
// a stand-in portal on a private session bus.

#include "shell/desktop_appearance.hpp"
#include "support/param_name.hpp"
#include "support/private_bus.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace corvella::shell {
namespace {

// One row of the table: the portal's value, with nullopt for no answer, the theme's own darkness,
// and the result the two must give.
struct SchemeCase {
  std::optional<std::uint32_t> portal;
  bool theme_dark;
  bool shown_dark;
};

class DesktopIsDarkTest : public ::testing::TestWithParam<SchemeCase> {};

TEST_P(DesktopIsDarkTest, PortalFirstThenTheTheme) {
  EXPECT_EQ(desktop_is_dark(GetParam().portal, GetParam().theme_dark), GetParam().shown_dark);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DesktopIsDarkTest,
    ::testing::Values(
        // 1 prefers dark, 2 prefers light, whatever the theme says.
        SchemeCase{1, false, true}, SchemeCase{1, true, true}, SchemeCase{2, true, false},
        SchemeCase{2, false, false},
        // 0 is "no preference", and values of later portals say nothing: the theme decides.
        SchemeCase{0, true, true}, SchemeCase{0, false, false}, SchemeCase{7, true, true},
        // No portal at all.
        SchemeCase{std::nullopt, true, true}, SchemeCase{std::nullopt, false, false}),
    [](const auto& info) {
      // The first row is labelled "1 light theme", and a row without a portal value begins with
      // "none".
      const auto& c = info.param;
      return corvella::testing::param_name(
          info.index, (c.portal ? std::to_string(*c.portal) : std::string("none")) +
                          (c.theme_dark ? " dark theme" : " light theme"));
    });

TEST(GtkThemeIsDark, FlagNameOrVariable) {
  // One sign of darkness is enough: the flag, a name ending in "-dark", or a variable ending in
  // ":dark". The first case has none of them and stays light.
  EXPECT_FALSE(gtk_theme_is_dark(false, "Adwaita", ""));
  EXPECT_TRUE(gtk_theme_is_dark(true, "Adwaita", ""));
  EXPECT_TRUE(gtk_theme_is_dark(false, "Adwaita-dark", ""));
  EXPECT_FALSE(gtk_theme_is_dark(false, "Dark-Adwaita", ""));  // only the ending counts
  EXPECT_TRUE(gtk_theme_is_dark(false, "Adwaita", "Adwaita:dark"));
  EXPECT_FALSE(gtk_theme_is_dark(false, "", "Adwaita"));
}

// Takes ownership of a floating variant and answers what the reader makes of it.
std::optional<std::uint32_t> read_of(GVariant* v) {
  // g_variant_new returns a floating reference. Sinking it makes this function the owner, so the
  // unref below releases the variant; the answer is a plain number and does not depend on it.
  g_variant_ref_sink(v);
  auto out = color_scheme_in(v);
  g_variant_unref(v);
  return out;
}

TEST(ColorSchemeIn, ReadsEveryShapeThePortalAnswersIn) {
  // ReadOne.
  EXPECT_EQ(read_of(g_variant_new("(v)", g_variant_new_uint32(1))), 1u);
  // Read, one variant deeper.
  EXPECT_EQ(read_of(g_variant_new("(v)", g_variant_new_variant(g_variant_new_uint32(2)))), 2u);
  // The SettingChanged signal.
  EXPECT_EQ(read_of(g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme", g_variant_new_uint32(0))),
            0u);
  // Anything else is no answer.
  EXPECT_EQ(read_of(g_variant_new("(v)", g_variant_new_string("dark"))), std::nullopt);
  // The number alone is not enough: a bare uint32 without a variant around it is refused.
  EXPECT_EQ(read_of(g_variant_new("(u)", 1u)), std::nullopt);
  EXPECT_EQ(color_scheme_in(nullptr), std::nullopt);
}

// GDBus checks incoming calls against this description, so on_call receives just the two listed
// methods, each with two strings as arguments.
constexpr const char* kPortalXml =
    "<node><interface name='org.freedesktop.portal.Settings'>"
    "<method name='Read'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='v' direction='out'/></method>"
    "<method name='ReadOne'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='v' direction='out'/></method>"
    "<signal name='SettingChanged'><arg type='s'/><arg type='s'/><arg type='v'/></signal>"
    "</interface></node>";

// A stand-in desktop portal with one setting; `has_read_one` false plays a
// portal of the first version, which knows only Read.
class FakePortal {
 public:
  FakePortal(const testing::PrivateBus& bus, std::uint32_t scheme, bool has_read_one)
      : scheme_(scheme), has_read_one_(has_read_one) {
    conn_ = bus.connect();
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kPortalXml, nullptr);
    // The null entries leave out property access. The handler is static, so the object itself
    // travels as the user data given at registration.
    static const GDBusInterfaceVTable vtable = {&FakePortal::on_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(conn_, "/org/freedesktop/portal/desktop", info->interfaces[0], &vtable,
                                      this, nullptr, nullptr);
    // The registration keeps its own reference to the interface description, so this one can go at
    // once.
    g_dbus_node_info_unref(info);
    // The object is registered before the name is requested, so whoever sees the name also finds
    // the object. The request is asynchronous and may still be open when the constructor returns;
    // tests therefore pump until owned() is true before they create a watch.
    owner_ = g_bus_own_name_on_connection(conn_, "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_NONE,
                                          nullptr, nullptr, nullptr, nullptr);
  }
  ~FakePortal() {
    // Giving up the name is a message on the connection, so it comes before the close.
    g_bus_unown_name(owner_);
    g_dbus_connection_close_sync(conn_, nullptr, nullptr);
    g_object_unref(conn_);
  }

  bool owned() const {
    // The bus daemon answers this, not the portal object, so blocking here does not wait on our
    // own main loop. A failed call counts as not owned, and the caller's pump asks again.
    GVariant* r = g_dbus_connection_call_sync(conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "NameHasOwner",
                                              g_variant_new("(s)", "org.freedesktop.portal.Desktop"),
                                              G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    gboolean has = FALSE;
    if (r) {
      g_variant_get(r, "(b)", &has);
      g_variant_unref(r);
    }
    return has;
  }

  void change(const char* space, const char* key, std::uint32_t scheme) {
    // Only the signal carries the new value; scheme_ stays as it was, so a later read would still
    // be answered with the constructor's value.
    g_dbus_connection_emit_signal(conn_, nullptr, "/org/freedesktop/portal/desktop",
                                  "org.freedesktop.portal.Settings", "SettingChanged",
                                  g_variant_new("(ssv)", space, key, g_variant_new_uint32(scheme)), nullptr);
    g_dbus_connection_flush_sync(conn_, nullptr, nullptr);
  }

  // Method names in order of arrival. on_call adds the name before it decides on the answer, so
  // refused calls are listed too.
  std::vector<std::string> calls;

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakePortal*>(data);
    self->calls.emplace_back(method);
    const gchar* space = nullptr;
    const gchar* key = nullptr;
    // The & borrows both strings from params, so they are not freed here and must not outlive it.
    g_variant_get(params, "(&s&s)", &space, &key);
    // The XML lists ReadOne for both kinds of portal, so GDBus lets the call through and the
    // refusal has to happen here.
    if (std::string_view(method) == "ReadOne" && !self->has_read_one_) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                 "no ReadOne in this version");
      return;
    }
    if (std::string_view(space) != "org.freedesktop.appearance" || std::string_view(key) != "color-scheme") {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound",
                                                 "Requested setting not found");
      return;
    }
    GVariant* value = g_variant_new_uint32(self->scheme_);
    // Read's value is wrapped once more: for scheme 2 the reply holds a variant, in it another
    // variant, and in that the number 2.
    if (std::string_view(method) == "Read") value = g_variant_new_variant(value);
    // The values are floating: the tuple takes over value and the reply takes over the tuple, so
    // nothing is released here.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
  }

  GDBusConnection* conn_ = nullptr;
  guint owner_ = 0;
  std::uint32_t scheme_;
  bool has_read_one_;
};

using Seen = std::vector<std::optional<std::uint32_t>>;

TEST(ColorSchemeWatch, ReadsThePortalAndFollowsItsChanges) {
  testing::PrivateBus bus;
  if (!bus.ok()) GTEST_SKIP() << "dbus-daemon is not available";
  FakePortal portal(bus, 1, true);
  // Without this wait the watch could ask before anyone holds the name and report nullopt first.
  ASSERT_TRUE(testing::pump_until([&] { return portal.owned(); }));
  Seen seen;
  ColorSchemeWatch watch([&](std::optional<std::uint32_t> v) { seen.push_back(v); });
  ASSERT_TRUE(testing::pump_until([&] { return seen.size() == 1; }));
  EXPECT_EQ(seen, (Seen{1u}));
  EXPECT_EQ(portal.calls, (std::vector<std::string>{"ReadOne"}));

  // Other settings pass by; the color-scheme's changes are followed in order.
  portal.change("org.freedesktop.appearance", "accent-color", 9);
  // The right key in a foreign namespace. Both 9s go out before the real changes, and D-Bus keeps
  // one sender's order, so a 9 let through would already be in seen when the third entry arrives.
  portal.change("org.gnome.desktop.interface", "color-scheme", 9);
  portal.change("org.freedesktop.appearance", "color-scheme", 2);
  portal.change("org.freedesktop.appearance", "color-scheme", 0);
  ASSERT_TRUE(testing::pump_until([&] { return seen.size() == 3; }));
  EXPECT_EQ(seen, (Seen{1u, 2u, 0u}));
}

TEST(ColorSchemeWatch, AFirstVersionPortalIsReadWithRead) {
  testing::PrivateBus bus;
  if (!bus.ok()) GTEST_SKIP() << "dbus-daemon is not available";
  FakePortal portal(bus, 2, false);
  ASSERT_TRUE(testing::pump_until([&] { return portal.owned(); }));
  Seen seen;
  ColorSchemeWatch watch([&](std::optional<std::uint32_t> v) { seen.push_back(v); });
  ASSERT_TRUE(testing::pump_until([&] { return !seen.empty(); }));
  // A single entry shows that the refused ReadOne was not reported as an answer of its own; the
  // callback hears just the value that Read brought.
  EXPECT_EQ(seen, (Seen{2u}));
  EXPECT_EQ(portal.calls, (std::vector<std::string>{"ReadOne", "Read"}));
}

TEST(ColorSchemeWatch, WithoutAPortalTheThemeDecides) {
  testing::PrivateBus bus;
  if (!bus.ok()) GTEST_SKIP() << "dbus-daemon is not available";
  Seen seen;
  ColorSchemeWatch watch([&](std::optional<std::uint32_t> v) { seen.push_back(v); });
  ASSERT_TRUE(testing::pump_until([&] { return !seen.empty(); }));
  // The callback is still called, with nullopt, which is the value that makes desktop_is_dark fall
  // back on the theme.
  EXPECT_EQ(seen, (Seen{std::nullopt}));
}

}  // namespace
}  // namespace corvella::shell
