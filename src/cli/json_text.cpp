#include "cli/json_text.hpp"

#include <boost/json/serialize.hpp>

#include <algorithm>
#include <vector>

namespace corvella::cli {

namespace bj = boost::json;

namespace {

void write_sorted(std::string& out, const bj::value& v) {
  if (const auto* obj = v.if_object()) {
    std::vector<const bj::key_value_pair*> members;
    for (const auto& kv : *obj) members.push_back(&kv);
    std::sort(members.begin(), members.end(),
              [](const auto* a, const auto* b) { return a->key() < b->key(); });
    out.push_back('{');
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (i) out.push_back(',');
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

}  // namespace corvella::cli
