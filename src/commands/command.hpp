#pragma once
// What a front-end command is to the subsystems that serve it: the table row
// generated from schema/commands.json, the checked arguments, the call
// context and the handler signature. Subsystems include only this header
// (and registry.hpp to register their handlers).

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvella::commands {

// A command's answer: its JSON result, or the error text the page shows.
using Result = std::expected<boost::json::value, std::string>;

enum class Mode : std::uint8_t { immediate, task };

// How a parameter is read from the arguments object.
enum class Kind : std::uint8_t {
  text, opt_text,
  flag, opt_flag,
  u16, u32, u64, i64, opt_u64, opt_u32, opt_i64, f64, opt_f64,
  texts, opt_texts,
  any,         // taken unchanged; the handler interprets it
  record,      // read by the owning subsystem's record reader
  opt_record,  // record, or null / no key
  state,       // a managed state object; no key is read
  // The exact bytes (base64) of the text parameter before it, a name the
  // page was given from outside; absent when the text is the name itself.
  // Generated beside every parameter the schema marks "exact".
  bytes,
  bytes_list,  // the same for a list of texts: one entry a text, "" for "the text is it"
};

struct ArgSpec {
  std::string_view key;     // camelCase key (for `state`: the state type's name)
  Kind kind;
  std::string_view record;  // record type name for record kinds, else empty
};

struct CommandSpec {
  std::string_view name;
  Mode mode;
  std::uint8_t subsystem;
  std::span<const ArgSpec> args;
};

// Every command of the generated table, in schema order.
std::span<const CommandSpec> all_commands();

// Exact, case-sensitive match of the whole name; allocates nothing.
const CommandSpec* find_command(std::string_view name) noexcept;

class ManagedState;

// The arguments of one call after the dispatcher has checked every
// parameter against its kind. Accessors never fail for the kinds the
// command declares; asking for an undeclared key is a programming error and
// answers the empty/absent value.
class Args {
 public:
  Args(const CommandSpec& row, const boost::json::value& raw) : row_(&row), raw_(&raw) {}

  std::string_view text(std::string_view key) const;
  std::optional<std::string> opt_text(std::string_view key) const;
  bool flag(std::string_view key) const;
  std::optional<bool> opt_flag(std::string_view key) const;
  std::uint64_t u64(std::string_view key) const;  // u16, u32 and u64 kinds
  std::int64_t i64(std::string_view key) const;
  std::optional<std::uint64_t> opt_u64(std::string_view key) const;  // opt_u32 too
  std::optional<std::int64_t> opt_i64(std::string_view key) const;
  double f64(std::string_view key) const;
  std::optional<double> opt_f64(std::string_view key) const;
  std::vector<std::string> texts(std::string_view key) const;
  std::optional<std::vector<std::string>> opt_texts(std::string_view key) const;
  // A name or path the page takes back: the exact bytes when they came
  // beside the text, else the text. Every parameter the schema marks
  // "exact" is read only through these (a source scan holds it).
  std::string exact(std::string_view key) const;
  std::optional<std::string> opt_exact(std::string_view key) const;
  std::vector<std::string> exact_list(std::string_view key) const;
  std::optional<std::vector<std::string>> opt_exact_list(std::string_view key) const;
  // The raw value of an `any` or record parameter; null when absent.
  const boost::json::value& value(std::string_view key) const;
  // The whole arguments value (for commands that take one record as the
  // whole argument object).
  const boost::json::value& raw() const { return *raw_; }

  // The error a handler answers when its record reader refuses a
  // parameter: "invalid args `{key}` for command `{name}`: {inner}".
  std::string invalid(std::string_view key, std::string_view inner) const;

 private:
  const boost::json::value* find(std::string_view key) const;
  const CommandSpec* row_;
  const boost::json::value* raw_;
};

// One call as a handler sees it.
struct Call {
  const CommandSpec& row;
  Args args;
  std::string window;    // label of the calling window: "main", "assistant", ...
  ManagedState& state;   // the application's managed state objects
};

// The answer of a command that answers nothing but success: null, or the
// error text.
inline Result null_or(const std::expected<void, std::string>& r) {
  if (!r) return std::unexpected(r.error());
  return boost::json::value(nullptr);
}

using SyncHandler = std::function<Result(const Call&)>;
using AsyncHandler = std::function<boost::asio::awaitable<Result>(const Call&)>;

}  // namespace corvella::commands
