#pragma once
// The JSON text of one event payload or one command answer, as a window's
// page reads it. The page makes a string of every byte it is given, and a
// byte that is not UTF-8 ends it, so nothing reaches the page but through
// this type, and only the program's JSON writer makes one: whatever bytes
// the values hold, the text is valid UTF-8 (see json::write_string).

#include "commands/command.hpp"

#include <boost/json/value.hpp>

#include <string>
#include <string_view>

namespace corvella::commands {

class PageJson {
 public:
  // The compact text of `v`.
  static PageJson of(const boost::json::value& v);
  // The same with the keys of every object in ascending order.
  static PageJson sorted(const boost::json::value& v);
  // {"ok":true,"value":V} or {"ok":false,"error":"text"}.
  static PageJson answer(const Result& result);
  // A pane's raw output: {"sessionId": session_id, "b64": base64 of bytes}.
  static PageJson bytes(std::string_view session_id, std::string_view bytes);

  const std::string& text() const& { return text_; }
  std::string take() && { return std::move(text_); }

 private:
  explicit PageJson(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

}  // namespace corvella::commands
