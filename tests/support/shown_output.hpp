#pragma once
// For a printer's class test: the hostile names (every character the
// generated table says is not drawn as itself, between letters, and the
// escape sequences a name could carry to clear a screen or retitle a
// window), a reply with every string in it swapped for one, and the first
// such character left in what was printed.

#include "common/unicode.hpp"
#include "common/visible_text.hpp"

#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvella::testing {

// A name from another PC that retitles the window, clears the screen,
// colours what follows and turns it around.
inline const std::string kHostileName = "evil\x1b]0;PWNED\x07\x1b[2J\x1b[31mRED\u202E";

inline std::vector<std::string> hostile_names() {
  std::vector<std::string> out = {kHostileName,
                                  "\x1b[H\x1b[0J\x1b[?1049h",
                                  "x\x1bP+q\x1b\\y",
                                  "\xC2\x9B"
                                  "2J",
                                  "\xC2\x9D"
                                  "0;t\xC2\x9C",
                                  "work\r\nfake line",
                                  "tab\there"};
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if ((c >= 0xD800 && c <= 0xDFFF) || !common::is_hidden_char(c)) continue;
    std::string name = "ab";
    common::append_utf8(name, c);
    out.push_back(name + "cd");
  }
  return out;
}

// `reply` with every string in it, at any depth, replaced by `text`.
inline boost::json::value with_every_string(boost::json::value reply, const std::string& text) {
  if (reply.is_string()) {
    reply = text;
  } else if (auto* a = reply.if_array()) {
    for (auto& e : *a) e = with_every_string(std::move(e), text);
  } else if (auto* o = reply.if_object()) {
    for (auto& kv : *o) kv.value() = with_every_string(std::move(kv.value()), text);
  }
  return reply;
}

// A list and a whoami reply with every field the desktop program fills: a
// tab named by the person, by its folder or its agent, a spawned helper, a
// linked one on another PC (named by that PC, as its requests and presence
// name it), the caller's own entries and the linked PCs.
inline constexpr const char* kFullList = R"({"ok":true,"panes":[
  {"sessionId":"lead-1","name":"work","cwd":"/w","state":"idle","kind":"local","lead":"","on":"",
   "agentKind":"claude","serverId":"","agentSession":"a-1"},
  {"sessionId":"peer:l1:7","name":"laptop:helper","cwd":"/far","state":"working","kind":"peer",
   "lead":"lead-1","on":"laptop","agentKind":"","serverId":"","agentSession":""}]})";
inline constexpr const char* kFullWhoami = R"({"ok":true,"sessionId":"lead-1","name":"work","cwd":"/w",
  "allowed":true,"role":"lead","lead":"boss","leadId":"b-1","leadOn":"desk","codeSync":"mixed",
  "helpers":["laptop:helper","spawned"],"helpersOn":["laptop","this PC"],
  "helperInfo":[{"name":"laptop:helper","id":"peer:l1:","state":"working","agent":"agent","on":"laptop",
                 "os":"","cwd":"/far","conversation":"new"}],
  "otherPcs":["laptop","desk"]})";

// The first character of `printed` that is not drawn as itself, other than
// the line feeds that end the printer's own lines.
inline std::optional<char32_t> first_hidden(std::string_view printed) {
  for (std::size_t pos = 0; pos < printed.size();) {
    const char32_t c = common::next_code_point(printed, pos);
    if (c != '\n' && common::is_hidden_char(c)) return c;
  }
  return std::nullopt;
}

}  // namespace corvella::testing
