// The fallback decoding of a Claude log line through a JSON tree, for lines
// the direct decoding refuses.

#include "common/json.hpp"
#include "common/unicode.hpp"
#include "usage/claude_line.hpp"
#include "usage/json_count.hpp"
#include "usage/timestamp.hpp"

#include <boost/json/value.hpp>

namespace corvella::usage {

namespace {

// A missing key and a value that is not a string both give an empty string, the same as a present
// "".
std::string text_of(const boost::json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  if (!v || !v->is_string()) return {};
  return std::string(v->get_string());
}

// The caller reuses one ClaudeLine for many lines, so each field is reset or assigned here; a
// field left out would keep the value of an earlier line. On false, out is untouched.
bool resolve(const boost::json::value& root, ClaudeLine& out) {
  const auto* line = root.if_object();
  if (!line) return false;
  out.ts_ms.reset();
  if (const auto* ts = line->if_contains("timestamp")) out.ts_ms = parse_usage_ts(*ts);

  // The message is the value of `message` whatever it holds; without the
  // key, the line itself.
  const boost::json::value* message = line->if_contains("message");
  // A message that is not an object, such as null, leaves msg null: usage, model and id stay empty
  // and are not taken from the line.
  const boost::json::object* msg = message ? message->if_object() : line;
  out.usage.reset();
  out.model.reset();
  out.id.clear();
  if (msg) {
    if (const auto* u = msg->if_contains("usage")) {
      ClaudeCounts c;
      if (const auto* uo = u->if_object()) {
        c.input = count_member(*uo, "input_tokens");
        c.output = count_member(*uo, "output_tokens");
        c.cache_write = count_member(*uo, "cache_creation_input_tokens");
        c.cache_read = count_member(*uo, "cache_read_input_tokens");
      }
      // A usage that is not an object still counts as present, with zero counts; append_record
      // then drops the line.
      out.usage = c;
    }
    // An absent model stays apart from an empty one, because append_record puts in its default
    // name only for the absent one.
    if (const auto* m = msg->if_contains("model"); m && m->is_string())
      out.model = std::string(m->get_string());
    out.id = text_of(*msg, "id");
  }
  out.request_id = text_of(*line, "requestId");
  out.cwd = text_of(*line, "cwd");
  out.cost_usd.reset();
  if (const auto* c = line->if_contains("costUSD"); c && c->is_number())
    out.cost_usd = c->to_number<double>();
  return true;
}

}  // namespace

bool decode_claude_generic(std::string_view line, ClaudeLine& out) {
  if (auto v = json::parse(line)) return resolve(*v, out);
  // Valid UTF-8 that failed to parse is malformed JSON, and replacing bytes would not change it,
  // so there is no second try.
  if (common::is_valid_utf8(line)) return false;
  const std::string mended = common::decode_utf8_lossy(line);
  if (auto v = json::parse(mended)) return resolve(*v, out);
  return false;
}

}  // namespace corvella::usage
