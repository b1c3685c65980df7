#pragma once
// A JSON line with the long string values its reader never reads emptied,
// so that the parser need not walk them byte by byte: the text an agent
// wrote and read is most of a log line, and its escapes are the slowest
// bytes a JSON parser meets.

#include <string>
#include <string_view>

namespace corvella::usage {

// `line` with the contents of every string value longer than a few dozen
// bytes that follows a key `is_read` refuses taken out ("key":"" instead),
// in `scratch`; `line` itself where there is none. A string is emptied only
// where that cannot change what a strict parser answers: its key has no
// escapes, and the string holds nothing the parser could refuse (a control
// character, an escape it might refuse, a \u escape, bytes that are not
// UTF-8). Anything the scan does not follow is left as it is.
std::string_view thin_unread_strings(std::string_view line, bool (*is_read)(std::string_view key),
                                     std::string& scratch);

}  // namespace corvella::usage
