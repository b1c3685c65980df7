/*
 * Looks up, stores and clears secrets through libsecret without letting a silent service block the
 * caller for good. Each public function copies its arguments into a closure, which runs on a
 * detached thread while the caller waits for a limited time. The two sides share a result slot
 * under a mutex, and a process-wide counter of overdue calls makes new ones fail at once. The
 * functions that talk to the service turn its errors into text.
 */
#include "platform/secret_store.hpp"

#include <libsecret/secret.h>
#include <string.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace corvella::platform {

namespace {

// Read once at the start of each call, so a new value does not affect a wait in progress.
std::atomic<std::chrono::milliseconds::rep> wait_ms{kSecretServiceWait.count()};
// Calls that ran out of time and have not returned yet.
std::atomic<int> stuck_calls{0};

// The meeting point of one caller and its worker thread; the mutex guards `result` and
// `abandoned`.
template <typename T>
struct Outcome {
  std::mutex mu;
  std::condition_variable done_cv;
  std::optional<std::expected<T, std::string>> result;
  // Set by the caller when it gives up, which tells the worker to take itself off the counter.
  bool abandoned = false;
};

// Runs `call` on a thread of its own and waits for it as long as the
// Secret Service may take. A call still waiting after that is left to
// finish on its own; while one is, the service is not asked again, so a
// bus that never answers costs one wait, not one per call.
template <typename T>
std::expected<T, std::string> within_wait(std::function<std::expected<T, std::string>()> call) {
  if (stuck_calls.load() > 0)
    return std::unexpected(std::string("the keyring did not answer: an earlier call to it is still waiting"));
  const std::chrono::milliseconds wait(wait_ms.load());
  // Shared ownership keeps the slot alive for a worker that finishes after the caller has
  // returned.
  auto outcome = std::make_shared<Outcome<T>>();
  std::thread([outcome, call = std::move(call)] {
    // Runs without the lock, so the caller can time out while the service is still busy.
    auto result = call();
    std::lock_guard lock(outcome->mu);
    outcome->result = std::move(result);
    // Done under the lock, as is the caller's increment, so the count goes down only after it went
    // up. A call that finishes in time touches neither.
    if (outcome->abandoned) stuck_calls.fetch_sub(1);
    outcome->done_cv.notify_all();
  }).detach();
  std::unique_lock lock(outcome->mu);
  // The predicate sees a result that arrived before the wait began, and ignores spurious wake-ups.
  // The lock is held again afterwards, so the worker cannot slip in a result between the timeout
  // and the mark below.
  if (outcome->done_cv.wait_for(lock, wait, [&] { return outcome->result.has_value(); }))
    return std::move(*outcome->result);
  outcome->abandoned = true;
  stuck_calls.fetch_add(1);
  // Rounded up, so a wait of 1500 ms is reported as 2 s and a short one does not read as 0 s.
  const auto secs = std::chrono::ceil<std::chrono::seconds>(wait).count();
  return std::unexpected("the keyring did not answer within " + std::to_string(secs) + " s");
}

// The two attributes identify an item, and the entry with a null name ends the list. Items are
// matched by the schema's name too, so changing it would hide those already stored.
const SecretSchema* schema() {
  static const SecretSchema s = {"com.corvella.Credential",
                                 SECRET_SCHEMA_NONE,
                                 {
                                     {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                 },
                                 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// Takes ownership of `err` and frees it; the message is copied first. Null is allowed and gives
// the general text.
std::string take_error(GError* err) {
  std::string msg = err && err->message ? err->message : "unknown Secret Service error";
  if (err) g_error_free(err);
  return msg;
}

// Whether an item of this account exists in a locked collection. A lookup
// whose unlock prompt cannot be shown answers nothing, exactly as if there
// were no item; that must not read as "no secret stored".
bool locked_item_exists(const std::string& service, const std::string& account) {
  // The table has no destroy functions and only borrows the strings, which outlive it here.
  GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attrs, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
  g_hash_table_insert(attrs, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  GError* err = nullptr;
  // Asks for all matches, not just the first, and without the unlock flag, so it raises no prompt.
  GList* items = secret_service_search_sync(nullptr, schema(), attrs, SECRET_SEARCH_ALL, nullptr, &err);
  g_hash_table_unref(attrs);
  if (err) g_error_free(err);
  bool locked = false;
  for (GList* at = items; at; at = at->next) locked = locked || secret_item_get_locked(SECRET_ITEM(at->data));
  g_list_free_full(items, g_object_unref);
  return locked;
}

std::expected<std::optional<std::string>, std::string> lookup_now(const std::string& svc,
                                                                  const std::string& acc) {
  GError* err = nullptr;
  SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &err, "service", svc.c_str(),
                                                          "account", acc.c_str(), nullptr);
  if (err) {
    if (value) secret_value_unref(value);
    return std::unexpected(take_error(err));
  }
  // No value and no error can mean two things, so a second search tells a locked keyring (an
  // error) from an account without a secret (an empty optional).
  if (!value) {
    if (locked_item_exists(svc, acc)) return std::unexpected(std::string("the keyring is locked"));
    return std::optional<std::string>();
  }
  gsize len = 0;
  const gchar* data = secret_value_get(value, &len);
  // Copied before the value is released, since `data` belongs to it. The explicit length keeps NUL
  // bytes inside a secret.
  std::string out(data ? data : "", data ? len : 0);
  secret_value_unref(value);
  return std::optional<std::string>(std::move(out));
}

std::expected<void, std::string> store_now(const std::string& svc, const std::string& acc,
                                           const std::string& lbl, const std::string& secret) {
  SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
  GError* err = nullptr;
  const gboolean ok = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, lbl.c_str(), value,
                                                        nullptr, &err, "service", svc.c_str(), "account",
                                                        acc.c_str(), nullptr);
  // The reference is dropped before the result is examined, so success and failure both release
  // it.
  secret_value_unref(value);
  if (!ok || err) return std::unexpected(take_error(err));
  return {};
}

std::expected<void, std::string> clear_now(const std::string& svc, const std::string& acc) {
  GError* err = nullptr;
  secret_password_clear_sync(schema(), nullptr, &err, "service", svc.c_str(), "account", acc.c_str(), nullptr);
  // Only an error counts. The call's return value merely says whether something was removed, so
  // clearing an absent secret succeeds.
  if (err) return std::unexpected(take_error(err));
  return {};
}

}  // namespace

void set_secret_service_wait(std::chrono::milliseconds wait) {
  wait_ms.store(wait.count());
}

std::expected<std::optional<std::string>, std::string> secret_lookup(std::string_view service,
                                                                     std::string_view account) {
  // The closure owns copies, because it may still run after the caller's views have gone.
  return within_wait<std::optional<std::string>>(
      [svc = std::string(service), acc = std::string(account)] { return lookup_now(svc, acc); });
}

std::expected<void, std::string> secret_store(std::string_view service, std::string_view account,
                                              std::string_view label, std::string_view secret) {
  // Mutable, so that the captured secret can be overwritten in place.
  return within_wait<void>([svc = std::string(service), acc = std::string(account), lbl = std::string(label),
                            held = std::string(secret)]() mutable {
    auto stored = store_now(svc, acc, lbl, held);
    // The call's own copy of the secret does not outlive it.
    ::explicit_bzero(held.data(), held.size());
    return stored;
  });
}

std::expected<void, std::string> secret_clear(std::string_view service, std::string_view account) {
  return within_wait<void>(
      [svc = std::string(service), acc = std::string(account)] { return clear_now(svc, acc); });
}

}  // namespace corvella::platform
