#include "platform/secret_store.hpp"

#include <libsecret/secret.h>

namespace corvella::platform {

namespace {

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

std::string take_error(GError* err) {
  std::string msg = err && err->message ? err->message : "unknown Secret Service error";
  if (err) g_error_free(err);
  return msg;
}

// Whether an item of this account exists in a locked collection. A lookup
// whose unlock prompt cannot be shown answers nothing, exactly as if there
// were no item; that must not read as "no secret stored".
bool locked_item_exists(const std::string& service, const std::string& account) {
  GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attrs, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
  g_hash_table_insert(attrs, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  GError* err = nullptr;
  GList* items = secret_service_search_sync(nullptr, schema(), attrs, SECRET_SEARCH_ALL, nullptr, &err);
  g_hash_table_unref(attrs);
  if (err) g_error_free(err);
  bool locked = false;
  for (GList* at = items; at; at = at->next) locked = locked || secret_item_get_locked(SECRET_ITEM(at->data));
  g_list_free_full(items, g_object_unref);
  return locked;
}

}  // namespace

std::expected<std::optional<std::string>, std::string> secret_lookup(std::string_view service,
                                                                     std::string_view account) {
  const std::string svc(service), acc(account);
  GError* err = nullptr;
  SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &err, "service", svc.c_str(),
                                                          "account", acc.c_str(), nullptr);
  if (err) {
    if (value) secret_value_unref(value);
    return std::unexpected(take_error(err));
  }
  if (!value) {
    if (locked_item_exists(svc, acc)) return std::unexpected(std::string("the keyring is locked"));
    return std::optional<std::string>();
  }
  gsize len = 0;
  const gchar* data = secret_value_get(value, &len);
  std::string out(data ? data : "", data ? len : 0);
  secret_value_unref(value);
  return std::optional<std::string>(std::move(out));
}

std::expected<void, std::string> secret_store(std::string_view service, std::string_view account,
                                              std::string_view label, std::string_view secret) {
  const std::string svc(service), acc(account), lbl(label);
  SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
  GError* err = nullptr;
  const gboolean ok = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, lbl.c_str(), value,
                                                        nullptr, &err, "service", svc.c_str(), "account",
                                                        acc.c_str(), nullptr);
  secret_value_unref(value);
  if (!ok || err) return std::unexpected(take_error(err));
  return {};
}

std::expected<void, std::string> secret_clear(std::string_view service, std::string_view account) {
  const std::string svc(service), acc(account);
  GError* err = nullptr;
  secret_password_clear_sync(schema(), nullptr, &err, "service", svc.c_str(), "account", acc.c_str(), nullptr);
  if (err) return std::unexpected(take_error(err));
  return {};
}

}  // namespace corvella::platform
