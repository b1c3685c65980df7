// The front-end commands of the panes: each one reads its arguments, calls
// the pane code and shapes the answer. Nothing here decides anything.

#include "commands/registry.hpp"
#include "common/base64.hpp"
#include "panes/local_files.hpp"
#include "panes/panes.hpp"
#include "platform/login_shell.hpp"
#include "platform/shell_open.hpp"

#include <boost/json/value_from.hpp>

namespace corvella::panes {

namespace json = boost::json;
namespace asio = boost::asio;
using commands::Call;
using commands::Result;
using commands::null_or;
using commands::Run;

namespace {

// Makes a JSON array of strings in the vector's order; an empty vector gives an empty array, not
// null.
json::value texts(const std::vector<std::string>& v) {
  json::array a;
  for (const auto& s : v) a.emplace_back(s);
  return a;
}

// Registers what acts on running panes and what opens them. Each handler that needs the services
// captures the shared pointer by value, so they stay alive as long as the registry holds the
// handler.
void register_session_commands(commands::Registry& reg, const std::shared_ptr<PaneServices>& s) {
  // Keystrokes, acknowledgements and sizes only queue for the pane's input
  // task, never wait, and must reach it in the order the page sent them.
  reg.add(
      "ssh_send",
      [s](const Call& c) -> Result {
        // Input comes as base64 because it is raw bytes, which a JSON string can't carry unless
        // they are valid text. A decoding error is answered before anything is queued.
        auto bytes = base64::decode(c.args.text("b64"));
        if (!bytes) return std::unexpected("bad base64: " + bytes.error());
        return null_or(s->runtime.manager->send_input(std::string(c.args.text("sessionId")), std::move(*bytes)));
      },
      Run::arrival);
  reg.add(
      "ssh_ack",
      [s](const Call& c) -> Result {
        // The page's half of the flow control: a local pane's pump counts what it delivered and
        // then waits for acknowledgements, so output stalls if the page stops sending these.
        s->runtime.manager->ack(std::string(c.args.text("sessionId")), c.args.u64("bytes"));
        return json::value(nullptr);
      },
      Run::arrival);
  reg.add(
      "ssh_resize",
      [s](const Call& c) -> Result {
        // For a local pane the sizes are narrowed twice: to 32 bits here and to the terminal's 16
        // bits in its input task.
        return null_or(s->runtime.manager->resize(std::string(c.args.text("sessionId")),
                                                  static_cast<std::uint32_t>(c.args.u64("cols")),
                                                  static_cast<std::uint32_t>(c.args.u64("rows"))));
      },
      Run::arrival);
  reg.add_async("ssh_disconnect", [s](const Call& c) -> asio::awaitable<Result> {
    // The null answer doesn't tell that the pane has ended; the page learns that from the closed
    // event, which carries the reason.
    s->runtime.manager->disconnect(std::string(c.args.text("sessionId")));
    co_return json::value(nullptr);
  });
  reg.add_async("local_connect", [s](const Call& c) -> asio::awaitable<Result> {
    // The record is checked whole before anything starts, so a bad field costs no shell. Its fault
    // is reported under the argument's name.
    auto params = read_local_params(c.args.value("params"));
    if (!params) co_return std::unexpected(c.args.invalid("params", params.error()));
    // The folder comes beside the record by its exact bytes: its name need not be UTF-8.
    if (auto cwd = c.args.opt_exact("cwd")) params->cwd = std::move(*cwd);
    // A local pane's workers start before the pane is registered, so its first output can reach
    // the page ahead of this id.
    auto id = co_await local_connect(s->runtime, s->connect, std::move(*params));
    if (!id) co_return std::unexpected(id.error());
    co_return json::value(*id);
  });
  reg.add("local_default_shell", [](const Call&) -> Result { return json::value(platform::login_shell()); });
  reg.add("panes_without_shell", [s](const Call& c) -> Result {
    return texts(s->runtime.pids->panes_without_shell(c.args.texts("sessionIds")));
  });
}

void register_log_commands(commands::Registry& reg, const std::shared_ptr<PaneServices>& s) {
  reg.add("session_log_toggle", [s](const Call& c) -> Result {
    auto r = s->logs->toggle(std::string(c.args.text("sessionId")), c.args.text("title"));
    if (!r) return std::unexpected(r.error());
    // Two layers are unwrapped: a failed toggle is an error, while a toggle that succeeds with no
    // text to give is answered as null.
    if (!*r) return json::value(nullptr);
    return json::value(**r);
  });
  reg.add("session_log_active", [s](const Call& c) -> Result {
    return json::value(s->logs->is_session_logged(std::string(c.args.text("sessionId"))));
  });
  reg.add("open_logs_dir", [s](const Call&) -> Result {
    std::error_code ec;
    // The folder may not exist yet, and the opener needs something to open. With the error code
    // the call doesn't throw, and an existing folder is no error.
    std::filesystem::create_directories(s->logs->log_dir(), ec);  // the opener reports what matters
    if (auto r = platform::open_with_default(s->logs->log_dir()); !r)
      return std::unexpected("open logs dir: " + r.error());
    return json::value(nullptr);
  });
}

void register_scrollback_commands(commands::Registry& reg, const std::shared_ptr<PaneServices>& s) {
  // Task commands run on the worker pool, where their file work may block.
  reg.add("scrollback_save", [s](const Call& c) -> Result {
    auto bytes = base64::decode(c.args.text("b64"));
    if (!bytes) return std::unexpected("bad base64: " + bytes.error());
    // Session, position and owner are optional and pass on as absent when not given. They are the
    // terms of the later lookups: scrollback_position asks by id and session, scrollback_session
    // by id and owner.
    return null_or(s->scrollback.save(c.args.text("id"), *bytes, c.args.opt_text("session"), c.args.opt_u64("pos"),
                                      c.args.opt_text("owner")));
  });
  reg.add("scrollback_load", [s](const Call& c) -> Result {
    auto tail = s->scrollback.load_tail(c.args.text("id"));
    if (!tail) return std::unexpected(tail.error());
    // Null tells the page there is no tail, which differs from an empty one: that is encoded as an
    // empty string.
    if (!*tail) return json::value(nullptr);
    return json::value(base64::encode(**tail));
  });
  reg.add("scrollback_position", [s](const Call& c) -> Result {
    auto pos = s->scrollback.position_for_session(c.args.text("id"), c.args.text("session"));
    // Tests whether there is a position, not its value, so position 0 is answered as 0 and not as
    // null.
    return pos ? json::value(*pos) : json::value(nullptr);
  });
  reg.add("scrollback_session", [s](const Call& c) -> Result {
    auto session = s->scrollback.session_for_owner(c.args.text("id"), c.args.text("owner"));
    return session ? json::value(*session) : json::value(nullptr);
  });
  reg.add("scrollback_delete", [s](const Call& c) -> Result {
    s->scrollback.remove(c.args.text("id"));
    return json::value(nullptr);
  });
  reg.add("scrollback_gc", [s](const Call& c) -> Result {
    s->scrollback.gc(c.args.texts("keep"));
    return json::value(nullptr);
  });
}

// Registers the commands on local files, which need no pane services. Paths are read with exact(),
// since a file name need not be UTF-8 and must come back as the same bytes the listing gave; only
// file contents are read as text.
void register_file_commands(commands::Registry& reg) {
  // Shared by both listing commands, which differ in the function they call. The handlers capture
  // it by value because they outlive this function.
  auto listing = [](const std::expected<std::vector<FileEntry>, std::string>& r) -> Result {
    if (!r) return std::unexpected(r.error());
    return to_json(*r);
  };
  reg.add("local_list", [listing](const Call& c) { return listing(local_list(c.args.exact("path"))); });
  reg.add("list_local_dir", [listing](const Call& c) { return listing(list_local_dir(c.args.exact("path"))); });
  reg.add("local_home", [](const Call&) -> Result { return json::value(local_home()); });
  // A second name for the same answer as local_home; a change to one must be made to both.
  reg.add("local_home_dir", [](const Call&) -> Result { return json::value(local_home()); });
  reg.add("local_drives", [](const Call&) -> Result { return texts(local_drives()); });
  reg.add("local_mkdir", [](const Call& c) { return null_or(local_mkdir(c.args.exact("path"))); });
  reg.add("local_special_dirs", [](const Call&) -> Result { return local_special_dirs(); });
  reg.add("local_rename", [](const Call& c) { return null_or(local_rename(c.args.exact("from"), c.args.exact("to"))); });
  reg.add("local_reveal", [](const Call& c) { return null_or(local_reveal(c.args.exact("path"))); });
  reg.add("local_trash", [](const Call& c) { return null_or(local_trash(c.args.exact("path"))); });
  reg.add("save_text_file",
          [](const Call& c) { return null_or(save_text_file(c.args.exact("path"), c.args.text("contents"))); });
  reg.add("read_text_file", [](const Call& c) -> Result {
    auto text = read_text_file(c.args.exact("path"));
    if (!text) return std::unexpected(text.error());
    return json::value(*text);
  });
  reg.add("paths_exist", [](const Call& c) -> Result {
    json::array a;
    // The answer holds no paths, so the page can match results to its request only by position.
    // The loop variable is a plain bool because a vector<bool> hands out proxy objects, not bools.
    for (bool b : paths_exist(c.args.exact_list("paths"))) a.emplace_back(b);
    return a;
  });
}

}  // namespace

// Builds the services and wires the parts that must be shared. The road keeps a reference to the
// sink, not a copy, so the sink must outlive the services and every pane thread that still emits.
std::shared_ptr<PaneServices> make_pane_services(commands::EventSink& sink, const std::filesystem::path& data_dir,
                                                 asio::any_io_executor io, asio::any_io_executor blocking) {
  // One object for both the manager and the road: output and closing clear marks in it through the
  // road, which would have no effect on the manager's side if each had its own.
  auto pending = std::make_shared<PendingInput>();
  auto logs = std::make_shared<SessionLogs>(data_dir / "logs");
  // The runtime starts empty and is filled in below through the reference, so the services must
  // not be used before this function returns. The logs go to the road as well, so a log toggled by
  // command is the one output is written to.
  auto services = std::make_shared<PaneServices>(PaneServices{{}, logs, Scrollback(data_dir), {}});
  auto& rt = services->runtime;
  rt.manager = std::make_shared<SessionManager>(pending);
  rt.road = std::make_shared<OutputRoad>(sink, pending, std::make_shared<PaneTails>(), logs);
  rt.pids = std::make_shared<PanePids>();
  // Input tasks of local panes run on io; waiting for a shell to exit blocks its thread, so that
  // job goes to the blocking executor instead.
  rt.io = std::move(io);
  rt.blocking = std::move(blocking);
  return services;
}

void register_commands(commands::Registry& registry, std::shared_ptr<PaneServices> services) {
  register_session_commands(registry, services);
  register_log_commands(registry, services);
  register_scrollback_commands(registry, services);
  register_file_commands(registry);
}

}  // namespace corvella::panes
