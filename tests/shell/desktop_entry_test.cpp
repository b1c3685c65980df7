/*
 * Checks the text of desktop entries and their installation. quote_exec_arg quotes one argument,
 * exec_line joins such arguments and escapes the result once more, url_handler_entry builds an
 * entry around a program path, and install_url_handler writes it into a folder. The installation
 * tests each work in a temporary folder of their own, removed at the end.
 */
#include "platform/desktop_entry.hpp"

#include "common/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace corvella::platform {
namespace {

TEST(DesktopEntry, ExecArgumentQuoting) {
  // An empty argument needs quotes to exist at all. A percent sign is doubled without quotes,
  // because it would otherwise start a field code such as %u.
  struct Case {
    const char* arg;
    const char* quoted;
  } cases[] = {
      {"/usr/bin/corvella-desktop", "/usr/bin/corvella-desktop"},
      {"/opt/My Apps/corvella", "\"/opt/My Apps/corvella\""},
      {"", "\"\""},
      {"a\"b", "\"a\\\"b\""},
      {"$HOME", "\"\\$HOME\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"50%", "50%%"},
      {"tick`s", "\"tick\\`s\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_exec_arg(c.arg), c.quoted) << c.arg;
}

TEST(DesktopEntry, ExecLineAppliesStringEscapes) {
  // One backslash in a path: quoted (\\ inside the quotes), then the value
  // escape doubles each again.
  EXPECT_EQ(exec_line({"/opt/a\\b", "--autostart"}), "\"/opt/a\\\\\\\\b\" --autostart");
  // The second parameter is a field code and goes in as it is, its percent sign not doubled.
  EXPECT_EQ(exec_line({"/usr/bin/x"}, "%u"), "/usr/bin/x %u");
}

TEST(DesktopEntry, UrlHandlerEntry) {
  std::string text = url_handler_entry("/opt/Corvella App/corvella-desktop");
  EXPECT_NE(text.find("Exec=\"/opt/Corvella App/corvella-desktop\" %u\n"), std::string::npos) << text;
  EXPECT_NE(text.find("MimeType=x-scheme-handler/corvella;\n"), std::string::npos);
  EXPECT_TRUE(text.starts_with("[Desktop Entry]\n"));
  // The program path is quoted even when it needs no quotes.
  EXPECT_NE(url_handler_entry("/usr/bin/c").find("Exec=\"/usr/bin/c\" %u\n"), std::string::npos);
}

TEST(DesktopEntry, InstallReplacesTheEntry) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "corvella-apps-XXXXXX").string();
  std::filesystem::path dir = ::mkdtemp(tmpl.data());
  // Neither folder exists yet, so the first installation has to create both.
  auto apps = dir / "share/applications";
  ASSERT_TRUE(install_url_handler(apps, "/old/place/corvella-desktop"));
  ASSERT_TRUE(install_url_handler(apps, "/new/place/corvella-desktop"));
  std::ifstream in(apps / std::string(kUrlHandlerFile));
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("/new/place/"), std::string::npos);
  EXPECT_EQ(text.str().find("/old/place/"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(common::temp_path_for(apps / std::string(kUrlHandlerFile))));
  std::filesystem::remove_all(dir);
}

TEST(DesktopEntry, InstallFailsCleanlyWhereItCannotWrite) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "corvella-apps-XXXXXX").string();
  std::filesystem::path dir = ::mkdtemp(tmpl.data());
  { std::ofstream(dir / "applications") << "a file, not a folder"; }
  // A regular file stands where the folder should be, which stops even a user whom permissions
  // would not. The failure comes back as a value.
  auto r = install_url_handler(dir / "applications", "/usr/bin/c");
  EXPECT_FALSE(r);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace corvella::platform
