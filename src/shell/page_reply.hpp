#pragma once
// The answer slot of one page call. WebKit resolves a reply that is never
// answered with `undefined`, which the page would read as success; this
// holder answers an error instead when it is dropped unanswered, so every
// call gets exactly one real answer.

#include "commands/command.hpp"

#include <atomic>
#include <memory>
#include <string>

typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;
typedef struct _JSCContext JSCContext;

namespace corvella::shell {

class PageReply {
 public:
  // Takes a reference on `reply` and `context` (GTK thread).
  PageReply(WebKitScriptMessageReply* reply, JSCContext* context, std::string cmd);
  ~PageReply();
  PageReply(const PageReply&) = delete;
  PageReply& operator=(const PageReply&) = delete;

  // Any thread; the first answer wins, later ones are ignored.
  void answer(commands::Result result);

  // The error a dropped call is answered with.
  static std::string dropped_text(std::string_view cmd);

 private:
  std::atomic<bool> answered_{false};
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::string cmd_;
};

using PageReplyPtr = std::shared_ptr<PageReply>;

}  // namespace corvella::shell
