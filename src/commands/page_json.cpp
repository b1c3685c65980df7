/*
 * Builds the text a page receives through the shared JSON writers, so strings such as error texts
 * and session ids arrive quoted and escaped.
 */
#include "commands/page_json.hpp"

#include "common/base64.hpp"
#include "common/json.hpp"
#include "common/sorted_json.hpp"

namespace corvella::commands {

PageJson PageJson::of(const boost::json::value& v) {
  return PageJson(json::to_string(v));
}

PageJson PageJson::sorted(const boost::json::value& v) {
  return PageJson(json::to_sorted_string(v));
}

PageJson PageJson::answer(const Result& result) {
  std::string out;
  if (result) {
    out = R"({"ok":true,"value":)";
    json::write(out, *result);
  } else {
    out = R"({"ok":false,"error":)";
    json::write_string(out, result.error());
  }
  out += '}';
  return PageJson(std::move(out));
}

PageJson PageJson::bytes(std::string_view session_id, std::string_view bytes) {
  // Written by hand: for a flood this is the hot path, and the base64 text
  // needs no escaping.
  std::string payload;
  // Base64 takes 4 characters per started group of 3 bytes, so 4 bytes give (4 + 2) / 3 * 4 = 8;
  // the 32 covers the 25 fixed characters, quotes included, and a few escapes.
  payload.reserve(session_id.size() + (bytes.size() + 2) / 3 * 4 + 32);
  payload.append("{\"sessionId\":");
  json::write_string(payload, session_id);
  payload.append(",\"b64\":\"");
  base64::encode_append(payload, bytes);
  payload.append("\"}");
  return PageJson(std::move(payload));
}

}  // namespace corvella::commands
