/*
 * Serves tool requests from the chats' agent programs and hands the window's answers back to them.
 * serve_assist_op checks the chat id and token, then either returns the stored tool list or files
 * a PendingAction, emits an event and suspends on its slot. answer_action later finds that entry
 * by its id and fills the slot, which resumes the waiting request. The two meet only in
 * state.pending, where removing an entry decides who settles the action.
 */
#include "assistant/bridge.hpp"

#include <boost/json/object.hpp>

namespace corvella::assistant {

namespace asio = boost::asio;
namespace bj = boost::json;

namespace {

constexpr std::string_view kNotAChat = "not an assistant chat of this app";

bj::object refusal(std::string_view error) { return {{"ok", false}, {"error", error}}; }

std::string text_of(const bj::object& o, std::string_view key) {
  const bj::value* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

// Whether `chat` is still live under `token`.
bool chat_holds(AssistantState& state, const std::string& chat, const std::string& token) {
  return state.chats.with([&](auto& chats) {
    auto it = chats.find(chat);
    return it != chats.end() && same_secret(it->second.token, token);
  });
}

// Takes action `req_id` out of the table; whether it was still there.
bool withdraw(AssistantState& state, const std::string& req_id) {
  // The erase count tells the caller whether it was the one to remove the entry or somebody else
  // came first.
  return state.pending.with([&](auto& pending) { return pending.erase(req_id) > 0; });
}

}  // namespace

bool same_secret(std::string_view a, std::string_view b) {
  // The length is no secret worth hiding; the bytes are all looked at.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
  return diff == 0;
}

// The coroutine keeps references to state and events across its wait, so both must outlive it.
asio::awaitable<bj::value> serve_assist_op(AssistantState& state, commands::EventSink& events, bj::value request) {
  static const bj::object kEmpty;
  const bj::object* o = request.if_object();
  // A request that is not an object is read as an empty one and so is refused below for its
  // missing token.
  const bj::object& req = o ? *o : kEmpty;
  const std::string chat = text_of(req, "chat");
  const std::string token = text_of(req, "token");
  if (token.empty() || !chat_holds(state, chat, token)) co_return refusal(kNotAChat);

  if (const bj::value* list = req.if_contains("list"); list && list->is_bool() && list->get_bool()) {
    bj::value tools = state.tools.with([&](auto& all) -> bj::value {
      auto it = all.find(chat);
      return it == all.end() || it->second.is_null() ? bj::value(bj::array()) : it->second;
    });
    co_return bj::object{{"ok", true}, {"tools", std::move(tools)}};
  }

  const std::string tool = text_of(req, "tool");
  if (tool.empty()) co_return refusal("no tool named");

  // A draw of 7 gives the id "as7".
  const std::string req_id = "as" + std::to_string(state.draw());
  common::AnswerSlot<ActionAnswer> slot(state.executor());
  // Filed before the event goes out, so that even an immediate answer finds its entry.
  state.pending.with([&](auto& pending) { pending.insert_or_assign(req_id, PendingAction{chat, slot}); });
  // A stop that failed the chat's actions just before this one was filed
  // would leave it waiting for good: the chat must still be there.
  if (!chat_holds(state, chat, token)) {
    // If the entry is already gone, another party has taken the action over, and the outcome is
    // awaited from the slot below.
    if (withdraw(state, req_id)) co_return refusal("stopped");
  } else {
    const bj::value* args = req.if_contains("args");
    events.emit(kActionEvent, bj::value(bj::object{{"reqId", req_id},
                                                   {"chatId", chat},
                                                   {"tool", tool},
                                                   {"args", args ? *args : bj::value(bj::object())}}));
  }

  const auto answer = co_await slot.wait();
  if (!answer) co_return refusal("stopped");
  if (!answer->first) co_return refusal(answer->second);
  co_return bj::object{{"ok", true}, {"text", answer->second}};
}

void answer_action(AssistantState& state, const std::string& req_id, bool ok, std::string result) {
  state.pending.with([&](auto& pending) {
    auto it = pending.find(req_id);
    if (it == pending.end()) return;
    // The slot is filled and the entry erased within one visit to the table, so a second answer to
    // the same id finds nothing.
    it->second.slot.give({ok, std::move(result)});
    pending.erase(it);
  });
}

}  // namespace corvella::assistant
