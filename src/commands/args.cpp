/*
 * Gives a command's code its JSON arguments as C++ values. Each typed read ends in find, which
 * treats an undeclared, absent or null key alike; the `opt_` forms report that as nullopt, and the
 * plain forms turn it into an empty, zero or false value. The exact forms prefer a second key, the
 * name plus "Bytes", whose base64 holds the bytes of the text. The accessors report no errors, so
 * they count on the dispatcher's check having run first.
 */
#include "commands/arg_errors.hpp"
#include "commands/command.hpp"
#include "common/base64.hpp"

namespace corvella::commands {

namespace bj = boost::json;

namespace {

// One shared null, so that value() can return a reference that outlives the call.
const bj::value& null_value() {
  static const bj::value null;
  return null;
}

}  // namespace

// The value of a declared key; null for an undeclared key, an absent key or
// arguments that are not an object. The dispatcher has already checked every
// declared value against its kind, so the accessors below only convert.
const bj::value* Args::find(std::string_view key) const {
  bool declared = false;
  // A key sent by the caller but missing from the row reads as absent. This holds for the "Bytes"
  // twins too: each needs its own entry in the row to be seen.
  for (const ArgSpec& arg : row_->args) declared = declared || (arg.kind != Kind::state && arg.key == key);
  const bj::object* object = raw_->if_object();
  if (!declared || !object) return nullptr;
  const bj::value* v = object->if_contains(key);
  return v && !v->is_null() ? v : nullptr;
}

// The view points into the arguments themselves and is valid only as long as they are; opt_text
// makes a copy.
std::string_view Args::text(std::string_view key) const {
  const bj::value* v = find(key);
  return v && v->is_string() ? std::string_view(v->get_string()) : std::string_view();
}

std::optional<std::string> Args::opt_text(std::string_view key) const {
  const bj::value* v = find(key);
  if (!v || !v->is_string()) return std::nullopt;
  return std::string(v->get_string());
}

bool Args::flag(std::string_view key) const {
  const bj::value* v = find(key);
  return v && v->is_bool() && v->get_bool();
}

std::optional<bool> Args::opt_flag(std::string_view key) const {
  const bj::value* v = find(key);
  if (!v || !v->is_bool()) return std::nullopt;
  return v->get_bool();
}

std::optional<std::uint64_t> Args::opt_u64(std::string_view key) const {
  const bj::value* v = find(key);
  if (!v) return std::nullopt;
  if (v->is_uint64()) return v->get_uint64();
  if (v->is_int64() && v->get_int64() >= 0) return static_cast<std::uint64_t>(v->get_int64());
  return std::nullopt;
}

std::uint64_t Args::u64(std::string_view key) const {
  // An absent key and a sent 0 look the same here; a command that must tell them apart uses
  // opt_u64.
  return opt_u64(key).value_or(0);
}

std::optional<std::int64_t> Args::opt_i64(std::string_view key) const {
  const bj::value* v = find(key);
  if (!v) return std::nullopt;
  if (v->is_int64()) return v->get_int64();
  // Anything above INT64_MAX would turn negative in the cast, so 9223372036854775808 gives nullopt
  // instead.
  if (v->is_uint64() && v->get_uint64() <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<std::int64_t>(v->get_uint64());
  return std::nullopt;
}

std::int64_t Args::i64(std::string_view key) const {
  return opt_i64(key).value_or(0);
}

std::optional<double> Args::opt_f64(std::string_view key) const {
  const bj::value* v = find(key);
  if (!v || !v->is_number()) return std::nullopt;
  // Integers are accepted as well: 14 reads as 14.0.
  return v->to_number<double>();
}

double Args::f64(std::string_view key) const {
  return opt_f64(key).value_or(0.0);
}

std::optional<std::vector<std::string>> Args::opt_texts(std::string_view key) const {
  const bj::value* v = find(key);
  if (!v || !v->is_array()) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(v->get_array().size());
  for (const auto& item : v->get_array())
    if (item.is_string()) out.emplace_back(item.get_string());
  return out;
}

std::vector<std::string> Args::texts(std::string_view key) const {
  return opt_texts(key).value_or(std::vector<std::string>{});
}

// The dispatcher has checked that every twin is base64 and that a list's
// twin has one entry for each text.
std::optional<std::string> Args::opt_exact(std::string_view key) const {
  std::string twin = std::string(key) + "Bytes";
  // An empty twin counts as none, and one that does not decode is passed over; both fall back to
  // the plain text.
  if (const bj::value* b = find(twin); b && b->is_string() && !b->get_string().empty())
    if (auto decoded = base64::decode(b->get_string())) return std::move(*decoded);
  return opt_text(key);
}

std::string Args::exact(std::string_view key) const {
  return opt_exact(key).value_or(std::string());
}

std::optional<std::vector<std::string>> Args::opt_exact_list(std::string_view key) const {
  auto texts = opt_texts(key);
  if (!texts) return std::nullopt;
  const bj::value* b = find(std::string(key) + "Bytes");
  // Twins pair with texts by index, so with a different count none is used and the plain texts are
  // returned.
  if (!b || !b->is_array() || b->get_array().size() != texts->size()) return texts;
  for (std::size_t i = 0; i < texts->size(); ++i) {
    const bj::value& item = b->get_array()[i];
    // An empty entry leaves its text as it is: twins ["", "YQ=="] replace only the second text,
    // with "a".
    if (!item.is_string() || item.get_string().empty()) continue;
    if (auto decoded = base64::decode(item.get_string())) (*texts)[i] = std::move(*decoded);
  }
  return texts;
}

std::vector<std::string> Args::exact_list(std::string_view key) const {
  return opt_exact_list(key).value_or(std::vector<std::string>{});
}

const bj::value& Args::value(std::string_view key) const {
  const bj::value* v = find(key);
  return v ? *v : null_value();
}

// For faults a command finds in a value after the dispatcher's check; the text gets the same
// wrapper as the dispatcher's own.
std::string Args::invalid(std::string_view key, std::string_view inner) const {
  return wrap_arg_error(key, row_->name, inner);
}

}  // namespace corvella::commands
