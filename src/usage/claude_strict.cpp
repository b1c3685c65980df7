// The direct decoding of a Claude log line as a SAX handler: it keeps only
// the fields the reader needs, builds no JSON tree, and refuses what a typed
// decoding refuses (a known key given twice, a known key of the wrong type).

#include "usage/claude_line.hpp"
#include "usage/thin_line.hpp"
#include "usage/timestamp.hpp"

#include <boost/json/basic_parser_impl.hpp>

#include <optional>
#include <utility>
#include <vector>

namespace corvella::usage {

namespace {

using boost::json::error_code;
using boost::json::string_view;

enum class Frame : std::uint8_t { line, msg, usage };

// Where the value after the current key goes.
enum class Slot : std::uint8_t {
  none,  // an unknown key: the value is skipped whatever it is
  timestamp,
  message,
  request_id,
  cost,
  cwd,
  usage,
  model,
  id,
  input,
  output,
  cache_write,
  cache_read,
};

struct FrameState {
  Frame kind;
  std::uint32_t seen = 0;  // bit per slot: a second occurrence fails the line
};

// Usage, model and id as one level (the line or its message) gives them.
struct Side {
  bool has_usage = false;
  ClaudeCounts usage;
  bool has_model = false;
  std::string model;
  bool has_id = false;
  std::string id;
};

enum class Stamp : std::uint8_t { absent, text, integer, unusable };

struct Handler {
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

  std::vector<FrameState> frames;
  std::size_t skip_depth = 0;  // > 0 while inside a skipped container
  Slot slot = Slot::none;
  std::string key;
  std::string text;  // the string value being gathered

  Stamp stamp = Stamp::absent;
  std::string stamp_text;
  std::int64_t stamp_int = 0;
  bool has_message = false;
  Side top, msg;
  bool has_request_id = false, has_cwd = false, has_cost = false;
  std::string request_id, cwd;
  double cost = 0;

  void clear() {
    frames.clear();
    skip_depth = 0;
    slot = Slot::none;
    key.clear();
    text.clear();
    stamp = Stamp::absent;
    has_message = false;
    top.has_usage = top.has_model = top.has_id = false;
    msg.has_usage = msg.has_model = msg.has_id = false;
    top.usage = msg.usage = ClaudeCounts{};
    has_request_id = has_cwd = has_cost = false;
  }

  Side& side() { return frames.size() >= 2 && frames[1].kind == Frame::msg ? msg : top; }

  static Slot slot_of(Frame f, std::string_view k) {
    switch (f) {
      case Frame::line:
        if (k == "timestamp") return Slot::timestamp;
        if (k == "message") return Slot::message;
        if (k == "requestId") return Slot::request_id;
        if (k == "costUSD") return Slot::cost;
        if (k == "cwd") return Slot::cwd;
        if (k == "usage") return Slot::usage;
        if (k == "model") return Slot::model;
        if (k == "id") return Slot::id;
        return Slot::none;
      case Frame::msg:
        if (k == "id") return Slot::id;
        if (k == "model") return Slot::model;
        if (k == "usage") return Slot::usage;
        return Slot::none;
      case Frame::usage:
        if (k == "input_tokens") return Slot::input;
        if (k == "output_tokens") return Slot::output;
        if (k == "cache_creation_input_tokens") return Slot::cache_write;
        if (k == "cache_read_input_tokens") return Slot::cache_read;
        return Slot::none;
    }
    return Slot::none;
  }

  std::uint64_t* count_slot() {
    ClaudeCounts& c = side().usage;
    switch (slot) {
      case Slot::input:
        return &c.input;
      case Slot::output:
        return &c.output;
      case Slot::cache_write:
        return &c.cache_write;
      case Slot::cache_read:
        return &c.cache_read;
      default:
        return nullptr;
    }
  }

  // A container starts as the value of `slot`.
  bool begin_container(bool object) {
    if (skip_depth > 0) {
      ++skip_depth;
      return true;
    }
    if (frames.empty()) {
      if (!object) return false;  // the line must be an object
      frames.push_back({Frame::line});
      return true;
    }
    const Slot s = std::exchange(slot, Slot::none);
    if (s == Slot::none || s == Slot::timestamp) {
      // The stamp is kept undecoded; a container gives no time.
      if (s == Slot::timestamp) stamp = Stamp::unusable;
      skip_depth = 1;
      return true;
    }
    if (!object) return false;
    if (s == Slot::message) {
      has_message = true;
      frames.push_back({Frame::msg});
      return true;
    }
    if (s == Slot::usage) {
      side().has_usage = true;
      frames.push_back({Frame::usage});
      return true;
    }
    return false;  // an object where a text or a number belongs
  }

  bool end_container() {
    if (skip_depth > 0) {
      --skip_depth;
      return true;
    }
    frames.pop_back();
    return true;
  }

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_array_begin(error_code&) { return begin_container(false); }
  bool on_array_end(std::size_t, error_code&) { return end_container(); }
  bool on_object_begin(error_code&) { return begin_container(true); }
  bool on_object_end(std::size_t, error_code&) { return end_container(); }

  bool on_key_part(string_view s, std::size_t, error_code&) {
    if (skip_depth == 0) key.append(s.data(), s.size());
    return true;
  }
  bool on_key(string_view s, std::size_t, error_code&) {
    if (skip_depth > 0) return true;
    std::string_view k(s.data(), s.size());
    if (!key.empty()) {
      key.append(k);
      k = key;
    }
    FrameState& f = frames.back();
    slot = slot_of(f.kind, k);
    key.clear();
    if (slot == Slot::none) return true;
    const std::uint32_t bit = 1u << static_cast<unsigned>(slot);
    if (f.seen & bit) return false;  // a known key given twice
    f.seen |= bit;
    return true;
  }

  // Scalars: null counts as absent where the field is optional.
  bool scalar_into_skip() { return skip_depth > 0 || frames.empty() || slot == Slot::none; }

  bool on_string_part(string_view s, std::size_t, error_code&) {
    if (!scalar_into_skip()) text.append(s.data(), s.size());
    return true;
  }
  bool on_string(string_view s, std::size_t, error_code&) {
    bool ok = true;
    const auto slot_of_value = scalar_slot(ok);
    if (!slot_of_value) return ok;
    const Slot sl = *slot_of_value;
    std::string_view v(s.data(), s.size());
    if (!text.empty()) {
      text.append(v);
      v = text;
    }
    switch (sl) {
      case Slot::timestamp:
        stamp = Stamp::text;
        stamp_text.assign(v);
        break;
      case Slot::request_id:
        has_request_id = true;
        request_id.assign(v);
        break;
      case Slot::cwd:
        has_cwd = true;
        cwd.assign(v);
        break;
      case Slot::model:
        side().has_model = true;
        side().model.assign(v);
        break;
      case Slot::id:
        side().has_id = true;
        side().id.assign(v);
        break;
      default:
        ok = false;
    }
    text.clear();
    return ok;
  }

  bool on_number_part(string_view, error_code&) { return true; }

  // The slot a scalar value fills; none when the value is skipped. `ok`
  // turns false where no scalar may stand (the line itself).
  std::optional<Slot> scalar_slot(bool& ok) {
    ok = true;
    if (skip_depth > 0) return std::nullopt;
    if (frames.empty()) {
      ok = false;
      return std::nullopt;
    }
    const Slot sl = std::exchange(slot, Slot::none);
    if (sl == Slot::none) return std::nullopt;
    return sl;
  }

  // A number: the cost takes any; a count only a non-negative integer.
  bool take_number(Slot sl, std::optional<std::uint64_t> count, double d) {
    if (sl == Slot::cost) {
      has_cost = true;
      cost = d;
      return true;
    }
    slot = sl;
    std::uint64_t* c = count_slot();
    slot = Slot::none;
    if (!c || !count) return false;
    *c = *count;
    return true;
  }

  bool on_int64(std::int64_t i, string_view, error_code&) {
    bool ok = true;
    const auto sl = scalar_slot(ok);
    if (!sl) return ok;
    if (*sl == Slot::timestamp) {
      stamp = Stamp::integer;
      stamp_int = i;
      return true;
    }
    return take_number(*sl, i >= 0 ? std::optional<std::uint64_t>(i) : std::nullopt, static_cast<double>(i));
  }
  bool on_uint64(std::uint64_t u, string_view, error_code&) {
    bool ok = true;
    const auto sl = scalar_slot(ok);
    if (!sl) return ok;
    if (*sl == Slot::timestamp) {
      stamp = Stamp::unusable;  // above the signed 64-bit range
      return true;
    }
    return take_number(*sl, u, static_cast<double>(u));
  }
  bool on_double(double d, string_view, error_code&) {
    bool ok = true;
    const auto sl = scalar_slot(ok);
    if (!sl) return ok;
    if (*sl == Slot::timestamp) {
      stamp = Stamp::unusable;
      return true;
    }
    return take_number(*sl, std::nullopt, d);  // a fraction is no count
  }
  bool on_bool(bool, error_code&) {
    bool ok = true;
    const auto sl = scalar_slot(ok);
    if (!sl) return ok;
    if (*sl == Slot::timestamp) {
      stamp = Stamp::unusable;
      return true;
    }
    return false;
  }
  bool on_null(error_code&) {
    bool ok = true;
    const auto sl = scalar_slot(ok);
    if (!sl) return ok;
    switch (*sl) {
      case Slot::input:
      case Slot::output:
      case Slot::cache_write:
      case Slot::cache_read:
        return false;  // counts are numbers, never null
      default:
        return true;  // any other known field: null is absent
    }
  }
  bool on_comment_part(string_view, error_code&) { return false; }
  bool on_comment(string_view, error_code&) { return false; }
};

boost::json::parse_options strict_options() {
  boost::json::parse_options opt;
  opt.max_depth = 128;
  return opt;
}

// Keys whose values the handler reads at one level or another; the values
// of every other key are skipped whatever they hold.
bool read_key(std::string_view k) {
  return Handler::slot_of(Frame::line, k) != Slot::none || Handler::slot_of(Frame::msg, k) != Slot::none ||
         Handler::slot_of(Frame::usage, k) != Slot::none;
}

}  // namespace

struct ClaudeStrictDecoder::Impl {
  boost::json::basic_parser<Handler> parser{strict_options()};
  std::string thin;  // the line with what is skipped left out
};

ClaudeStrictDecoder::ClaudeStrictDecoder() : impl_(std::make_unique<Impl>()) {}
ClaudeStrictDecoder::~ClaudeStrictDecoder() = default;

bool ClaudeStrictDecoder::decode(std::string_view line, ClaudeLine& out) {
  auto& parser = impl_->parser;
  parser.reset();
  Handler& h = parser.handler();
  h.clear();
  // The message's own text is skipped whatever it holds: the parser is
  // spared its bytes, the slowest it meets.
  line = thin_unread_strings(line, &read_key, impl_->thin);
  error_code ec;
  const std::size_t used = parser.write_some(false, line.data(), line.size(), ec);
  if (ec || used != line.size() || !parser.done()) return false;

  out.ts_ms.reset();
  if (h.stamp == Stamp::text)
    out.ts_ms = usage_ts_from_text(h.stamp_text);
  else if (h.stamp == Stamp::integer)
    out.ts_ms = usage_ts_from_int(h.stamp_int);

  // With a message, usage, model and id come from it alone.
  const Side& s = h.has_message ? h.msg : h.top;
  out.usage.reset();
  if (s.has_usage) out.usage = s.usage;
  out.model.reset();
  if (s.has_model) out.model = s.model;
  out.id = s.has_id ? s.id : std::string();
  out.request_id = h.has_request_id ? h.request_id : std::string();
  out.cwd = h.has_cwd ? h.cwd : std::string();
  out.cost_usd.reset();
  if (h.has_cost) out.cost_usd = h.cost;
  return true;
}

}  // namespace corvella::usage
