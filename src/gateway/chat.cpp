// The OpenAI-shaped endpoints: the tabs as models, and a chat completion
// that asks the tab named as the model. Only non-streaming completions
// exist.

#include "common/unicode.hpp"
#include "common/uuid.hpp"
#include "coord/request_keys.hpp"
#include "gateway/endpoints.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace corvella::gateway {

namespace asio = boost::asio;
namespace bj = boost::json;

namespace {

constexpr std::uint64_t kChatDefaultSeconds = 540;
// Upper bound for both ways of giving a time limit, `timeout` and `timeoutSec`.
constexpr std::uint64_t kMaxSeconds = 7200;

// A text part, or a part whose type is missing or not text, gives its text.
std::string message_text(const bj::value* content) {
  if (!content) return {};
  if (content->is_string()) return std::string(content->get_string());
  if (!content->is_array()) return {};
  std::string out;
  bool first = true;
  for (const auto& part : content->get_array()) {
    const bj::object* o = part.if_object();
    if (!o) continue;
    const bj::value* type = o->if_contains("type");
    if (type && type->is_string() && type->get_string() != "text") continue;
    const bj::value* text = o->if_contains("text");
    if (!text || !text->is_string()) continue;
    // The flag, not an empty `out`, decides about the separator, so an empty first part still
    // counts: the parts "" and "a" give a newline followed by "a".
    if (!first) out += '\n';
    first = false;
    out += text->get_string();
  }
  return out;
}

std::string completion_id() {
  std::string id = common::new_uuid_v4();
  std::erase(id, '-');
  return "chatcmpl-" + id;
}

std::uint64_t unix_seconds() {
  const auto s =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  // A system clock set before 1970 gives a negative count, which the cast would turn into a huge
  // number.
  return s > 0 ? static_cast<std::uint64_t>(s) : 0;
}

}  // namespace

// Stops at the first fault, checking `stream`, then `model`, then `messages`. Only the last `user`
// message goes into the result; earlier turns and messages of other roles are not passed on.
std::expected<ChatRequest, std::string> parse_chat_request(const bj::object& body) {
  // Only a literal true is refused; an absent, false or non-boolean `stream` goes on as a
  // non-streaming request.
  if (const bj::value* stream = body.if_contains("stream"); stream && stream->is_bool() && stream->get_bool())
    return std::unexpected(std::string("streaming not supported"));
  const bj::value* model = body.if_contains("model");
  const std::string name = model && model->is_string()
                               ? std::string(common::trim_white_space(std::string_view(model->get_string())))
                               : "";
  if (name.empty())
    return std::unexpected(std::string("`model` must name a tab (GET /v1/models lists them)"));
  const bj::value* messages = body.if_contains("messages");
  if (!messages || !messages->is_array()) return std::unexpected(std::string("`messages` must be an array"));
  const auto& list = messages->get_array();
  const bj::object* user = nullptr;
  // Walks back from the end and stops once `user` is set: with user "a", assistant "b", user "c"
  // it picks "c". Entries that are not objects or have no text role are passed over.
  for (auto it = list.rbegin(); it != list.rend() && !user; ++it) {
    const bj::object* o = it->if_object();
    const bj::value* role = o ? o->if_contains("role") : nullptr;
    if (role && role->is_string() && role->get_string() == "user") user = o;
  }
  if (!user) return std::unexpected(std::string("no `user` message to send"));
  std::string text = message_text(user->if_contains("content"));
  // Trimming serves only this test; the text is sent with its outer white space intact.
  if (common::trim_white_space(text).empty())
    return std::unexpected(std::string("the last `user` message has no text"));
  return ChatRequest{name, std::move(text)};
}

// A numeric `timeout` wins over `timeoutSec`; one of another type is ignored and the next choice
// is tried. The result lies between 1 and kMaxSeconds whatever the body holds, so a bad limit
// never fails the request.
std::uint64_t chat_time_limit(const bj::object& body) {
  if (const bj::value* t = body.if_contains("timeout"); t && t->is_number()) {
    // Rounds up so that a fraction is not cut short: 0.2 becomes 1 and 90.5 becomes 91.
    const double secs = std::ceil(t->to_number<double>());
    // Written as a negation so that NaN would end here too, along with zero and negative values.
    if (!(secs >= 1)) return 1;
    // The comparison is made on doubles before the cast, since converting a double too large for
    // the integer type is undefined; 1e30 gives 7200.
    return secs >= static_cast<double>(kMaxSeconds) ? kMaxSeconds : static_cast<std::uint64_t>(secs);
  }
  if (body.contains("timeoutSec")) {
    const auto given = coord::get_count(body.if_contains("timeoutSec"));
    // A value that get_count does not accept falls back to the default, while an accepted one is
    // clamped: 0 becomes 1 and 9000 becomes 7200.
    return given ? std::clamp<std::uint64_t>(*given, 1, kMaxSeconds) : kChatDefaultSeconds;
  }
  return kChatDefaultSeconds;
}

// The tab's name serves as the model id, the same name a chat request gives in `model`. The
// creation time is a fixed 0.
asio::awaitable<RouteReply> route_models(RouteEnv& r) {
  auto tabs = co_await gateway_tabs(r);
  if (!tabs) co_return tabs.error();
  bj::array data;
  for (const auto& t : *tabs)
    data.push_back(bj::object{{"id", t.name}, {"object", "model"}, {"created", 0}, {"owned_by", "corvella"}});
  co_return RouteReply{200, bj::object{{"object", "list"}, {"data", std::move(data)}}};
}

// Runs in stages, each ending the request with its own error reply: the JSON body, the chat
// fields, then the question to the tab. A failure from gateway_ask is returned unchanged.
asio::awaitable<RouteReply> route_chat_completions(RouteEnv& r, const GatewayRequest& req,
                                                   NoRetryFlag& no_retry) {
  auto body = parse_json_body(req);
  if (!body) co_return body.error();
  auto chat = parse_chat_request(*body);
  if (!chat) co_return error_reply(400, chat.error(), "invalid_request_error");
  const std::uint64_t seconds = chat_time_limit(*body);
  auto answer = co_await gateway_ask(r, chat->model, chat->text, seconds, no_retry);
  if (!answer) co_return answer.error();
  bj::object message{{"role", "assistant"}, {"content", answer->answer}};
  bj::array choices{bj::object{{"index", 0}, {"message", std::move(message)}, {"finish_reason", "stop"}}};
  // `model` repeats the name after trimming, which may differ from what the client sent. The token
  // counts are constant zeros and say nothing about the length of the exchange.
  co_return RouteReply{
      200,
      bj::object{{"id", completion_id()},
                 {"object", "chat.completion"},
                 {"created", unix_seconds()},
                 {"model", chat->model},
                 {"choices", std::move(choices)},
                 {"usage", bj::object{{"prompt_tokens", 0}, {"completion_tokens", 0}, {"total_tokens", 0}}}}};
}

}  // namespace corvella::gateway
