/*
 * Serialises JSON values in two ways. compact_sorted walks the value itself to put object keys in
 * order, while json_as_printed takes the finished text and rewrites single characters in it,
 * leaving the key order alone.
 */
#include "cli/json_text.hpp"

#include "common/unicode.hpp"
#include "common/visible_text.hpp"

#include <boost/json/serialize.hpp>

#include <algorithm>
#include <vector>

namespace corvella::cli {

namespace bj = boost::json;

namespace {

void write_sorted(std::string& out, const bj::value& v) {
  if (const auto* obj = v.if_object()) {
    // Sorting pointers leaves the object unchanged and copies no values. {"b":1,"a":[2]} comes out
    // as {"a":[2],"b":1}, and nested objects are sorted by the recursion.
    std::vector<const bj::key_value_pair*> members;
    for (const auto& kv : *obj) members.push_back(&kv);
    std::sort(members.begin(), members.end(),
              [](const auto* a, const auto* b) { return a->key() < b->key(); });
    out.push_back('{');
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (i) out.push_back(',');
      // The key goes through the serializer to get its quotes and escapes.
      out += bj::serialize(bj::string_view(members[i]->key()));
      out.push_back(':');
      write_sorted(out, members[i]->value());
    }
    out.push_back('}');
  } else if (const auto* arr = v.if_array()) {
    out.push_back('[');
    for (std::size_t i = 0; i < arr->size(); ++i) {
      if (i) out.push_back(',');
      write_sorted(out, (*arr)[i]);
    }
    out.push_back(']');
  } else {
    out += bj::serialize(v);
  }
}

}  // namespace

std::string compact_sorted(const bj::value& v) {
  std::string out;
  write_sorted(out, v);
  return out;
}

std::string json_as_printed(const bj::value& v) {
  const std::string text = bj::serialize(v);
  std::string out;
  out.reserve(text.size());
  const auto escape = [&](unsigned unit) {
    static constexpr char kDigits[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kDigits[(unit >> shift) & 0xF]);
  };
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    // Moves pos past the character, so start to pos covers its bytes.
    const char32_t c = common::next_code_point(text, pos);
    if (!common::is_hidden_char(c)) {
      out.append(text, start, pos - start);
    } else if (c < 0x10000) {
      escape(c);
    } else {
      // Past the basic plane JSON escapes a character as its surrogate pair.
      escape(0xD800 + ((c - 0x10000) >> 10));
      escape(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
  }
  return out;
}

}  // namespace corvella::cli
