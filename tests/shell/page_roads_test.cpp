// The page dies of a string that is not UTF-8, so every text it is given
// comes from commands::PageJson. The places that hand text to the page
// are few and known: a new one that is not in the list below fails here,
// so that it is looked at before it can carry bytes the writer has not seen.
#include "support/source_files.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>
#include <string>

namespace {

// The calls that put text into a page, and the only files that make them,
// each with what it hands over.
const std::map<std::string, std::set<std::string>>& known_roads() {
  static const std::map<std::string, std::set<std::string>> roads = {
      // The event hub's scripts (PageJson payloads), as a script or as a
      // message to the page-bytes extension; the test channel's constant "1".
      {"webkit_web_view_evaluate_javascript", {"src/shell/shell.cpp", "src/shell/test_channel.cpp"}},
      {"webkit_web_view_run_javascript", {}},
      {"webkit_web_view_send_message_to_page", {"src/shell/shell.cpp"}},
      {"webkit_user_message_new",
       {"src/shell/shell.cpp", "src/shell/page_extension/page_bytes_extension.cpp"}},
      {"jsc_context_evaluate", {"src/shell/page_extension/page_bytes_extension.cpp"}},
      // Command answers (PageJson::answer).
      {"webkit_script_message_reply_return_value", {"src/shell/page_reply.cpp"}},
      {"webkit_script_message_reply_return_error_message", {}},
      {"jsc_value_new_string", {"src/shell/page_reply.cpp"}},
      {"webkit_web_view_load_html", {}},
      {"webkit_web_view_load_alternate_html", {}},
  };
  return roads;
}

TEST(PageRoads, OnlyTheKnownPlacesHandTextToThePage) {
  std::map<std::string, std::set<std::string>> found;
  corvella::testing::walk_src({".cpp", ".hpp", ".h", ".c"}, [&](const corvella::testing::SourceFile& f) {
    const std::string& text = f.text;
    const std::string rel = "src/" + f.rel;
    for (const auto& [call, files] : known_roads()) {
      // A call, not a longer name that starts with this one.
      for (auto at = text.find(call); at != std::string::npos; at = text.find(call, at + 1)) {
        const std::size_t end = at + call.size();
        if (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_'))
          continue;
        found[call].insert(rel);
      }
    }
  });
  for (const auto& [call, files] : known_roads()) {
    SCOPED_TRACE(call);
    for (const auto& file : found[call])
      EXPECT_TRUE(files.contains(file))
          << file << " hands text to the page by " << call
          << ": make it a commands::PageJson (events through EventSink, answers "
             "through PageReply) and add the place here";
  }
  // The scan sees the tree: the known roads are where the list says.
  EXPECT_TRUE(found["webkit_script_message_reply_return_value"].contains("src/shell/page_reply.cpp"));
  EXPECT_TRUE(found["webkit_web_view_send_message_to_page"].contains("src/shell/shell.cpp"));
}

}  // namespace
