/*
 * Writes a failure as one line of text and later turns the ones an agent can meet into English.
 * peer_err joins a code and its arguments with bars; agent_error_text cuts that line apart again,
 * finds the code in a table and fills the arguments into its sentence. The link-state wording is
 * tried first, and text that no step recognises comes back unchanged.
 */
#include "peer/errors.hpp"

#include <algorithm>
#include <iterator>

namespace corvella::peer {

// The code noReply with Desk and 30 becomes "peer.err.noReply|Desk|30".
std::string peer_err(std::string_view code, std::initializer_list<std::string_view> args) {
  std::string out = "peer.err.";
  out += code;
  for (std::string_view a : args) {
    out += '|';
    out += a;
  }
  return out;
}

std::string link_closed_text(std::string_view error) {
  if (error == "peer.err.linkClosed") return "the link to that PC is closed; try again once it is back";
  if (error == "peer.err.noLink") return "that PC is no longer linked";
  return std::string(error);
}

namespace {

struct Worded {
  std::string_view code;
  std::string_view text;
};

// The window's English for the failures an agent meets when it asks for a
// helper on another PC; {a} and {b} are the code's arguments.
constexpr Worded kAgentTexts[] = {
    {"noLead", "Can't find the lead tab — try again once the tab is connected"},
    {"noPc", "No PC called '{a}' is linked"},
    {"peerOffline", "Not connected to '{a}' — it shows again once the PC is back"},
    {"noReply", "'{a}' didn't answer within {b} seconds"},
    {"moreOff", "'{a}' is set not to open more helpers — turn it on in that PC's link menu"},
    {"moreExists", "That PC already has a helper for '{a}'"},
    {"moreFull", "'{a}' already has {b} helpers — disconnect one and try again"},
    {"serverMbox", "Server mailbox: {a}"},
    {"mboxInstall", "Can't set up the mailbox on the server: {a}"},
    {"channel", "Can't open a channel: {a}"},
    {"execFail", "Can't send the command: {a}"},
    {"sendFail", "Sending failed: {a}"},
};

}  // namespace

std::string agent_error_text(std::string_view error) {
  // A changed text means that one of the two link-state codes matched.
  if (std::string closed = link_closed_text(error); closed != error) return closed;
  constexpr std::string_view kPrefix = "peer.err.";
  if (!error.starts_with(kPrefix)) return std::string(error);
  const std::string_view rest = error.substr(kPrefix.size());
  const std::size_t bar = rest.find('|');
  // Without a bar the whole rest is the code, as substr takes npos to mean up to the end.
  const std::string_view code = rest.substr(0, bar);
  const std::string_view args = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
  const auto* worded = std::find_if(std::begin(kAgentTexts), std::end(kAgentTexts),
                                    [&](const Worded& w) { return w.code == code; });
  if (worded == std::end(kAgentTexts)) return std::string(error);
  std::string a, b;
  // A sentence with both places splits its arguments at the first bar. Any other gives the whole
  // remainder to {a}, so "serverMbox|peer.err.channel|timeout" after the prefix reads "Server
  // mailbox: Can't open a channel: timeout".
  if (worded->text.find("{b}") != std::string_view::npos) {
    const std::size_t split = args.find('|');
    a = args.substr(0, split);
    if (split != std::string_view::npos) b = args.substr(split + 1);
  } else {
    // A lone argument may be a failure named the same way.
    a = agent_error_text(args);
  }
  // Both places are filled in one pass, so an argument reading "{b}" stays.
  std::string out;
  const std::string_view text = worded->text;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.substr(i, 3) == "{a}" || text.substr(i, 3) == "{b}") {
      out += text[i + 1] == 'a' ? a : b;
      // With the loop's own step this passes the three characters of the place.
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string key_encode_error() {
  return "key encode";
}

}  // namespace corvella::peer
