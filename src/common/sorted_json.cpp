#include "common/sorted_json.hpp"

#include "common/json.hpp"

#include <algorithm>
#include <vector>

namespace corvella::json {

void write_sorted(std::string& out, const boost::json::value& v) {
  if (const auto* obj = v.if_object()) {
    std::vector<const boost::json::key_value_pair*> members;
    members.reserve(obj->size());
    for (const auto& kv : *obj) members.push_back(&kv);
    std::sort(members.begin(), members.end(),
              [](const auto* a, const auto* b) { return a->key() < b->key(); });
    out.push_back('{');
    bool first = true;
    for (const auto* kv : members) {
      if (!first) out.push_back(',');
      first = false;
      write_string(out, kv->key());
      out.push_back(':');
      write_sorted(out, kv->value());
    }
    out.push_back('}');
    return;
  }
  if (const auto* arr = v.if_array()) {
    out.push_back('[');
    bool first = true;
    for (const auto& item : *arr) {
      if (!first) out.push_back(',');
      first = false;
      write_sorted(out, item);
    }
    out.push_back(']');
    return;
  }
  write(out, v);
}

std::string to_sorted_string(const boost::json::value& v) {
  std::string out;
  write_sorted(out, v);
  return out;
}

}  // namespace corvella::json
