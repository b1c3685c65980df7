/*
 * Connects the page's command names to the functions that do the work, turning their answers into
 * JSON values or error texts. Most handlers are thin wrappers; the update check also needs the
 * program's path, which set_program leaves in a mutex-guarded slot shared by the whole process.
 */
#include "app/commands.hpp"

#include "app/changelog.hpp"
#include "app/initial_launch.hpp"
#include "app/portable.hpp"
#include "app/ready_windows.hpp"
#include "app/webhook.hpp"
#include "common/set_aside.hpp"

#include <mutex>
#include <optional>
#include <utility>

namespace corvella::app {

namespace {

struct ProgramFile {
  std::mutex mu;
  std::optional<std::filesystem::path> program;
  std::filesystem::path package_list;
};

ProgramFile& program_file() {
  static ProgramFile slot;
  return slot;
}

commands::Result on_ui_ready(const commands::Call& call) {
  if (call.window.empty()) return std::unexpected(std::string("ui_ready: the calling window is not known"));
  ui_ready(call.window);
  return nullptr;
}

commands::Result on_take_initial_cwd(const commands::Call&) {
  // The request is handed out once, so a second call, like a start without a request, answers
  // null.
  if (auto launch = take_initial_launch()) return to_json(*launch);
  return nullptr;
}

commands::Result on_self_update_unsupported(const commands::Call&) {
  ProgramFile& slot = program_file();
  std::optional<std::filesystem::path> program;
  std::filesystem::path list;
  {
    // Copies both paths and lets go of the lock before the check, which touches the file system
    // and may run dpkg-query.
    std::lock_guard lock(slot.mu);
    program = slot.program;
    list = slot.package_list;
  }
  // With no program set, the && stops before dereferencing the optional and the answer is false.
  return program && updates_by_hand(*program, list);
}

commands::Result on_fetch_changelog(const commands::Call&) {
  auto body = fetch_changelog();
  if (!body) return std::unexpected(std::move(body.error()));
  return boost::json::value(std::move(*body));
}

// A task command: the dispatcher runs it on the worker pool, so a slow
// receiver holds one worker for at most the request's time limit.
commands::Result on_send_webhook(const commands::Call& call) {
  return commands::null_or(
      send_webhook(std::string(call.args.text("url")), call.args.text("text"), call.args.opt_text("format")));
}

}  // namespace

void set_program(std::filesystem::path program, std::filesystem::path package_list) {
  ProgramFile& slot = program_file();
  // Both paths change under one lock, so a reader can't pair a new program with an old list.
  std::lock_guard lock(slot.mu);
  slot.program = std::move(program);
  slot.package_list = std::move(package_list);
}

void register_commands(commands::Registry& registry) {
  registry.add("ui_ready", on_ui_ready);
  registry.add("take_initial_cwd", on_take_initial_cwd);
  registry.add("take_set_aside_files", [](const commands::Call&) -> commands::Result {
    boost::json::array files;
    // Each entry is moved into the answer, since the list taken here is not used again.
    for (auto& f : common::take_set_aside()) files.emplace_back(std::move(f));
    return boost::json::value(std::move(files));
  });
  registry.add("self_update_unsupported", on_self_update_unsupported);
  registry.add("send_webhook", on_send_webhook);
  // Up to ten seconds on the network: never on the main loop.
  registry.add("fetch_changelog", on_fetch_changelog, commands::Run::worker);
}

}  // namespace corvella::app
