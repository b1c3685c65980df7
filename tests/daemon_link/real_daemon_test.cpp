// The link with the real corvella-daemon, each test in its own runtime and
// config folders: panes opened through it, a desktop program killed and a
// new one taking its shells back with the output it missed, ending a
// session, losing the daemon, and one daemon per user.

#include "support/own_process.hpp"
#include "commands/dispatcher.hpp"
#include "commands/registry.hpp"
#include "common/json.hpp"
#include "daemon_env.hpp"
#include "daemon_link/client.hpp"
#include "daemon_link/daemon_link.hpp"
#include "support/build_paths.hpp"
#include "support/env_with.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <string_view>

// POSIX leaves it to the program to declare this. It is handed to posix_spawn below so that a
// daemon started by hand gets the same environment as the test process.
extern char** environ;

namespace corvella::daemon_link {
namespace {

namespace asio = boost::asio;
namespace bj = boost::json;
using namespace std::chrono_literals;
using testing::eventually;
using testing::process_gone;

// The replay ring of one session (the daemon's stated size).
constexpr std::size_t kRingBytes = 4 * 1024 * 1024;

// The tests share one way of working: options() feeds make_daemon_link, open_pane() opens a shell
// through that link, and call() runs a page command against it. What the shells print and why they
// closed is then read from `panes`, while the process checks look at the system itself.
class RealDaemon : public testing::DaemonEnv {
 protected:
  // Returns a fresh copy each time, so a test can change one hook, as the test with the setting
  // off does, without touching the others.
  LinkOptions options() {
    LinkOptions o;
    o.use_daemon = []() -> std::expected<bool, std::string> { return true; };
    o.find_exe = [] { return std::optional<std::filesystem::path>(testing::kDaemonExe); };
    o.path_prepend = [] { return std::optional<std::string>(); };
    // A short tick, so that whatever depends on it does not stretch the tests.
    o.limits.stall_tick = 100ms;
    return o;
  }

  // Blocks the calling thread until the coroutine ends, and rethrows what it threw. The coroutine
  // runs on panes.io, so this must be called from a thread that is not needed to run that context,
  // or the wait never ends.
  template <typename T>
  T run(asio::awaitable<T> aw) {
    return asio::co_spawn(panes.io, std::move(aw), asio::use_future).get();
  }

  // Opens a pane by the same route as the program: connect_panes ties the link into the
  // dependencies, and only then does local_connect use them. Without a shell in the params it
  // takes /bin/sh, so the result does not hang on the user's login shell.
  std::string open_pane(const std::shared_ptr<DaemonLink>& link, panes::LocalParams params = {}) {
    if (!params.shell) params.shell = "/bin/sh";
    panes::LocalConnectDeps deps;
    deps.settings = []() -> std::expected<panes::PaneSettings, std::string> {
      return panes::PaneSettings{true, true};
    };
    connect_panes(deps, link);
    auto id = run(panes::local_connect(panes.rt, deps, params));
    EXPECT_TRUE(id.has_value());
    if (auto pid = panes.rt.pids->pane_pid(*id)) remember_shell(static_cast<pid_t>(*pid));
    // A failed open gives an empty id, which callers can test with empty().
    return id.value_or("");
  }

  // A command the way the page calls it; task commands answer on the pool.
  commands::Result call(const std::shared_ptr<DaemonLink>& link, std::string_view name,
                        bj::object args = {}) {
    // Registry, state and dispatcher are built anew for each call, so anything that lasts from one
    // command to the next must live in the link or in the pane runtime.
    commands::Registry registry;
    register_commands(registry, link);
    commands::ManagedState state;
    commands::Dispatcher dispatcher(registry, state, panes.io.get_executor());
    // The reply may come from another thread. Waiting on the future turns it into a plain return
    // value and also keeps the local objects alive until the answer is there.
    std::promise<commands::Result> answer;
    commands::Reply reply([&](commands::Result r) { answer.set_value(std::move(r)); });
    EXPECT_TRUE(dispatcher.dispatch(name, std::move(args), "main", reply));
    return answer.get_future().get();
  }

  // Holds the I/O context and the pane runtime. As a member of the fixture it is new for every
  // test, so no pane or output carries over.
  testing::LinkPanes panes;
};

// Checks from several sides that the shell really runs in the daemon: its parent process, its
// environment and folder, its terminal size, and what the daemon lists about it.
TEST_F(RealDaemon, PanesOpenInTheDaemonAsItsChildrenWithTheirIdentity) {
  auto link = make_daemon_link(panes.rt, options());
  panes::LocalParams p;
  p.cwd = (root_ / "home").string();
  // The same variable twice: the shell must see the later value, which the output check below
  // expects as "second".
  p.env = {{"CORVELLA_TEST_VAR", "first"}, {"CORVELLA_TEST_VAR", "second"}};
  const auto id = open_pane(link, p);
  ASSERT_FALSE(id.empty());
  EXPECT_TRUE(is_daemon_session(id));
  EXPECT_TRUE(panes.rt.manager->is_live(id));
  const auto pid = panes.rt.pids->pane_pid(id);
  ASSERT_TRUE(pid.has_value());
  EXPECT_EQ(testing::parent_of(static_cast<pid_t>(*pid)), static_cast<pid_t>(daemon_pid()))
      << "shells are the daemon's own children";

  // The carriage return stands for the Enter key. The terminal echoes the typed line with its
  // variables unexpanded, so the expected text can only match what the shell printed.
  ASSERT_TRUE(
      panes.rt.manager->send_input(id, "echo \"<$CORVELLA_SESSION|$CORVELLA_TEST_VAR|$(pwd)|$TERM>\"\r"));
  EXPECT_TRUE(panes.wait_output(id, "<" + id + "|second|" + p.cwd.value() + "|xterm-256color>"));
  // resize takes columns first, while stty prints rows first, hence 101, 33 here and "33 101"
  // below.
  ASSERT_TRUE(panes.rt.manager->resize(id, 101, 33));
  ASSERT_TRUE(panes.rt.manager->send_input(id, "stty size\r"));
  EXPECT_TRUE(panes.wait_output(id, "33 101"));

  auto list = call(link, "daemon_sessions");
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->as_array().size(), 1u);
  const auto& info = list->as_array()[0].as_object();
  EXPECT_EQ(info.at("id"), bj::value(id));
  EXPECT_EQ(info.at("attached"), bj::value(true));
  EXPECT_EQ(info.at("cwd"), bj::value(p.cwd.value()));
  // Asks through the page's command what is_daemon_session answered directly above.
  auto is_daemon = call(link, "session_is_daemon", {{"sessionId", id}});
  EXPECT_EQ(is_daemon, commands::Result(bj::value(true)));
}

TEST_F(RealDaemon, AFolderNameThatIsNotUtf8LeavesTheSessionListWhole) {
  auto link = make_daemon_link(panes.rt, options());
  // \xe9 alone is not valid UTF-8, but a Linux file name may hold it.
  std::filesystem::create_directory(root_ / "caf\xe9");
  const auto plain = open_pane(link);
  const auto odd = open_pane(link);
  // The shell makes the byte itself, octal 351 being hex e9, so the typed line stays plain ASCII.
  // The quotes inside cd-d''one vanish in the output but not in the echoed line, so waiting for
  // "cd-done" waits for the command to have run.
  ASSERT_TRUE(panes.rt.manager->send_input(
      odd, "cd \"" + root_.string() + "/$(printf 'caf\\351')\" && echo cd-d''one\r"));
  ASSERT_TRUE(panes.wait_output(odd, "cd-done"));
  auto list = call(link, "daemon_sessions");
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->as_array().size(), 2u) << "one odd folder hides no session";
  // The plain session is expected first because it was opened first; the two checks below rely on
  // that order.
  EXPECT_EQ(list->as_array()[0].as_object().at("id"), bj::value(plain));
  // The page is handed the folder's exact bytes to take the session back in.
  const auto& info = list->as_array()[1].as_object();
  // text_bytes must yield the raw byte e9, not the U+FFFD that the text member alone would carry.
  EXPECT_EQ(corvella::json::text_bytes(info, "cwd"), root_.string() + "/caf\xe9");
  EXPECT_TRUE(info.contains("cwdBytes"));
}

// A child process with its standard output in a pipe. It ends killed, so
// what it made in its temporary folder is never removed by it: that folder
// is one of the test's own, removed with the test's.
struct Helper {
  pid_t pid = -1;
  int out = -1;

  // Starts the helper program with `args` and returns with its output ready to read. The caller
  // then owns both the process and the read end of the pipe, and gives them back through
  // kill_hard().
  static Helper start(const std::vector<std::string>& args, const std::filesystem::path& tmp) {
    int fds[2];
    // Both ends are close-on-exec, so the child does not inherit them as they are. The copy that
    // dup2 makes on descriptor 1 does not carry that flag and stays open in the child.
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    std::vector<std::string> store = {(corvella::testing::bin_dir() / "daemon_client_helper").string()};
    store.insert(store.end(), args.begin(), args.end());
    // argv points into the strings of `store`, so `store` must not grow or change between here and
    // the spawn.
    std::vector<char*> argv;
    for (auto& a : store) argv.push_back(a.data());
    // The argument list ends at a null pointer; without it the spawn would read past the vector.
    argv.push_back(nullptr);
    corvella::testing::EnvWith envp("TMPDIR", tmp.string());
    Helper h;
    EXPECT_EQ(::posix_spawn(&h.pid, argv[0], &fa, nullptr, argv.data(), envp.get()), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    // The parent's write end has been closed just above. If it stayed open, reading would never
    // see the end of the output after the child is gone.
    h.out = fds[0];
    return h;
  }

  // Lines up to "READY" (or the end of its output).
  std::vector<std::string> lines_until_ready() {
    std::vector<std::string> lines;
    std::string buf;
    char c;
    // Reads one byte at a time, so nothing after the READY line is taken from the pipe. A read
    // that returns 0 or an error ends the loop, and an unfinished last line is dropped.
    while (::read(out, &c, 1) == 1) {
      if (c != '\n') {
        buf.push_back(c);
        continue;
      }
      lines.push_back(buf);
      // A line starting with FAILED also ends the wait. It is then the last line returned, so the
      // caller's check for READY prints the reason.
      if (buf == "READY" || buf.rfind("FAILED", 0) == 0) break;
      buf.clear();
    }
    return lines;
  }

  // SIGKILL gives the helper no chance to detach or clean up, which is the case under test. The
  // wait that follows reaps it, so that it does not stay behind as a zombie of the test.
  void kill_hard() {
    corvella::testing::OwnProcess::know(pid).signal(SIGKILL);
    int status;
    ::waitpid(pid, &status, 0);
    ::close(out);
  }
};

// Returns what lies between the first `from` and the first `to` after it, or an empty string when
// either is missing. For example "xBEGIN\r\n1\r\nEND" cut from "BEGIN\r\n" to "END" gives "1\r\n".
std::string between(const std::string& text, const std::string& from, const std::string& to) {
  const auto a = text.find(from);
  if (a == std::string::npos) return {};
  const auto b = text.find(to, a + from.size());
  return b == std::string::npos ? std::string() : text.substr(a + from.size(), b - a - from.size());
}

// A hash for comparing long texts without printing them. The product wraps at 64 bits, which is
// defined for unsigned numbers, and the bytes are taken as unsigned so that values above 127 are
// not sign-extended. Its results are only compared with each other.
std::uint64_t fnv1a(std::string_view s) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

// The helper plays the first desktop program: it opens two shells, reports them and is killed. The
// test process then plays the second one, which finds the sessions, attaches to each from the
// position the helper had reached, and compares the replay with what the shells must have printed.
TEST_F(RealDaemon, ShellsOutliveAKilledDesktopAndReplayWhatTheyPrintedMeanwhile) {
  const auto done = root_ / "done";
  // Each flood starts only once the desktop program is gone, and is marked
  // so that the replayed text can be cut out exactly.
  const std::string small =
      "echo AR''MED; sleep 2; echo BEG''IN; seq 1 60000; echo E''ND; touch " + (done / "small").string();
  // Six million bytes do not fit the ring of 4194304, so the start of this flood must be lost. The
  // split quotes keep the markers out of the echoed command line, and the touch comes last so that
  // the file means the flood is complete.
  const std::string large =
      "echo AR''MED; sleep 2; echo BEG''IN; head -c 6000000 /dev/zero | tr '\\0' x; echo; echo E''ND; "
      "touch " +
      (done / "large").string();
  // The folder must exist before the shells start, or their touch would fail and the wait below
  // would run out.
  std::filesystem::create_directories(done);
  std::filesystem::create_directories(root_ / "tmp");

  auto helper = Helper::start({small, large}, root_ / "tmp");
  const auto lines = helper.lines_until_ready();
  ASSERT_FALSE(lines.empty());
  ASSERT_EQ(lines.back(), "READY") << lines.back();
  std::map<std::string, pid_t> shell_of;
  std::map<std::string, std::uint64_t> count_of;
  std::vector<std::string> ids;
  // Each line is a word, a session id and a number. For PANE the number is the shell's process id,
  // for COUNT it is the position later passed as `since`; the READY line has neither and falls
  // through.
  for (const auto& l : lines) {
    std::istringstream in(l);
    std::string kind, id;
    std::uint64_t n;
    in >> kind >> id >> n;
    if (kind == "PANE") {
      ids.push_back(id);
      shell_of[id] = static_cast<pid_t>(n);
      remember_shell(static_cast<pid_t>(n));
    }
    if (kind == "COUNT") count_of[id] = n;
  }
  ASSERT_EQ(ids.size(), 2u);
  // Noted before the kill, so that the later comparison can tell a surviving daemon from a newly
  // started one.
  const pid_t daemon = running_daemon().value_or(-1);
  helper.kill_hard();

  // The files appear only if both shells could print everything with no client attached; a shell
  // blocked on its output would never reach its touch.
  ASSERT_TRUE(eventually(
      [&] { return std::filesystem::exists(done / "small") && std::filesystem::exists(done / "large"); },
      60s));

  // A new desktop program: the same shells are there, nobody attached.
  auto link = make_daemon_link(panes.rt, options());
  auto list = call(link, "daemon_sessions");
  ASSERT_TRUE(list.has_value());
  std::map<std::string, bool> attached;
  for (const auto& s : list->as_array())
    attached[std::string(s.at("id").as_string())] = s.at("attached").as_bool();
  ASSERT_EQ(attached.size(), 2u);
  // Both sessions must be listed as detached, and their shells must still be the running processes
  // the helper reported.
  for (const auto& id : ids) {
    ASSERT_TRUE(attached.contains(id));
    EXPECT_FALSE(attached[id]) << "a client that vanished counts as detached";
    EXPECT_FALSE(process_gone(shell_of[id]));
  }
  EXPECT_EQ(running_daemon(), daemon) << "still the same daemon";

  // Below the ring's size: everything printed meanwhile comes back.
  const auto& small_id = ids[0];
  auto back = call(link, "local_reattach", {{"sessionId", small_id}, {"since", count_of[small_id]}});
  ASSERT_TRUE(back.has_value()) << back.error();
  // The replay starts exactly where the helper stopped, so no byte is skipped or sent twice.
  EXPECT_EQ(back->at("from"), bj::value(count_of[small_id]));
  EXPECT_EQ(back->at("lost"), bj::value(false));
  EXPECT_EQ(panes.rt.pids->pane_pid(small_id), static_cast<std::uint32_t>(shell_of[small_id]));
  ASSERT_TRUE(panes.wait_output(small_id, "END"));
  // The terminal turns each line feed into carriage return and line feed. The numbers 1 to 60000
  // take 288894 digits, and with 120000 bytes of line ends the text is 408894 bytes long, well
  // below the ring's 4194304.
  std::string expected;
  for (int i = 1; i <= 60000; ++i) expected += std::to_string(i) + "\r\n";
  const std::string replayed = between(panes.output_of(small_id), "BEGIN\r\n", "END");
  // Size and hash are compared instead of the strings, so a failure does not print hundreds of
  // kilobytes.
  EXPECT_EQ(replayed.size(), expected.size());
  EXPECT_EQ(fnv1a(replayed), fnv1a(expected));

  // Above it: the reply says so, and what is left ends with the flood's end.
  const auto& large_id = ids[1];
  back = call(link, "local_reattach", {{"sessionId", large_id}, {"since", count_of[large_id]}});
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(back->at("lost"), bj::value(true));
  const auto from = back->at("from").to_number<std::uint64_t>();
  const auto position = back->at("position").to_number<std::uint64_t>();
  // The replay begins later than asked, as the bytes in between are gone from the ring.
  EXPECT_GT(from, count_of[large_id]);
  // A full ring comes back: the distance from the first replayed byte to the current position is
  // exactly 4194304.
  EXPECT_EQ(position - from, kRingBytes);
  ASSERT_TRUE(panes.wait_output(large_id, "END"));

  // The panes work again, and typing reaches the same shells.
  ASSERT_TRUE(panes.rt.manager->send_input(small_id, "echo \"again:$$\"\r"));
  // $$ is the shell's own process id, so this proves that the input reached the same shell and not
  // a new one.
  EXPECT_TRUE(panes.wait_output(small_id, "again:" + std::to_string(shell_of[small_id])));
  EXPECT_TRUE(testing::zombie_children(daemon).empty());
}

// Two ways for a session to end, closed by command and by the shell's own exit, each with its own
// reason at the pane and no process left over.
TEST_F(RealDaemon, DaemonCloseEndsTheShellAndLeavesNoZombie) {
  auto link = make_daemon_link(panes.rt, options());
  const auto id = open_pane(link);
  const pid_t shell = static_cast<pid_t>(panes.rt.pids->pane_pid(id).value_or(0));
  // Guards the checks below: with no pid, value_or gives 0, which is no shell to wait for.
  ASSERT_GT(shell, 0);
  auto answer = call(link, "daemon_close", {{"sessionId", id}});
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(answer->is_null());
  EXPECT_TRUE(eventually([&] { return process_gone(shell); })) << "the shell is ended and reaped";
  ASSERT_TRUE(panes.wait_closed(id));
  // The command gives "disconnected", while the shell that exits by itself further down gives
  // "eof".
  EXPECT_EQ(panes.reason_of(id), "disconnected");
  auto list = call(link, "daemon_sessions");
  ASSERT_TRUE(list.has_value());
  EXPECT_TRUE(list->as_array().empty());
  EXPECT_TRUE(testing::zombie_children(static_cast<pid_t>(daemon_pid())).empty());

  // A shell that ends by itself is reaped too, and its pane hears why.
  const auto id2 = open_pane(link);
  const pid_t shell2 = static_cast<pid_t>(panes.rt.pids->pane_pid(id2).value_or(0));
  ASSERT_TRUE(panes.rt.manager->send_input(id2, "exit\r"));
  ASSERT_TRUE(panes.wait_closed(id2));
  EXPECT_EQ(panes.reason_of(id2), "eof");
  EXPECT_TRUE(eventually([&] { return process_gone(shell2); }));
}

// Runs one pane in the daemon beside one opened directly by this process, so that killing the
// daemon shows which of them depends on it.
TEST_F(RealDaemon, ALostDaemonEndsExactlyThePanesItHosted) {
  auto link = make_daemon_link(panes.rt, options());
  const auto hosted = open_pane(link);
  auto local = panes::open_local_pane(panes.rt, {.shell = "/bin/sh"}, panes::current_pane_host());
  ASSERT_TRUE(local.has_value()) << local.error();
  const std::string local_id = local->session_id;
  // Input and flow move into the manager here, so `local` must not be used for them afterwards;
  // only its id, copied above, is still needed.
  panes.rt.manager->register_pane(local_id, std::move(local->input), std::move(local->flow));

  const pid_t daemon = static_cast<pid_t>(daemon_pid());
  ASSERT_GT(daemon, 0);
  // Killed with SIGKILL, the daemon cannot send a closing event, so the reason checked below must
  // come from the client noticing the lost connection.
  ASSERT_TRUE(corvella::testing::OwnProcess::know(daemon).signal(SIGKILL));
  ASSERT_TRUE(panes.wait_closed(hosted));
  EXPECT_EQ(panes.reason_of(hosted), "daemon connection lost");
  ASSERT_TRUE(panes.rt.manager->send_input(local_id, "echo still-here\r"));
  EXPECT_TRUE(panes.wait_output(local_id, "still-here"));
  // An empty reason means that the local pane has not been closed.
  EXPECT_EQ(panes.reason_of(local_id), "");
  ASSERT_TRUE(eventually([&] { return process_gone(daemon); }));

  // The next use starts a new daemon, which does not know the old session.
  auto again = call(link, "local_reattach", {{"sessionId", hosted}, {"since", nullptr}});
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "no such session");
  EXPECT_NE(static_cast<pid_t>(daemon_pid()), daemon);
  panes.rt.manager->disconnect(local_id);
}

// Processes of the daemon program that serve this test's runtime folder.
std::vector<pid_t> daemons_serving(const std::filesystem::path& runtime) {
  std::vector<pid_t> out;
  // The whole entry is compared later, not a prefix, so a runtime folder whose path merely begins
  // the same does not count.
  const std::string marker = "XDG_RUNTIME_DIR=" + runtime.string();
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const auto name = e.path().filename().string();
    // Process folders in /proc have names made of digits only; the others are skipped, which also
    // keeps stoi from throwing.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream comm(e.path() / "comm");
    std::string c;
    std::getline(comm, c);
    // The kernel cuts this name to 15 characters, and "corvella-daemon" is exactly 15 long, so it
    // compares whole. A zombie serves nobody and is left out. A process that ended during the scan
    // gives an empty name and is passed over too.
    if (c != "corvella-daemon" || testing::process_state(std::stoi(name)) == 'Z') continue;
    // Holds the environment the process was started with, its entries separated by NUL bytes,
    // which is why getline splits on '\0'.
    std::ifstream env(e.path() / "environ");
    std::string all((std::istreambuf_iterator<char>(env)), {});
    std::string entry;
    std::istringstream in(all);
    while (std::getline(in, entry, '\0'))
      if (entry == marker) out.push_back(std::stoi(name));
  }
  return out;
}

TEST_F(RealDaemon, OneDaemonPerUserHoweverManyStart) {
  auto a = make_daemon_link(panes.rt, options());
  auto b = make_daemon_link(panes.rt, options());
  // Both starts are under way before either result is waited for, so the two links really race for
  // the same place.
  auto fa = asio::co_spawn(panes.io, a->ensure_daemon(), asio::use_future);
  auto fb = asio::co_spawn(panes.io, b->ensure_daemon(), asio::use_future);
  auto ca = fa.get();
  auto cb = fb.get();
  ASSERT_NE(ca, nullptr);
  ASSERT_NE(cb, nullptr);
  const auto first = running_daemon();
  ASSERT_TRUE(first.has_value());

  // A start by hand while it runs ends at once.
  pid_t extra;
  // posix_spawn wants pointers to non-const characters although it does not change them, hence the
  // cast.
  char* argv[] = {const_cast<char*>(testing::kDaemonExe.c_str()), nullptr};
  ASSERT_EQ(::posix_spawn(&extra, argv[0], nullptr, nullptr, argv, environ), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(extra, &status, 0), extra);
  // Finding another daemon at work counts as success: the extra process exits normally with status
  // 0.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  EXPECT_EQ(running_daemon(), first);
  // A starter that found the socket taken may still be on its way out (an
  // instrumented build spends a while in its exit); a second daemon stays.
  const std::vector<pid_t> only_first{*first};
  // The lists must be equal, so both a second daemon and a different one fail, and polling allows
  // for the late exit described above.
  EXPECT_TRUE(eventually([&] { return daemons_serving(root_ / "run") == only_first; }))
      << ::testing::PrintToString(daemons_serving(root_ / "run"));
  // Looks at this process's own children, where a starter that nobody waited for would remain as a
  // zombie.
  EXPECT_TRUE(eventually([] { return testing::zombie_children(::getpid()).empty(); }))
      << "the starter processes were reaped";
}

TEST_F(RealDaemon, ShutdownEndsTheDaemonAndItsShells) {
  auto link = make_daemon_link(panes.rt, options());
  const auto id = open_pane(link);
  // Both process ids are taken before the shutdown, while the pane and the daemon can still be
  // asked for them.
  const pid_t shell = static_cast<pid_t>(panes.rt.pids->pane_pid(id).value_or(0));
  const pid_t daemon = static_cast<pid_t>(daemon_pid());
  link->request_shutdown();
  // Shutdown is only requested, so the end of the daemon and of its shell is polled for.
  EXPECT_TRUE(eventually([&] { return process_gone(daemon); }));
  EXPECT_TRUE(eventually([&] { return process_gone(shell); }));
  ASSERT_TRUE(panes.wait_closed(id));
}

// Covers the commands that honour the setting and the one that does not, and checks after each
// group whether a daemon is running.
TEST_F(RealDaemon, WithTheSettingOffNothingIsStarted) {
  auto o = options();
  o.use_daemon = []() -> std::expected<bool, std::string> { return false; };
  auto link = make_daemon_link(panes.rt, o);
  auto list = call(link, "daemon_sessions");
  ASSERT_TRUE(list.has_value());
  // With the setting off the list is empty and not an error, whereas reattaching is refused with a
  // message.
  EXPECT_TRUE(list->as_array().empty());
  auto reattach = call(link, "local_reattach", {{"sessionId", "x"}});
  EXPECT_EQ(reattach, commands::Result(std::unexpected(std::string("daemon disabled"))));
  // Neither command may have started a daemon as a side effect. This has to be checked before
  // daemon_close, which may start one.
  EXPECT_FALSE(running_daemon().has_value());

  // Ending a session does not ask the setting: the daemon may be started.
  auto close = call(link, "daemon_close", {{"sessionId", "not-hosted"}});
  ASSERT_TRUE(close.has_value());
  // Closing a session the daemon does not host still answers null, like the close of a real one.
  EXPECT_TRUE(close->is_null());
  EXPECT_TRUE(running_daemon().has_value());
}

TEST_F(RealDaemon, ASessionIdNoFrameCanCarryIsRefusedWithoutTouchingTheLink) {
  auto link = make_daemon_link(panes.rt, options());
  const auto id = open_pane(link);
  // 256 characters, long enough to be refused before anything is sent.
  const std::string long_id(256, 'i');
  auto reattach = call(link, "local_reattach", {{"sessionId", long_id}, {"since", 0}});
  EXPECT_EQ(reattach, commands::Result(std::unexpected(std::string("session id too long"))));
  auto close = call(link, "daemon_close", {{"sessionId", long_id}});
  // The same id gives an error on reattach but no error on close.
  EXPECT_TRUE(close.has_value());
  ASSERT_TRUE(panes.rt.manager->send_input(id, "echo alive\r"));
  EXPECT_TRUE(panes.wait_output(id, "alive"));
  // The open pane answers and the connection is the one still alive, so the refusal did not cost
  // the link.
  EXPECT_TRUE(link->current_daemon()->alive());
}

// One shell stops reading while 40 MiB are typed at it. The test checks that the backlog stays in
// the client and not in the daemon, that a second pane on the same connection keeps working, and
// that every byte arrives in order once the shell reads again.
TEST_F(RealDaemon, InputForAShellThatDoesNotReadWaitsInTheClientWhileTheOtherPanesGoOn) {
  auto link = make_daemon_link(panes.rt, options());
  const auto held = open_pane(link);
  const auto other = open_pane(link);
  ASSERT_FALSE(held.empty());
  ASSERT_FALSE(other.empty());
  const auto ready = root_ / "ready";
  const auto go = root_ / "go";
  const auto got = root_ / "got";
  // Far more than the daemon may keep, within what the client may queue.
  constexpr std::size_t kLines = 4 * 1024 * 1024;  // 40 MiB in all
  // The shell takes its input as it comes, then reads none of it until `go`.
  ASSERT_TRUE(panes.rt.manager->send_input(
      held, "stty raw -echo -iexten; touch " + ready.string() + "; until [ -e " + go.string() +
                " ]; do sleep 0.05; done; head -c " + std::to_string(kLines * 10) + " > " + got.string() +
                "; echo read-$((40+2))\r"));
  // The file is touched after stty, so from here on the terminal is in raw mode: the bytes below
  // pass unchanged, without echo and without the line handling that would limit or alter them.
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(ready); }));
  const auto daemon = static_cast<pid_t>(daemon_pid());
  // The baseline for the two memory checks below, taken before the large input is sent.
  const long before = testing::resident_kib(daemon);

  // Numbered lines, so that a byte lost, doubled or out of place shows.
  std::string typed;
  typed.reserve(kLines * 10);
  // Nine digits, the line feed and the closing NUL need 11 bytes. The highest number is 4194303,
  // so the zero padding makes every line exactly 10 bytes once the NUL is left off.
  char line[16];
  for (std::size_t i = 0; i < kLines; ++i) {
    std::snprintf(line, sizeof line, "%09zu\n", i);
    typed.append(line, 10);
  }
  // Sent in 4096-byte pieces: 41943040 bytes make 10240 calls, with nothing left over.
  for (std::size_t pos = 0; pos < typed.size(); pos += 4096)
    ASSERT_TRUE(panes.rt.manager->send_input(held, typed.substr(pos, 4096)));

  auto& inputs = link->current_daemon()->core().inputs;
  // All but a window is held back here, not taken by the daemon.
  ASSERT_TRUE(eventually([&] { return inputs.queued(held) >= typed.size() - 2 * 1024 * 1024; }))
      << inputs.queued(held) << " bytes queued in the client";
  // The limit is in KiB, so this is 16 MiB: room for ordinary growth, but far too little to hold
  // the 40 MiB backlog.
  EXPECT_LT(testing::resident_kib(daemon) - before, 16 * 1024)
      << "KiB the daemon grew by for input its shell has not read";

  // The other pane on the same connection: a resize, a Ctrl+C and its close.
  ASSERT_TRUE(panes.rt.manager->resize(other, 101, 33));
  ASSERT_TRUE(panes.rt.manager->send_input(other, "stty size\r"));
  EXPECT_TRUE(panes.wait_output(other, "33 101"));
  const auto other_shell = static_cast<pid_t>(panes.rt.pids->pane_pid(other).value_or(0));
  // Looks for a process named sleep whose parent is the other pane's shell. The parent check
  // matters because the held shell runs its own short sleeps in a loop while it waits for `go`.
  const auto sleeping = [&] {
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
      const std::string name = e.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream comm(e.path() / "comm");
      std::string what;
      std::getline(comm, what);
      if (what == "sleep" && testing::parent_of(std::stoi(name)) == other_shell) return true;
    }
    return false;
  };
  ASSERT_TRUE(panes.rt.manager->send_input(other, "sleep 600\r"));
  // The Ctrl+C below must find the sleep already running, or its disappearance would prove
  // nothing.
  ASSERT_TRUE(eventually(sleeping));
  // Byte 3 is what a terminal sends for Ctrl+C; the shell's terminal turns it into an interrupt
  // for the program in front.
  ASSERT_TRUE(panes.rt.manager->send_input(other, "\x03"));
  EXPECT_TRUE(eventually([&] { return !sleeping(); })) << "the Ctrl+C ended the sleep";
  // The sum keeps "after-2" out of the echoed line, so only a shell that is back at work can print
  // it.
  ASSERT_TRUE(panes.rt.manager->send_input(other, "echo after-$((1+1))\r"));
  EXPECT_TRUE(panes.wait_output(other, "after-2"));
  panes.rt.manager->disconnect(other);
  EXPECT_TRUE(panes.wait_closed(other));
  // Makes the checks on the other pane count: had the queue been empty by now, they would have run
  // without any backlog.
  EXPECT_GT(inputs.queued(held), 0u) << "the held pane was still held meanwhile";
  EXPECT_LT(testing::resident_kib(daemon) - before, 16 * 1024);

  // The shell reads: every byte arrives, in order.
  std::ofstream(go).put('\n');
  // read-42 is printed after head has taken its full count and ended, so the file is complete when
  // it is opened below. The long limit allows for 40 MiB passing through a terminal.
  EXPECT_TRUE(panes.wait_output(held, "read-42", 180s));
  EXPECT_EQ(inputs.queued(held), 0u);
  std::ifstream in(got, std::ios::binary);
  const std::string read((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The sizes must match before the comparison below, since this form of std::mismatch takes no
  // end for the second range and would read past it.
  ASSERT_EQ(read.size(), typed.size());
  const auto differ = std::mismatch(read.begin(), read.end(), typed.begin()).first - read.begin();
  // When the texts are equal, mismatch stops at the end and `differ` equals the size; otherwise it
  // is the offset of the first wrong byte, and divided by 10 it gives the number of the line.
  EXPECT_EQ(static_cast<std::size_t>(differ), typed.size()) << "first wrong byte at " << differ;
}

}  // namespace
}  // namespace corvella::daemon_link
