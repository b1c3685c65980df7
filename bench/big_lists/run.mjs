// Long lists in the real page (run by hand):
//   node bench/big_lists/run.mjs <corvella-desktop> [runs]   (under xvfb-run without a display)
// The program starts under WebDriver with a private home whose store holds
// 5,000 saved servers and 10,000 saved workspaces, whose ~/.ssh/config
// names 5,000 hosts, and with a saved server on a loopback sshd that signs
// in a throw-away account with a folder of 10,000 files. Each case is
// timed in the page from the data's arrival (the palette asked open, a
// key pressed in a search field, a click, the folder's listing answered)
// to the first frame drawn that shows the answer, p50 and p99 of 20 runs,
// beside a plain React list that draws every row of the same data in the
// same web view; the rows drawn are checked to be the right ones:
//   palette     the command palette opened over 10,000 workspaces; peer: the
//               10,000 names drawn in a plain list
//   search      a key typed into the server sidebar's search over 5,000
//               servers, then erased; peer: the same text set as the filter
//               of a plain list of the 5,000 names
//   picker      the server editor's ~/.ssh/config picker opened over 5,000
//               hosts; peer: the 5,000 hosts drawn in a plain list (the
//               picker has no search of its own: the sidebar search above
//               is the one over 5,000 hosts)
//   folder      the 10,000-entry folder shown in the SFTP window once its
//               listing is answered; peer: the 10,000 names drawn
//   filter      a key typed into that pane's filter, then erased; peer: the
//               same text set as the filter of the 10,000 names
// Aims: at most 100 ms p50 and 250 ms p99 for the page's own lists.

import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import {
  Driver,
  OWN_ORIGIN,
  Sandbox,
  requireDesktopE2e,
  waitFor,
} from "../../tests/e2e/webdriver.mjs";
import { BASE_SETTINGS } from "../../tests/e2e/tab_tests.mjs";
import { startKeyring } from "../../tests/e2e/servers_tests.mjs";
import { answerCard, handlesWhen, rowOf } from "../../tests/e2e/sftp_tests.mjs";
import {
  Sshd,
  makeAccount,
  sshdUnavailable,
} from "../../tests/e2e/sshd_fixture.mjs";

const [binary, runsArg] = process.argv.slice(2);
if (!binary) {
  console.error(
    "usage: node bench/big_lists/run.mjs <corvella-desktop> [runs]",
  );
  process.exit(2);
}
requireDesktopE2e();
const noSshd = sshdUnavailable();
if (noSshd) {
  console.error(`the SFTP cases need a loopback sshd: ${noSshd}`);
  process.exit(2);
}
const RUNS = Number(runsArg ?? 20);
const SERVERS = 5000;
const WORKSPACES = 10000;
const HOSTS = 5000;
const FILES = 10000;
const AIM_P50 = 100;
const AIM_P99 = 250;
const BACKSPACE = "\uE003";
const SFTP_ID = "big-lists-sftp";
const FOLDER = "big";

// Digits typed into the searches; not 2, which every server row shows in its port.
const QUERIES = ["1", "3", "4", "5", "6", "7", "8", "9"];
const serverName = (i) => `Host ${i}`;
const workspaceName = (i) => `Project ${i}`;
const hostAlias = (i) => `cfg-${i}`;
const hostRow = (i) => `${hostAlias(i)} ops@c${i}.example.net`;
// Padded, so that the listing's order is the numbers' whatever its sort.
const fileName = (i) => `f-${String(i).padStart(5, "0")}`;
const fileNames = Array.from({ length: FILES }, (_, i) => fileName(i));

/** The store: settings as the end-to-end tests start with, then the servers and workspaces. */
function writeStore(box, sftp) {
  const dir = join(box.env.XDG_CONFIG_HOME, "corvella");
  mkdirSync(dir, { recursive: true, mode: 0o700 });
  const settings = Object.entries({ ...BASE_SETTINGS, startupMode: "none" })
    .map(([k, v]) => `${k} = ${JSON.stringify(v)}`)
    .join("\n");
  const parts = [`version = 4\n\n[settings]\n${settings}\n`];
  for (let i = 0; i < SERVERS; i++)
    parts.push(
      `\n[[servers]]\nid = "srv-${i}"\nname = "${serverName(i)}"\nhost = "h${i}.example.org"\nuser = "deploy"\n`,
    );
  parts.push(
    `\n[[servers]]\nid = "${SFTP_ID}"\nkind = "ssh"\nname = "Big folder"\nhost = "127.0.0.1"\n` +
      `port = ${sftp.port}\nuser = "${sftp.user}"\nauth = "password"\nterm = "xterm-256color"\n`,
  );
  for (let i = 0; i < WORKSPACES; i++)
    parts.push(
      `\n[[workspaces]]\nid = "ws-${i}"\nname = "${workspaceName(i)}"\nat = ${1.7e12 + i}.0\n`,
    );
  writeFileSync(join(dir, "servers.toml"), parts.join(""), { mode: 0o600 });
}

/** ~/.ssh/config of the private home, with hosts no saved server matches. */
function writeSshConfig(box) {
  const dir = join(box.env.HOME, ".ssh");
  mkdirSync(dir, { recursive: true, mode: 0o700 });
  const hosts = Array.from(
    { length: HOSTS },
    (_, i) =>
      `Host ${hostAlias(i)}\n  HostName c${i}.example.net\n  User ops\n`,
  );
  writeFileSync(join(dir, "config"), hosts.join(""), { mode: 0o600 });
}

/** The folder of files in the account's home, owned by the account. */
function writeServerFolder(account) {
  const dir = join(account.home, FOLDER);
  mkdirSync(dir);
  for (const name of fileNames) writeFileSync(join(dir, name), "");
  execFileSync("chown", ["-R", `${account.name}:`, dir]);
  return dir;
}

/** Nearest-rank percentile. */
const percentile = (xs, p) => {
  const sorted = [...xs].sort((a, b) => a - b);
  return sorted[
    Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)
  ];
};
const loadAverage = () =>
  readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");

// In the page (any of the program's windows): arms a timer that starts at
// `from` and stops at the first frame drawn once `ready` holds. `from` is
// 'now', 'keydown' or 'click' (the next such event), or the name of a call
// whose answer is awaited: the clock then starts as the answer reaches the
// page, before the page's own code sees it.
const ARM = `(ready, from) => {
  const box = { ms: null };
  window.__bigLists = box;
  const drawnWhen = () => new Promise((resolve) => {
    const look = () => {
      if (!ready()) return void requestAnimationFrame(look);
      // This frame draws it: a task queued from its callbacks runs once it is painted.
      setTimeout(() => resolve(performance.now()), 0);
    };
    requestAnimationFrame(look);
  });
  const start = (t0) => drawnWhen().then((t1) => (box.ms = t1 - t0));
  if (from === 'now') return void start(performance.now());
  if (from === 'keydown' || from === 'click')
    return void window.addEventListener(from, (e) => start(e.timeStamp), { capture: true, once: true });
  const bridge = Object.getPrototypeOf(window.webkit.messageHandlers.corvella);
  if (!bridge.__bigListsSend) {
    const send = bridge.postMessage;
    bridge.__bigListsSend = send;
    bridge.postMessage = function (message) {
      const answer = send.call(this, message);
      const wanted = window.__bigListsAnswer;
      if (wanted && JSON.parse(message).cmd === wanted.cmd) {
        window.__bigListsAnswer = null;
        answer.then(() => wanted.start(performance.now()), () => {});
      }
      return answer;
    };
  }
  window.__bigListsAnswer = { cmd: from, start };
}`;

async function measured(s) {
  return waitFor(
    "the frame drawn",
    async () => s.run(`return window.__bigLists?.ms ?? null;`),
    120000,
    20,
  );
}

/** Throws with `what` and the value seen unless `ok`. */
function check(ok, what, seen) {
  if (!ok) throw new Error(`${what}: ${JSON.stringify(seen)}`);
}

// The names of the rows drawn, top first.
const drawnNames = (css, attr) =>
  `return [...document.querySelectorAll('${css}')].map((r) => ${attr ? `r.dataset.${attr}` : "r.textContent"});`;

/** Whether `drawn` are the first rows of `all`, in order (a screenful at least). */
const firstOf = (drawn, all) =>
  drawn.length >= 5 && drawn.every((name, i) => name === all[i]);

/**
 * A key typed into the search field `field`, then erased, RUNS times: each
 * timed until every row of `rows` holds it in its `text` (textContent or
 * a data attribute), and `shown` looks at those rows; then a row without
 * it is awaited before the next key.
 */
async function typedInto(s, field, rows, text, shown = async () => {}) {
  const all = `[...document.querySelectorAll('${rows}')]`;
  // Focused from the page: the keys go where a click would have put them.
  await waitFor(`the field ${field}`, async () =>
    s.run(`return !!document.querySelector(arguments[0]);`, field),
  );
  await s.run(`document.querySelector(arguments[0]).focus();`, field);
  const ms = [];
  for (let i = 0; i < RUNS; i++) {
    const q = QUERIES[i % QUERIES.length];
    await s.run(
      `(${ARM})(() => { const rows = ${all}; return rows.length > 0 && rows.every((r) => r.${text}.includes('${q}')); }, 'keydown');`,
    );
    await waitFor(`${field} focused`, async () =>
      s.run(
        `return document.activeElement === document.querySelector(arguments[0]);`,
        field,
      ),
    );
    await s.type(q);
    ms.push(await measured(s));
    await shown(q);
    await s.keys(BACKSPACE);
    await waitFor("every row back", async () =>
      s.run(`return ${all}.some((r) => !r.${text}.includes('${q}'));`),
    ).catch(async (e) => {
      const seen = await s.run(
        `return { value: document.querySelector(arguments[0]).value, active: document.activeElement?.outerHTML?.slice(0, 200), rows: ${all}.slice(0, 3).map((r) => r.${text}) };`,
        field,
      );
      throw new Error(`${e.message}: ${JSON.stringify(seen)}`);
    });
  }
  return ms;
}

const box = new Sandbox("bench-big-lists");
const results = [];
try {
  // Made before the sandbox starts anything, so that its copy of the
  // password files holds the account.
  const account = makeAccount("biglists");
  box.afterDispose.push(account.remove);
  const folder = writeServerFolder(account);
  const sshd = new Sshd(box, { sharedAccount: false });
  await sshd.start();
  await startKeyring(box);
  writeStore(box, { port: sshd.port, user: account.name });
  writeSshConfig(box);
  // Under the program's schema name, which its lookups match.
  execFileSync(
    "secret-tool",
    [
      "store",
      "--label",
      "Corvella",
      "xdg:schema",
      "com.corvella.Credential",
      "service",
      "Corvella",
      "account",
      SFTP_ID,
    ],
    { env: box.env, input: account.password },
  );
  const driver = await Driver.start(box);
  const s = await driver.newSession(binary, ["--automation"]);
  await s.req("POST", "/timeouts", { script: 1800000 });
  await waitFor("the embedded page", async () =>
    (await s.url()).startsWith(OWN_ORIGIN),
  );
  await waitFor("the automation hooks", async () =>
    s.run(`return !!window.__corvellaTest;`),
  );
  await s.run(`window.__corvellaTest.state().setLocale('en');`);
  await waitFor("the saved lists", async () =>
    s.run(
      `const st = window.__corvellaTest.state(); return st.servers.length === ${SERVERS + 1} && st.workspaces.length === ${WORKSPACES};`,
    ),
  );

  // The palette, opened over the workspaces.
  const palette = [];
  for (let i = 0; i < RUNS; i++) {
    await s.run(
      `(${ARM})(() => !!document.querySelector('.palette-list .palette-row'), 'now');
       window.__corvellaTest.state().togglePalette(true);`,
    );
    palette.push(await measured(s));
    await s.run(`window.__corvellaTest.state().togglePalette(false);`);
    await waitFor("the palette closed", async () =>
      s.run(`return !document.querySelector('.palette');`),
    );
  }
  results.push({ name: "palette over 10,000 workspaces", ms: palette });

  // A key in the sidebar's search over the servers; the rows shown all
  // match the typed digit, then all come back when it is erased.
  const search = await typedInto(
    s,
    ".side-search input",
    `[data-server-row]:not([data-server-row="${SFTP_ID}"])`,
    "textContent",
  );
  results.push({ name: "search typed over 5,000 servers", ms: search });

  // The editor of a new server lists ~/.ssh/config; its picker opens over
  // the hosts at a click, and closes at the next.
  const picker = [];
  await s.run(`window.__corvellaTest.state().openEditor(null);`);
  const pickerButton = ".server-modal .cfg-picker > button";
  await waitFor("the picker's button with every host", async () =>
    s.run(
      `return document.querySelector(arguments[0])?.textContent === 'Import from ~/.ssh/config (${HOSTS})';`,
      pickerButton,
    ),
  );
  const hostRows = Array.from({ length: HOSTS }, (_, i) => hostRow(i));
  for (let i = 0; i < RUNS; i++) {
    // Clicked from the page: the editor's dialog may still be sliding in.
    await s.run(
      `(${ARM})(() => document.querySelectorAll('.cfg-list .cfg-host').length > 0, 'click');
       document.querySelector(arguments[0]).click();`,
      pickerButton,
    );
    picker.push(await measured(s));
    const drawn = await s.run(drawnNames(".cfg-list .cfg-host"));
    check(
      firstOf(
        drawn.map((t) => t.replace(/\s+/g, " ").trim()),
        hostRows,
      ),
      "the picker's first hosts",
      drawn.slice(0, 5),
    );
    await s.run(`document.querySelector(arguments[0]).click();`, pickerButton);
    await waitFor("the picker closed", async () =>
      s.run(`return !document.querySelector('.cfg-list');`),
    );
  }
  await s.run(`window.__corvellaTest.state().closeEditor();`);
  results.push({ name: "picker opened over 5,000 hosts", ms: picker });

  // The SFTP window, a handle of the session of its own: the folder
  // entered from the home by a double-click and left by Up, then a key in
  // its filter.
  await s.test("automate_windows", { on: true });
  const main = (await s.req("GET", "/window")).value;
  await s.run(
    `const st = window.__corvellaTest.state(); st.openSftp(st.servers.find((x) => x.id === arguments[0]));`,
    SFTP_ID,
  );
  const sftpWindow = (await handlesWhen(s, 2)).find((h) => h !== main);
  await s.req("POST", "/window", { handle: sftpWindow });
  await answerCard(s, /Fingerprint:/);
  const pathShown = (path) =>
    `document.querySelector('[data-pane="remote"] [data-path-label]')?.textContent === '${path}'`;
  const remoteRows = `[data-pane="remote"] .sftp-row`;
  const folderRow = rowOf("remote", FOLDER);
  await waitFor("the remote home listed", async () =>
    s.run(
      `return ${pathShown(account.home)} && !!document.querySelector('${folderRow}');`,
    ),
  );
  const shown = [];
  for (let i = 0; i < RUNS; i++) {
    await s.run(
      `(${ARM})(() => ${pathShown(folder)} && document.querySelectorAll('${remoteRows}').length > 0, 'sftp_list');
       document.querySelector('${folderRow}').dispatchEvent(new MouseEvent('dblclick', { bubbles: true, cancelable: true, detail: 2 }));`,
    );
    shown.push(await measured(s));
    const drawn = await s.run(drawnNames(remoteRows, "name"));
    check(
      firstOf(drawn, fileNames),
      "the folder's first rows",
      drawn.slice(0, 5),
    );
    const status = await s.run(
      `return document.querySelector('[data-status]')?.textContent;`,
    );
    check(status === `${FILES} items`, "the folder's count", status);
    if (i === RUNS - 1) break;
    await s.run(
      `document.querySelector('[data-pane="remote"] .sftp-tools .btn').click();`,
    );
    await waitFor("the home listed again", async () =>
      s.run(
        `return ${pathShown(account.home)} && !!document.querySelector('${folderRow}');`,
      ),
    );
  }
  results.push({ name: "SFTP folder of 10,000 shown", ms: shown });

  const filter = await typedInto(
    s,
    `[data-pane="remote"] .sftp-filter input`,
    remoteRows,
    "dataset.name",
    async (q) => {
      const drawn = await s.run(drawnNames(remoteRows, "name"));
      check(
        firstOf(
          drawn,
          fileNames.filter((n) => n.includes(q)),
        ),
        `the first rows with ${q}`,
        drawn.slice(0, 5),
      );
    },
  );
  results.push({ name: "SFTP filter typed over 10,000", ms: filter });
  await s.req("POST", "/window", { handle: main });

  // The peers: a plain list of the same rows, in the same page.
  const peers = await s.call(
    `async (runs, servers, workspaces, hostRows, files, queries) => {
      const { mountPlainList } = await window.__corvellaTest.plainList();
      const names = Array.from({ length: workspaces }, (_, i) => 'Project ' + i);
      const hosts = Array.from({ length: servers }, (_, i) => 'Host ' + i + ' deploy@h' + i + '.example.org:22');
      const shownEach = async (rows) => {
        const ms = [];
        for (let i = 0; i < runs; i++) {
          const list = mountPlainList();
          ms.push(await list.show(rows, ''));
          list.unmount();
        }
        return ms;
      };
      const typedEach = async (rows) => {
        const ms = [];
        const list = mountPlainList();
        await list.show(rows, '');
        for (let i = 0; i < runs; i++) {
          ms.push(await list.show(rows, queries[i % queries.length]));
          await list.show(rows, '');
        }
        list.unmount();
        return ms;
      };
      return {
        palette: await shownEach(names),
        search: await typedEach(hosts),
        picker: await shownEach(hostRows),
        folder: await shownEach(files),
        filter: await typedEach(files),
      };
    }`,
    RUNS,
    SERVERS,
    WORKSPACES,
    hostRows,
    fileNames,
    QUERIES,
  );
  if (!peers.ok) throw new Error(`the plain list: ${peers.e}`);
  const order = ["palette", "search", "picker", "folder", "filter"];
  order.forEach((k, i) => (results[i].peer = peers.v[k]));
  await s.close();
} finally {
  await box.dispose();
}

const fmt = (ms) => `${ms.toFixed(1).padStart(7)} ms`;
console.log(
  `big lists, ${RUNS} runs each, from the data's arrival to the frame drawn; load average ${loadAverage()}`,
);
let met = true;
for (const r of results) {
  const p50 = percentile(r.ms, 50);
  const p99 = percentile(r.ms, 99);
  const ok = p50 <= AIM_P50 && p99 <= AIM_P99;
  met &&= ok;
  console.log(
    `  ${r.name.padEnd(34)} p50 ${fmt(p50)}  p99 ${fmt(p99)}  (aim ${AIM_P50}/${AIM_P99} ms: ${ok ? "met" : "missed"})`,
  );
  console.log(
    `  ${"  plain React list, same rows".padEnd(34)} p50 ${fmt(percentile(r.peer, 50))}  p99 ${fmt(percentile(r.peer, 99))}`,
  );
}
process.exitCode = met ? 0 : 1;
