/*
 * Turns the text of a Gemini log into usage records. read_gemini_usage tries the text as one JSON
 * document and otherwise goes line by line; both ways hand each message to gemini_message_usage,
 * which appends at most one record. The session id found on the way goes into the de-duplication
 * key, and one model cache serves the whole text. Separately, gemini_project_hashes maps hashes of
 * project paths back to the paths.
 */
#include "common/json.hpp"
#include "common/unicode.hpp"
#include "usage/dedup_key.hpp"
#include "usage/json_count.hpp"
#include "usage/prices.hpp"
#include "usage/readers.hpp"
#include "usage/timestamp.hpp"

#include <sodium.h>
#include <boost/json/value.hpp>

#include <algorithm>

namespace corvella::usage {

namespace {

// Stands in for the model, in the record and in its price, when the message names none as text.
constexpr std::string_view kDefaultModel = "gemini-2.5-pro";

std::string sha256_hex(std::string_view text) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(sizeof digest * 2);
  for (unsigned char b : digest) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xf]);
  }
  return out;
}

}  // namespace

void gemini_message_usage(const boost::json::value& message, std::string_view session_id,
                          const SharedText& project, SharedText& model_cache, std::vector<UsageRecord>& out) {
  const auto* msg = message.if_object();
  if (!msg) return;
  const auto* tokens_value = msg->if_contains("tokens");
  const auto* tokens = tokens_value ? tokens_value->if_object() : nullptr;
  if (!tokens) return;
  // A message without a type, or whose type is not text, still goes on; just a text other than
  // these two rules it out.
  if (const auto* type = msg->if_contains("type"); type && type->is_string()) {
    const std::string_view t = type->get_string();
    if (t != "model" && t != "gemini") return;
  }
  const auto* stamp = msg->if_contains("timestamp");
  const auto ts = stamp ? parse_usage_ts(*stamp) : std::nullopt;
  if (!ts) return;

  const std::uint64_t in = add_sat(count_member(*tokens, "input"), count_member(*tokens, "tool"));
  // Cached tokens are taken as part of the input, and the cap keeps in - cr from wrapping below
  // zero. Input 100, tool 20 and cached 50 give input 70 and cache_read 50; cached 500 would be
  // cut to 120 and leave input 0.
  const std::uint64_t cr = std::min(count_member(*tokens, "cached"), in);
  const std::uint64_t out_tokens =
      add_sat(count_member(*tokens, "output"), count_member(*tokens, "thoughts"));
  if (add_sat(in, out_tokens) == 0) return;

  std::string_view model = kDefaultModel;
  if (const auto* m = msg->if_contains("model"); m && m->is_string()) model = m->get_string();
  std::string_view id;
  if (const auto* i = msg->if_contains("id"); i && i->is_string()) id = i->get_string();

  UsageRecord r;
  r.model = intern(model_cache, model);
  r.project = project;
  r.ts_ms = *ts;
  r.input = in - cr;
  r.output = out_tokens;
  r.cache_read = cr;
  r.cache_write = 0;
  r.cost_usd = usage_cost(model, r.input, r.output, 0, r.cache_read);
  // The session id alone would still produce a key, and then all messages without an id in one
  // session would count as one. Key 0 lets each of them count.
  r.dedup_key = id.empty() ? 0 : usage_dedup_key(kGemini, {session_id, id});
  r.agent = kGemini;
  out.push_back(std::move(r));
}

void read_gemini_usage(std::string_view text, const SharedText& project, std::vector<UsageRecord>& out) {
  SharedText model_cache;
  if (auto doc = json::parse(text)) {
    // One JSON document is never read as JSON Lines, even when it is a
    // single message.
    const auto* o = doc->if_object();
    if (!o) return;
    std::string session;
    if (const auto* s = o->if_contains("sessionId"); s && s->is_string()) session = s->get_string();
    if (const auto* messages = o->if_contains("messages"); messages && messages->is_array())
      for (const auto& m : messages->get_array()) gemini_message_usage(m, session, project, model_cache, out);
    return;
  }

  std::string session;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t lf = text.find('\n', pos);
    if (lf == std::string_view::npos) lf = text.size();
    std::string_view line = text.substr(pos, lf - pos);
    pos = lf + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    auto value = json::parse(common::trim_white_space(line));
    // A line that does not parse, such as a blank or half-written one, is skipped and the reading
    // goes on.
    if (!value) continue;
    // The id is taken before the line's own usage is read, and it holds for later lines until
    // another line brings a new one.
    if (const auto* o = value->if_object())
      if (const auto* s = o->if_contains("sessionId"); s && s->is_string()) session = s->get_string();
    gemini_message_usage(*value, session, project, model_cache, out);
  }
}

GeminiProjectHashes gemini_project_hashes(std::span<const std::string> projects) {
  GeminiProjectHashes map;
  for (const auto& p : projects) {
    const std::string t(trim_trailing_separators(p));
    // Both spellings are hashed and lead to the trimmed one, so a hash of "/a/b/" and a hash of
    // "/a/b" both find "/a/b". An entry already in the map stays.
    for (const std::string* text : {&p, &t})
      if (!text->empty()) map.try_emplace(sha256_hex(*text), t);
  }
  return map;
}

}  // namespace corvella::usage
