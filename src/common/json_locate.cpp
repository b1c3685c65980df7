#include "common/json_locate.hpp"

#include <boost/json/parse.hpp>

#include <string>

namespace corvella::strict {

namespace {

// A walk over a text that is known to be valid JSON: it skips what cannot
// hold the wanted path and descends only where the path so far is a prefix
// of it.
class Locator {
 public:
  Locator(std::string_view text, std::string_view target) : t_(text), target_(target) {}

  std::optional<std::size_t> run() {
    std::string path;
    value(path, true);
    return found_;
  }

 private:
  bool at_end() const { return i_ >= t_.size(); }

  void skip_space() {
    while (!at_end() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r')) ++i_;
  }

  // Moves past a string token; answers its text between the quotes.
  std::string_view string_token() {
    const std::size_t start = ++i_;
    while (!at_end() && t_[i_] != '"') i_ += t_[i_] == '\\' ? 2 : 1;
    const std::string_view raw = t_.substr(start, std::min(i_, t_.size()) - start);
    ++i_;
    return raw;
  }

  // A key as the reader saw it: escapes decoded.
  static std::string key_text(std::string_view raw) {
    if (raw.find('\\') == std::string_view::npos) return std::string(raw);
    boost::system::error_code ec;
    const auto v = boost::json::parse(std::string("\"").append(raw).append("\""), ec);
    return !ec && v.is_string() ? std::string(v.get_string()) : std::string(raw);
  }

  // Whether `path` can lead to the target: equal to it, or followed there
  // by a member or an element.
  bool leads_to_target(const std::string& path) const {
    if (!target_.starts_with(path)) return false;
    if (target_.size() == path.size() || path.empty()) return true;
    const char next = target_[path.size()];
    return next == '.' || next == '[';
  }

  // Walks one value; false when the walk must stop (found, or the text ends).
  bool value(std::string& path, bool tracking) {
    skip_space();
    if (at_end()) return false;
    if (tracking && path == target_) {
      found_ = i_;
      return false;
    }
    const char c = t_[i_];
    if (c == '{') return object(path, tracking);
    if (c == '[') return array(path, tracking);
    if (c == '"') {
      string_token();
      return true;
    }
    while (!at_end() && t_[i_] != ',' && t_[i_] != ']' && t_[i_] != '}' && t_[i_] != ' ' && t_[i_] != '\t' &&
           t_[i_] != '\n' && t_[i_] != '\r')
      ++i_;
    return true;
  }

  bool object(std::string& path, bool tracking) {
    ++i_;
    skip_space();
    if (!at_end() && t_[i_] == '}') return ++i_, true;
    while (!at_end()) {
      skip_space();
      const std::string_view raw = string_token();
      skip_space();
      ++i_;  // ':'
      const std::size_t saved = path.size();
      bool descend = false;
      if (tracking) {
        if (!path.empty()) path.push_back('.');
        path.append(key_text(raw));
        descend = leads_to_target(path);
      }
      if (!value(path, descend)) return false;
      path.resize(saved);
      skip_space();
      if (at_end()) return false;
      if (t_[i_++] == '}') return true;
    }
    return false;
  }

  bool array(std::string& path, bool tracking) {
    ++i_;
    skip_space();
    if (!at_end() && t_[i_] == ']') return ++i_, true;
    for (std::size_t index = 0; !at_end(); ++index) {
      const std::size_t saved = path.size();
      bool descend = false;
      if (tracking) {
        path.append("[").append(std::to_string(index)).append("]");
        descend = leads_to_target(path);
      }
      if (!value(path, descend)) return false;
      path.resize(saved);
      skip_space();
      if (at_end()) return false;
      if (t_[i_++] == ']') return true;
    }
    return false;
  }

  std::string_view t_;
  std::string_view target_;
  std::size_t i_ = 0;
  std::optional<std::size_t> found_;
};

}  // namespace

Position position_in_text(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  Position p{1, 1};
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++p.line;
      p.column = 1;
    } else {
      ++p.column;
    }
  }
  return p;
}

std::optional<std::size_t> find_json_value(std::string_view text, std::string_view path) {
  return Locator(text, path).run();
}

}  // namespace corvella::strict
