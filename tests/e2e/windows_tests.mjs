// End-to-end tests of the program's windows and the desktop around them:
// one window per label with its title and size, the offline page of a
// window whose page cannot load and its way back, a killed web process,
// the summon hotkey, the dock's launcher entry, logind's shutdown signal
// (python3-dbusmock) and the file managers' folder entries.

import { execFile } from "node:child_process";
import { createServer } from "node:http";
import { existsSync, readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { signalOwn } from "../support/own_process.mjs";
import { Driver, OWN_ORIGIN, completeLines, freePort, sleep, waitFor, skip } from "./webdriver.mjs";
import {
  BASE_SETTINGS,
  havePythonGi,
  startTrayHost,
  tabsOf,
  writeFixtureStore,
} from "./tab_tests.mjs";
import { serverPane } from "./sftp_tests.mjs";
import { sshdUnavailable } from "./sshd_fixture.mjs";
import { waitForViewableWindow } from "./x_window.mjs";

const assert = (cond, what) => {
  if (!cond) throw new Error(what);
};

const run = (cmd, args, env) =>
  new Promise((resolve, reject) =>
    execFile(cmd, args, { env, timeout: 30000 }, (err, stdout, stderr) =>
      err
        ? reject(
            new Error(`${cmd} ${args.join(" ")}: ${stderr || err.message}`),
          )
        : resolve(stdout),
    ),
  );

const windowsOf = async (s) => {
  const r = await s.test("windows");
  assert(r.ok, `windows: ${JSON.stringify(r)}`);
  return r.v;
};
const windowNamed = async (s, label) =>
  (await windowsOf(s)).find((w) => w.label === label);

// Two calls of one command made at once from the page: [{ok, v|e}, ...].
const twoAtOnce = async (s, cmd, args) => {
  const r = await s.call(
    `async (cmd, args) => Promise.all([0, 1].map(async () => JSON.parse(
       await window.webkit.messageHandlers.corvella.postMessage(JSON.stringify({ cmd, args })))))`,
    cmd,
    args,
  );
  assert(r.ok, `${cmd} twice: ${JSON.stringify(r)}`);
  return r.v.map((x) =>
    x.ok ? { ok: true, v: x.value } : { ok: false, e: x.error },
  );
};

// The program's web processes (their comm is cut to 15 characters).
const webProcesses = (box) => box.running("WebKitWebProcess");
const webProcessesOwn = (box) => box.runningOwn("WebKitWebProcess");

// What a sanitizer build prints when it finds a fault.
const SANITIZER_REPORT = /AddressSanitizer|LeakSanitizer|runtime error:/;

/**
 * Starts the program as this test's own child, so that its exit status is
 * seen, and joins it with WebDriver where it listens for automation; as
 * the suites' own start, the first-run wizard is closed.
 */
async function startOwnChild(box, binary) {
  const port = await freePort();
  const inspector = `127.0.0.1:${port}`;
  const program = box.spawn(binary, ["--automation"], {
    env: { ...box.env, WEBKIT_INSPECTOR_SERVER: inspector },
  });
  const driver = await Driver.start(box, inspector);
  const session = await waitFor(
    "a session of the running program",
    async () => {
      if (program.exitCode !== null)
        throw new Error(`the program ended: ${program.output}`);
      return driver.newSession();
    },
    180000,
    500,
  );
  await waitFor("the embedded page", async () =>
    (await session.url()).startsWith(OWN_ORIGIN),
  );
  await waitFor("the page hooks", async () =>
    session.run(
      `const h = window.__corvellaTest; if (!h) return false; h.state().toggleOnboard(false); return true;`,
    ),
  );
  return { program, session };
}

export function windowsTests({ test, startProgram, binary }) {
  test("secondary windows: one per label, with their titles and sizes, also when asked at once", async (box) => {
    const s = await startProgram(box);
    const sftp = await twoAtOnce(s, "open_sftp_window", { serverId: "nope" });
    assert(
      sftp.every((r) => r.ok && r.v === null),
      `open_sftp_window: ${JSON.stringify(sftp)}`,
    );
    const assistant = await twoAtOnce(s, "open_assistant_window", {
      geom: null,
      onTop: true,
    });
    const created = assistant.map((r) => r.ok && r.v);
    assert(
      created.filter((v) => v === true).length === 1 &&
        created.filter((v) => v === false).length === 1,
      `open_assistant_window twice: ${JSON.stringify(assistant)}`,
    );
    const review = await s.invoke("open_review_window", {
      geom: { x: 100.5, y: 200.5, w: 700, h: 500 },
      onTop: false,
    });
    assert(
      review.ok && review.v === true,
      `open_review_window: ${JSON.stringify(review)}`,
    );
    const bad = await s.invoke("open_review_window", {
      geom: { x: 1, y: 2, w: 3 },
      onTop: false,
    });
    assert(
      !bad.ok && /missing field `h`/.test(bad.e),
      `a malformed geom: ${JSON.stringify(bad)}`,
    );

    const all = await windowsOf(s);
    const labels = all.map((w) => w.label).sort();
    assert(
      JSON.stringify(labels) ===
        JSON.stringify(["assistant", "main", "review", "sftp-nope"]),
      `labels: ${labels}`,
    );
    const want = {
      "sftp-nope": {
        title: "SFTP — SFTP",
        width: 980,
        height: 640,
        decorated: true,
        query: "?sftp=nope",
      },
      assistant: {
        title: "AI 비서 — Corvella",
        width: 420,
        height: 620,
        decorated: false,
        query: "?assistant=1",
      },
      review: {
        title: "변경 보기 — Corvella",
        width: 700,
        height: 500,
        decorated: false,
        query: "?review=1",
      },
    };
    for (const [label, w] of Object.entries(want)) {
      const got = all.find((x) => x.label === label);
      assert(
        got.title === w.title &&
          got.width === w.width &&
          got.height === w.height &&
          got.decorated === w.decorated,
        `${label}: ${JSON.stringify(got)}`,
      );
      assert(
        got.visible && got.uri.endsWith(`/index.html${w.query}`),
        `${label} page: ${JSON.stringify(got)}`,
      );
    }
    // The saved place, rounded, where X11 lets a window be placed.
    const pos = await s.invoke("plugin:window|outer_position", {
      label: "review",
    });
    assert(
      pos.ok && pos.v.x === 101 && pos.v.y === 201,
      `review position: ${JSON.stringify(pos)}`,
    );

    // Asking again brings the window forward: still one per label.
    const again = await s.invoke("open_review_window", {
      geom: null,
      onTop: false,
    });
    assert(
      again.ok && again.v === false,
      `open_review_window again: ${JSON.stringify(again)}`,
    );
    assert((await windowsOf(s)).length === 4, "a second window for a label");

    // The main window takes the others with it.
    const gone = await s.invoke("plugin:window|destroy", { label: "review" });
    assert(gone.ok, `destroy: ${JSON.stringify(gone)}`);
    await waitFor(
      "the review window gone",
      async () => !(await windowNamed(s, "review")),
    );
  });

  test("a window whose page cannot load shows offline.html and comes back once its server answers", async (box) => {
    const s = await startProgram(box);
    const port = await freePort();
    const target = `http://127.0.0.1:${port}/app?x=1&y=2`;
    const opened = await s.test("open_window", {
      label: "e2e-offline",
      uri: target,
    });
    assert(opened.ok, `open_window: ${JSON.stringify(opened)}`);
    const file = join(box.env.XDG_DATA_HOME, "corvella", "offline.html");
    const shown = await waitFor("the offline page", async () => {
      const w = await windowNamed(s, "e2e-offline");
      return w?.uri.startsWith("file:///") &&
        w.uri.endsWith("/corvella/offline.html")
        ? w
        : null;
    });
    assert(
      !shown.uri.startsWith("file:////"),
      `the page's address: ${shown.uri}`,
    );
    const page = readFileSync(file, "utf8");
    const line = /<p class="note" id="target">(.*)<\/p>/.exec(page)?.[1];
    assert(
      line === `http://127.0.0.1:${port}/app?x=1&amp;y=2`,
      `the target line: ${line}`,
    );

    const server = createServer((req, res) => {
      res.writeHead(200, { "content-type": "text/html" });
      res.end("<!doctype html><title>back</title>");
    });
    await new Promise((r) => server.listen(port, "127.0.0.1", r));
    try {
      await waitFor("the window back on its page", async () => {
        const w = await windowNamed(s, "e2e-offline");
        return w?.uri.startsWith(`http://127.0.0.1:${port}/app`);
      });
    } finally {
      server.close();
    }
    // The main window reported in long ago: its guard wrote nothing else.
    assert(
      (await windowNamed(s, "main")).uri.startsWith("corvella-app://"),
      "the main window left its page",
    );
  });

  test("a killed web process: a secondary window reloads and logs it, the main window offers one relaunch, which brings the page back", async (box) => {
    const s = await startProgram(box);
    const before = new Set(webProcesses(box));
    assert(before.size > 0, "no web process found");
    const opened = await s.invoke("open_sftp_window", { serverId: "k" });
    assert(opened.ok, `open_sftp_window: ${JSON.stringify(opened)}`);
    // A new window starts a web process of its own, which takes longest
    // of anything here on a busy machine.
    await waitFor(
      "the SFTP page",
      async () => (await s.test("ready", { label: "sftp-k" })).v === true,
      180000,
    );
    const [sftpOwn] = webProcessesOwn(box).filter((own) => !before.has(own.pid));
    assert(sftpOwn, "the SFTP window has no web process of its own");
    const sftpProcess = sftpOwn.pid;
    signalOwn(sftpOwn, "SIGKILL");

    // The program appends to it meanwhile: lines are read whole.
    const log = join(box.env.XDG_CONFIG_HOME, "corvella", "webview-events.log");
    const logged = (event) => completeLines(log).some((l) => l.endsWith(event));
    await waitFor("the log line", async () =>
      logged(" sftp-k process-failed kind=0 -> Renderer"),
    );
    await waitFor("a new web process for the reloaded window", async () =>
      webProcesses(box).some((p) => !before.has(p) && p !== sftpProcess),
    );
    const sftp = await windowNamed(s, "sftp-k");
    assert(
      sftp && sftp.uri.endsWith("/index.html?sftp=k"),
      `after the reload: ${JSON.stringify(sftp)}`,
    );

    // The main window's process: its page is gone, so the X server shows the dialog.
    assert((await s.invoke("set_ui_lang", { lang: "en" })).ok, "set_ui_lang");
    // Looked up again at the kill: a web process of the start that has
    // ended since (minutes may have passed) leaves its number free, and on
    // a busy machine it soon belongs to a process of a scenario running
    // beside this one, whose session a kill by the old list would end.
    for (const own of webProcessesOwn(box).filter((own) => before.has(own.pid))) signalOwn(own, "SIGKILL");
    const titles = /display process restarted/g;
    const dialogs = await waitFor("the relaunch dialog", async () => {
      const tree = await run("xwininfo", ["-root", "-tree"], box.env);
      const found = tree.match(titles) ?? [];
      return found.length ? found : null;
    });
    await sleep(1000); // a second dialog would be on screen by now
    const tree = await run("xwininfo", ["-root", "-tree"], box.env);
    assert(
      (tree.match(titles) ?? []).length === 1,
      `dialogs: ${JSON.stringify(dialogs)}`,
    );
    assert(
      logged(" main process-failed kind=0 -> Renderer"),
      "the main failure is not logged",
    );

    // Relaunch (the dialog's first button, which has the keyboard) starts
    // the program again in the same process, and its page works.
    const [pid] = box.running("corvella-desktop");
    const inspector = readFileSync(`/proc/${pid}/environ`, "utf8")
      .split("\0")
      .find((v) => v.startsWith("WEBKIT_INSPECTOR_SERVER="))
      ?.slice("WEBKIT_INSPECTOR_SERVER=".length);
    assert(inspector, "the program has no inspector address");
    const [dialog] = (
      await run("xdotool", ["search", "--name", "display process restarted"], box.env)
    ).split("\n");
    await run("xdotool", ["windowfocus", "--sync", dialog], box.env);
    await run("xdotool", ["key", "Return"], box.env);
    await waitFor("the relaunch logged", async () =>
      logged(" main relaunch (user)"),
    );
    const again = await waitFor("a web process of the relaunched program", async () => {
      const now = webProcesses(box).filter((p) => !before.has(p));
      return box.running("corvella-desktop").includes(pid) && now.length ? now : null;
    }, 180000);
    // The first driver's session ended with its page; a second one joins
    // the program where it listens for automation again. A request for it
    // that gets no answer is given up and asked again: left waiting, the
    // scenario would hang past its run's limit, which ends it without its
    // clean-up, and the daemon the program started (no child of the run
    // since it detached) would be left running.
    const driver = await Driver.start(box, inspector);
    const back = await waitFor(
      "a session of the relaunched program",
      () => driver.newSession(undefined, undefined, { limitMs: 120000 }),
      300000,
      500,
    );
    await waitFor("the page again", async () => (await back.url()).startsWith(OWN_ORIGIN));
    await waitFor("ui_ready again", async () => (await back.test("ready", { label: "main" })).v === true, 180000);
    const cwd = await back.invoke("take_initial_cwd");
    assert(cwd.ok, `a command after the relaunch: ${JSON.stringify(cwd)}`);
    assert(box.running("corvella-desktop").includes(pid), `the program's process changed: ${again}`);
  });

  test("quitting with the daemon linked, an SSH pane and the SFTP window open ends the program with status 0 and no sanitizer report", async (box) => {
    const why = sshdUnavailable();
    if (why) skip(why);
    let program = null;
    const startProgram = async (b) => {
      const started = await startOwnChild(b, binary);
      program = started.program;
      return started.session;
    };
    // A tray host, as on a desktop that shows the icon: without one the
    // indicator library's own fallback takes over, which a sanitizer build
    // sees read past its memory while panes connect.
    if (havePythonGi()) await startTrayHost(box);
    // A failure on the way says what the program printed.
    const { s, pane } = await serverPane(box, startProgram, "quit", {
      useDaemon: true,
    }).catch((err) => {
      throw new Error(
        `${err.message}; the program said: ${program?.output.slice(-4000)}`,
      );
    });

    // A local tab, hosted by the daemon.
    await s.run(`window.__corvellaTest.state().openLocalTab(); return true;`);
    const local = await waitFor("the daemon pane connected", async () => {
      const p = ((await tabsOf(s)) ?? [])
        .flatMap((t) => t.panes)
        .find((x) => x.id !== pane.id && x.status === "connected");
      return p ?? null;
    });
    const hosted = await s.invoke("session_is_daemon", {
      sessionId: local.sessionId,
    });
    assert(
      hosted.ok && hosted.v === true,
      `session_is_daemon: ${JSON.stringify(hosted)}`,
    );

    // The SFTP window, and a browser session on a connection of its own
    // (as the window's page opens one), answered before the quit.
    const opened = await s.invoke("open_sftp_window", {
      serverId: "e2e-files",
    });
    assert(opened.ok, `open_sftp_window: ${JSON.stringify(opened)}`);
    const browsing = await s.invoke("sftp_connect", { serverId: "e2e-files" });
    assert(
      browsing.ok && browsing.v.id,
      `sftp_connect: ${JSON.stringify(browsing)}`,
    );

    // Quitting as the page does: the main window goes (and the others with it).
    s.invoke("plugin:window|destroy", { label: "main" }).catch(() => {});
    const ended = await waitFor(
      "the program to end",
      async () =>
        program.exitCode !== null || program.signalCode !== null
          ? { code: program.exitCode, signal: program.signalCode }
          : null,
      120000,
    );
    // A report is shown from its start, where it names the fault.
    const at = program.output.search(SANITIZER_REPORT);
    const said =
      at >= 0
        ? program.output.slice(Math.max(0, at - 200), at + 6000)
        : program.output.slice(-4000);
    assert(
      ended.code === 0 && at < 0,
      `the program ended with ${JSON.stringify(ended)}: ${said}`,
    );
  });

  test("the summon hotkey toggles the main window, and a key held elsewhere cannot be taken", async (box) => {
    // The page registers the stored hotkey itself once its settings are in.
    writeFixtureStore(box, { ...BASE_SETTINGS, globalHotkey: "F9" });
    const s = await startProgram(box);
    const visible = async () => (await s.invoke("plugin:window|is_visible")).v;
    await waitFor("the window shown", async () => (await visible()) === true);
    const [pid] = box.running("corvella-desktop");
    const id = await waitForViewableWindow(pid, 60000, 50);
    assert(id, "no window of the program is viewable");
    await waitFor("the window hidden by the key", async () => {
      // In front: the window has the keyboard focus (no window manager here gives it).
      await run("xdotool", ["windowfocus", "--sync", id], box.env);
      await run("xdotool", ["key", "F9"], box.env);
      await sleep(500);
      return (await visible()) === false;
    });
    await run("xdotool", ["key", "F9"], box.env);
    await waitFor("the window back", async () => (await visible()) === true);

    const bad = await s.invoke("set_global_hotkey", {
      accel: " Control+Bogus ",
    });
    assert(
      !bad.ok && bad.e === "hotkey 'Control+Bogus': unknown key `Bogus`",
      `bad accel: ${JSON.stringify(bad)}`,
    );
    const set = await s.invoke("set_global_hotkey", { accel: "  F9  " });
    assert(set.ok, `set_global_hotkey: ${JSON.stringify(set)}`);

    // A second copy finds F9 held by the first.
    const other = await startProgram(box, ["--multi"]);
    const taken = await other.invoke("set_global_hotkey", { accel: "F9" });
    assert(
      !taken.ok && taken.e.startsWith("hotkey 'F9': "),
      `a held key: ${JSON.stringify(taken)}`,
    );
    assert(
      (await other.invoke("set_global_hotkey", { accel: null })).ok,
      "switching off",
    );
  });

  test("the badge reaches the dock on the session bus", async (box) => {
    const s = await startProgram(box);
    const monitor = box.spawn("dbus-monitor", [
      "--address",
      box.env.DBUS_SESSION_BUS_ADDRESS,
      "type='signal',interface='com.canonical.Unity.LauncherEntry'",
    ]);
    await sleep(500); // the monitor's match rule is in place before the signal
    await waitFor("the Update signal", async () => {
      const r = await s.invoke("set_taskbar_badge", { count: 2 });
      assert(r.ok, `set_taskbar_badge: ${JSON.stringify(r)}`);
      await sleep(200);
      return (
        /application:\/\/com\.thalmere\.corvella\.desktop/.test(
          monitor.output,
        ) && /int64 2/.test(monitor.output)
      );
    });
    assert(
      (await s.invoke("set_taskbar_badge", { count: 0 })).ok,
      "clearing the badge",
    );
    await waitFor("count-visible false", async () =>
      /int64 0/.test(monitor.output),
    );
  });

  test("logind says the computer is shutting down", async (box) => {
    box.usePrivateHome();
    // A system bus of the test's own, with python3-dbusmock as logind.
    const socket = join(box.env.XDG_RUNTIME_DIR, "system_bus");
    box.spawn("dbus-daemon", [
      "--session",
      "--nofork",
      "--nopidfile",
      `--address=unix:path=${socket}`,
    ]);
    await waitFor("the system bus", async () => existsSync(socket));
    box.env.DBUS_SYSTEM_BUS_ADDRESS = `unix:path=${socket}`;
    // Debian's python3, where python3-dbusmock is installed.
    box.spawn("/usr/bin/python3", [
      "-m",
      "dbusmock",
      "--system",
      "--template",
      "logind",
    ]);
    const gdbus = (...args) =>
      run(
        "gdbus",
        [
          "call",
          "--address",
          box.env.DBUS_SYSTEM_BUS_ADDRESS,
          "--dest",
          "org.freedesktop.login1",
          ...args,
        ],
        box.env,
      );
    await waitFor("logind", async () =>
      (
        await gdbus(
          "--object-path",
          "/org/freedesktop/login1",
          "--method",
          "org.freedesktop.login1.Manager.CanPowerOff",
        )
      ).includes("yes"),
    );
    box.env.XDG_SESSION_ID = "e2e";
    await gdbus(
      "--object-path",
      "/org/freedesktop/login1",
      "--method",
      "org.freedesktop.DBus.Mock.AddSession",
      "e2e",
      "seat0",
      String(process.getuid()),
      "tester",
      "true",
    );

    const s = await startProgram(box);
    const ask = async () => (await s.invoke("os_shutting_down")).v;
    assert((await ask()) === false, "shutting down at start");
    await waitFor("the delay inhibitor", async () =>
      (
        await gdbus(
          "--object-path",
          "/org/freedesktop/login1",
          "--method",
          "org.freedesktop.login1.Manager.ListInhibitors",
        )
      ).includes("'delay'"),
    );
    await gdbus(
      "--object-path",
      "/org/freedesktop/login1",
      "--method",
      "org.freedesktop.DBus.Mock.EmitSignal",
      "org.freedesktop.login1.Manager",
      "PrepareForShutdown",
      "b",
      "[<true>]",
    );
    await waitFor("os_shutting_down", async () => (await ask()) === true);
  });

  test("the folder entries of the file managers are written, found and removed", async (box) => {
    const s = await startProgram(box);
    const data = box.env.XDG_DATA_HOME;
    // The first start offers them by itself, in the page's language.
    await waitFor(
      "the first-start offer",
      async () => (await s.invoke("context_menu_installed")).v === true,
    );
    assert(
      existsSync(
        join(data, "nautilus", "scripts", "Corvella으로 열기", "터미널"),
      ),
      "the offer is not in Korean",
    );
    const labels = { open: "  ", terminal: "Konsole" };
    const on = await s.invoke("set_context_menu", { enabled: true, labels });
    assert(on.ok, `set_context_menu: ${JSON.stringify(on)}`);
    assert(
      (await s.invoke("context_menu_installed")).v === true,
      "not installed after writing",
    );
    const scripts = readdirSync(
      join(data, "nautilus", "scripts", "Open in Corvella"),
    ).sort();
    assert(
      JSON.stringify(scripts) ===
        JSON.stringify([
          "Claude Code",
          "Codex",
          "Gemini CLI",
          "Konsole",
          "OpenCode",
        ]),
      `scripts: ${scripts}`,
    );
    const menu = readFileSync(
      join(data, "kio", "servicemenus", "corvella-open.desktop"),
      "utf8",
    );
    assert(
      menu.includes(binary.replace(/ /g, "\\s")) || menu.includes(binary),
      "the service menu names another program",
    );
    const missing = await s.invoke("set_context_menu", {
      enabled: true,
      labels: { open: "x" },
    });
    assert(
      !missing.ok && /missing field `terminal`/.test(missing.e),
      `labels without terminal: ${JSON.stringify(missing)}`,
    );
    const off = await s.invoke("set_context_menu", { enabled: false, labels });
    assert(
      off.ok && (await s.invoke("context_menu_installed")).v === false,
      "still installed after removing",
    );
  });
}
