/*
 * Checks how requests from the page are read before a link, a path or a dialog is opened. Link
 * rules are tested on a shared corpus and on a hand-written table, and the openers on input they
 * must refuse. The dialog tests feed JSON arguments to the request readers and compare the
 * resulting fields, so no dialog has to be shown. The start folder test builds up a temporary home
 * step by step, and its expectations depend on that order.
 */
#include "shell/shell_dialogs.hpp"
#include "common/json.hpp"
#include "platform/home.hpp"
#include "shell/link_schemes.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace corvella::shell {
namespace {

// The addresses the page's links are tested on too (both written from one
// table by tools/gen_link_schemes.mjs): every scheme x case x what follows
// the colon.
TEST(LinkAllowed, EveryAddressOfTheSharedCorpusIsReadAsThePageReadsIt) {
  std::ifstream in(CORVELLA_LINK_CORPUS, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const boost::json::value doc = json::parse(text.str()).value();
  const auto& corpus = doc.as_array();
  // An empty corpus would let the loop below pass without checking anything.
  ASSERT_GT(corpus.size(), 0U) << CORVELLA_LINK_CORPUS;
  // Mismatches are collected so that one run lists them all. "refused: " marks an address that
  // should have opened, "allowed: " one that should not.
  std::vector<std::string> wrong;
  std::size_t opens = 0;
  for (const auto& v : corpus) {
    const std::string url(v.as_object().at("url").as_string());
    const bool want = v.as_object().at("opens").as_bool();
    opens += want ? 1 : 0;
    if (link_allowed(url) != want) wrong.push_back((want ? "refused: " : "allowed: ") + url);
  }
  EXPECT_EQ(wrong, std::vector<std::string>{});
  EXPECT_GT(opens, 0U);
  // With the line above, this requires both kinds in the corpus; otherwise a link_allowed that
  // gave one fixed answer could pass.
  EXPECT_LT(opens, corpus.size());
}

struct UrlCase {
  const char* url;
  bool allowed;
};

class UrlAllowed : public ::testing::TestWithParam<UrlCase> {};

TEST_P(UrlAllowed, OnlyMailAndWebAddressesWhateverTheirCase) {
  EXPECT_EQ(link_allowed(GetParam().url), GetParam().allowed);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, UrlAllowed,
    ::testing::Values(UrlCase{"https://corvella.dev/contact?v=1&from=app", true},
                      UrlCase{"http://127.0.0.1:9625", true}, UrlCase{"mailto:a@b.c", true},
                      UrlCase{"tel:+4912345", false}, UrlCase{"file:///etc/passwd", false},
                      UrlCase{"javascript:alert(1)", false}, UrlCase{"ftp://host/x", false},
                      UrlCase{"/home/user/file.txt", false}, UrlCase{"", false},
                      UrlCase{" https://leading.space", false}, UrlCase{"HTTPS://UPPER", true},
                      UrlCase{"https:host", false}));

TEST(OpenUrl, RefusedUrlsSayWhichAndOpenNothing) {
  EXPECT_EQ(open_url(json::parse(R"({"url":"file:///tmp/x"})").value()).error(),
            "Not allowed to open url file:///tmp/x");
  // A missing url is an error as well, not an empty address to open.
  EXPECT_FALSE(open_url(json::parse(R"({})").value()));
}

TEST(OpenPath, OnlyAnAbsolutePathIsOpened) {
  // Missing, not a string, empty and relative all give the same error text, so the caller sees one
  // message for every unusable path.
  for (const char* args : {R"({})", R"({"path":7})", R"({"path":""})", R"({"path":"relative/file.txt"})"})
    EXPECT_EQ(open_path(json::parse(args).value()).error(),
              "invalid args `path` for command `plugin:opener|open_path`")
        << args;
}

TEST(DialogRequest, ReadsTheOptionsOfOpenAndSave) {
  auto open =
      read_dialog_request("open", json::parse(R"({"options":{"title":"Pick","directory":true,"multiple":true,
        "filters":[{"name":"Corvella bundle","extensions":["kxex"]},{"name":"none","extensions":[]},7]}})")
                                      .value());
  EXPECT_FALSE(open.save);
  EXPECT_TRUE(open.directory);
  EXPECT_TRUE(open.multiple);
  EXPECT_EQ(open.title, "Pick");
  // Of the three filters given, one remains: "none" has no extensions and 7 is not an object. Such
  // entries are dropped without failing the request.
  ASSERT_EQ(open.filters.size(), 1u);
  EXPECT_EQ(open.filters[0].name, "Corvella bundle");
  EXPECT_EQ(open.filters[0].extensions, std::vector<std::string>{"kxex"});

  // A save dialog chooses one file, never a folder.
  auto save = read_dialog_request(
      "save",
      json::parse(R"({"options":{"defaultPath":"corvella-backup.kxex","directory":true,"multiple":true}})")
          .value());
  EXPECT_TRUE(save.save);
  EXPECT_FALSE(save.directory);
  EXPECT_FALSE(save.multiple);
  EXPECT_EQ(save.default_path, "corvella-backup.kxex");

  // Arguments of JSON null are accepted and leave the options at their defaults.
  auto bare = read_dialog_request("open", json::parse("null").value());
  EXPECT_FALSE(bare.directory);
  EXPECT_TRUE(bare.filters.empty());
}

TEST(DialogStartFolder, ANamedFolderElseDocumentsElseHomeNeverTheWorkingFolder) {
  corvella::testing::TempConfigHome home;
  // The folder comes from the path itself; the test does not create /srv/exports.
  EXPECT_EQ(dialog_start_folder("/srv/exports/report.md"), "/srv/exports");
  // No documents folder configured: the home folder.
  EXPECT_EQ(dialog_start_folder("report.md"), platform::home_dir().string());
  const auto documents = home.root() / "Papers";
  std::filesystem::create_directories(documents);
  std::filesystem::create_directories(home.config_home());
  std::ofstream(home.config_home() / "user-dirs.dirs")
      << "XDG_DOCUMENTS_DIR=\"" << documents.string() << "\"\n";
  // The same name gave the home folder before user-dirs.dirs was written, so the setting must be
  // looked up again on a later call and not kept from the first.
  EXPECT_EQ(dialog_start_folder("report.md"), documents.string());
  EXPECT_EQ(dialog_start_folder(""), documents.string());
}

TEST(MessageRequest, ButtonsAndLabels) {
  auto ok_only = read_message_request(json::parse(R"({"message":"Saved","title":"Backup"})").value());
  ASSERT_TRUE(ok_only);
  EXPECT_EQ(ok_only->title, "Backup");
  EXPECT_EQ(ok_only->ok_label, "OK");
  // Without "buttons" the OK label has its default and the cancel label stays empty.
  EXPECT_EQ(ok_only->cancel_label, "");
  auto yes_no = read_message_request(json::parse(R"({"message":"Quit?","buttons":"YesNo"})").value());
  ASSERT_TRUE(yes_no);
  EXPECT_EQ(yes_no->ok_label, "Yes");
  EXPECT_EQ(yes_no->cancel_label, "No");
  // Here the message lies inside "options", while the requests above have it at the top level;
  // both places are read. Labels given by the caller are used as they are.
  auto own = read_message_request(
      json::parse(R"({"options":{"message":"Go?","okButtonLabel":"Go","cancelButtonLabel":"Stay"}})")
          .value());
  ASSERT_TRUE(own);
  EXPECT_EQ(own->ok_label, "Go");
  EXPECT_EQ(own->cancel_label, "Stay");
  // A title alone is not enough: the message is the one field that must be present.
  EXPECT_EQ(read_message_request(json::parse(R"({"title":"x"})").value()).error(),
            "invalid args `message` for command `plugin:dialog|message`");
}

}  // namespace
}  // namespace corvella::shell
