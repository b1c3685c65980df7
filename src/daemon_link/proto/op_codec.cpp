// Requests from the desktop program to the daemon.

#include "daemon_link/proto/json_members.hpp"
#include "daemon_link/proto/messages.hpp"

#include "common/json.hpp"

#include <fmt/format.h>

namespace corvella::daemon_link {

namespace bj = boost::json;
namespace m = members;

namespace {

// Shared by encode_op and decode_op, so both directions agree on the member that names the
// request.
constexpr std::string_view kTag = "op";

// Writes the variables as an array of pairs, which keeps their order and lets a name occur twice;
// as object members, repeated names would be refused by the reader. A=1 and B=2 become
// ,"env":[["A","1"],["B","2"]]. An empty list still writes ,"env":[] because read_env requires the
// member. The leading comma means another member must come before it.
void write_env(std::string& out, const std::vector<std::pair<std::string, std::string>>& env) {
  out.append(",\"env\":[");
  for (std::size_t i = 0; i < env.size(); ++i) {
    if (i) out.push_back(',');
    out.push_back('[');
    m::string(out, env[i].first);
    out.push_back(',');
    m::string(out, env[i].second);
    out.push_back(']');
  }
  out.push_back(']');
}

// One overload for each alternative of DaemonOp; std::visit does not compile if a new alternative
// has none. Each overload leaves its object open, and encode_op closes it. The calls can be const
// because they change the string referred to, not the reference.
struct OpWriter {
  std::string& out;
  void operator()(const op::Hello& o) const {
    m::open(out, kTag, "hello");
    m::number(out, "version", o.version);
  }
  void operator()(const op::Open& o) const {
    m::open(out, kTag, "open");
    m::text(out, "req", o.req);
    m::opt_text(out, "shell", o.shell);
    m::opt_exact_text(out, "cwd", o.cwd);
    m::number(out, "cols", o.cols);
    m::number(out, "rows", o.rows);
    m::opt_text(out, "startup", o.startup);
    write_env(out, o.env);
    m::opt_text(out, "pathPrepend", o.path_prepend);
  }
  void operator()(const op::Resize& o) const {
    m::open(out, kTag, "resize");
    m::number(out, "cols", o.cols);
    m::number(out, "rows", o.rows);
  }
  void operator()(const op::Ack& o) const {
    m::open(out, kTag, "ack");
    m::number(out, "bytes", o.bytes);
  }
  void operator()(const op::Close&) const { m::open(out, kTag, "close"); }
  void operator()(const op::List&) const { m::open(out, kTag, "list"); }
  void operator()(const op::Attach& o) const {
    m::open(out, kTag, "attach");
    m::opt_number(out, "since", o.since);
  }
  void operator()(const op::Detach&) const { m::open(out, kTag, "detach"); }
  void operator()(const op::Shutdown&) const { m::open(out, kTag, "shutdown"); }
};

m::Got<std::vector<std::pair<std::string, std::string>>> read_env(const bj::object& o) {
  auto it = o.find("env");
  if (it == o.end()) return std::unexpected(std::string("missing field `env`"));
  if (!it->value().is_array())
    return std::unexpected(std::string("invalid type for `env`, expected a sequence"));
  std::vector<std::pair<std::string, std::string>> env;
  for (const auto& pair : it->value().get_array()) {
    // The size is tested before the elements are indexed. One bad entry fails the whole list, so
    // [["A","1"],["B"]] yields an error and not just the first pair.
    if (!pair.is_array() || pair.get_array().size() != 2 || !pair.get_array()[0].is_string() ||
        !pair.get_array()[1].is_string())
      return std::unexpected(std::string("invalid `env` entry, expected [name, value]"));
    env.emplace_back(std::string(pair.get_array()[0].get_string()),
                     std::string(pair.get_array()[1].get_string()));
  }
  return env;
}

// Reads every member before looking at any failure; first_error then reports the earliest in its
// argument order, so if both `req` and `rows` are bad the message is about `req`.
m::Got<DaemonOp> read_open(const bj::object& o) {
  auto req = m::text(o, "req");
  auto shell = m::opt_text(o, "shell");
  auto cwd = m::opt_exact_text(o, "cwd");
  auto cols = m::u32(o, "cols");
  auto rows = m::u32(o, "rows");
  auto startup = m::opt_text(o, "startup");
  auto env = read_env(o);
  auto path = m::opt_text(o, "pathPrepend");
  // Every read must be listed here, since the next line dereferences them all and a failed one has
  // no value to give.
  if (auto e = m::first_error(req, shell, cwd, cols, rows, startup, env, path)) return std::unexpected(*e);
  // The values fill op::Open by position and must follow its field order; swapping `cols` and
  // `rows` would still compile. For the optional members the star removes only the expected, so a
  // null stays an empty optional.
  return op::Open{*req, *shell, *cwd, *cols, *rows, *startup, *env, *path};
}

}  // namespace

std::string encode_op(const DaemonOp& op) {
  std::string out;
  std::visit(OpWriter{out}, op);
  m::close(out);
  return out;
}

std::expected<DaemonOp, std::string> decode_op(std::string_view text) {
  auto msg = m::parse_tagged(text, kTag);
  if (!msg) return std::unexpected(msg.error());
  // Both references point into `msg`, which must stay in place until the request has been built
  // from them.
  const bj::object& o = msg->object();
  const std::string& tag = msg->tag;
  // The tag words here and below must match those OpWriter writes, letter for letter. Any version
  // that fits a u32 is accepted; judging it is left to the caller.
  if (tag == "hello") {
    auto version = m::u32(o, "version");
    if (!version) return std::unexpected(version.error());
    return op::Hello{*version};
  }
  if (tag == "open") return read_open(o);
  if (tag == "resize") {
    auto cols = m::u32(o, "cols");
    auto rows = m::u32(o, "rows");
    if (auto e = m::first_error(cols, rows)) return std::unexpected(*e);
    return op::Resize{*cols, *rows};
  }
  if (tag == "ack") {
    auto bytes = m::u64(o, "bytes");
    if (!bytes) return std::unexpected(bytes.error());
    return op::Ack{*bytes};
  }
  if (tag == "close") return op::Close{};
  if (tag == "list") return op::List{};
  if (tag == "attach") {
    auto since = m::opt_u64(o, "since");
    if (!since) return std::unexpected(since.error());
    // The value passed on is itself optional: absent or null gives an Attach without a position,
    // which stays distinct from a position of 0.
    return op::Attach{*since};
  }
  if (tag == "detach") return op::Detach{};
  if (tag == "shutdown") return op::Shutdown{};
  return std::unexpected(fmt::format("unknown op `{}`", tag));
}

}  // namespace corvella::daemon_link
