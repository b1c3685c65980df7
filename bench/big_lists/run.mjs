// Long lists in the real page (run by hand):
//   node bench/big_lists/run.mjs <corvella-desktop> [runs]   (under xvfb-run without a display)
// The program starts under WebDriver with a private home whose store holds
// 5,000 saved servers and 10,000 saved workspaces. Each case is timed in
// the page from the data's arrival (the palette asked open, a key pressed
// in the search field) to the first frame drawn that shows the answer, p50
// and p99 of 20 runs, beside a plain React list that draws every row of
// the same data in the same web view:
//   palette     the command palette opened over 10,000 workspaces; peer: the
//               10,000 names drawn in a plain list
//   search      a key typed into the server sidebar's search over 5,000
//               servers, then erased; peer: the same text set as the filter
//               of a plain list of the 5,000 names
// Aims: at most 100 ms p50 and 250 ms p99 for the page's own lists.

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

const [binary, runsArg] = process.argv.slice(2);
if (!binary) {
  console.error(
    "usage: node bench/big_lists/run.mjs <corvella-desktop> [runs]",
  );
  process.exit(2);
}
requireDesktopE2e();
const RUNS = Number(runsArg ?? 20);
const SERVERS = 5000;
const WORKSPACES = 10000;
const AIM_P50 = 100;
const AIM_P99 = 250;
const BACKSPACE = "\uE003";

// Digits typed into the search; not 2, which every row shows in its port.
const QUERIES = ["1", "3", "4", "5", "6", "7", "8", "9"];
const serverName = (i) => `Host ${i}`;
const workspaceName = (i) => `Project ${i}`;

/** The store: settings as the end-to-end tests start with, then the servers and workspaces. */
function writeStore(box) {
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
  for (let i = 0; i < WORKSPACES; i++)
    parts.push(
      `\n[[workspaces]]\nid = "ws-${i}"\nname = "${workspaceName(i)}"\nat = ${1.7e12 + i}.0\n`,
    );
  writeFileSync(join(dir, "servers.toml"), parts.join(""), { mode: 0o600 });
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

// In the page: arms a timer that starts at the next key pressed (or at
// once) and stops at the first frame drawn once `ready` holds.
const ARM = `(ready, atOnce) => {
  const box = { ms: null };
  window.__bigLists = box;
  const start = (t0) =>
    window.__corvellaTest.plainList().then((m) => m.drawnWhen(ready)).then((t1) => (box.ms = t1 - t0));
  if (atOnce) start(performance.now());
  else window.addEventListener('keydown', (e) => start(e.timeStamp), { capture: true, once: true });
}`;

async function measured(s) {
  return waitFor(
    "the frame drawn",
    async () => s.run(`return window.__bigLists?.ms ?? null;`),
    120000,
    20,
  );
}

const box = new Sandbox("bench-big-lists");
const results = [];
try {
  writeStore(box);
  const driver = await Driver.start(box);
  const s = await driver.newSession(binary, ["--automation"]);
  await s.req("POST", "/timeouts", { script: 1800000 });
  await waitFor("the embedded page", async () =>
    (await s.url()).startsWith(OWN_ORIGIN),
  );
  await waitFor("the automation hooks", async () =>
    s.run(`return !!window.__corvellaTest;`),
  );
  await waitFor("the saved lists", async () =>
    s.run(
      `const st = window.__corvellaTest.state(); return st.servers.length === ${SERVERS} && st.workspaces.length === ${WORKSPACES};`,
    ),
  );

  // The palette, opened over the workspaces.
  const palette = [];
  for (let i = 0; i < RUNS; i++) {
    await s.run(
      `(${ARM})(() => !!document.querySelector('.palette-list .palette-row'), true);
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
  const search = [];
  const field = ".side-search input";
  await waitFor("the sidebar search", async () =>
    s.run(`return !!document.querySelector(arguments[0]);`, field),
  );
  // Focused from the page: the keys go where a click would have put them.
  await s.run(`document.querySelector(arguments[0]).focus();`, field);
  const allMatch = (q) =>
    `() => { const rows = [...document.querySelectorAll('[data-server-row]')]; return rows.length > 0 && rows.every((r) => r.textContent.includes('${q}')); }`;
  const someOther = (q) =>
    `() => [...document.querySelectorAll('[data-server-row]')].some((r) => !r.textContent.includes('${q}'))`;
  for (let i = 0; i < RUNS; i++) {
    const q = QUERIES[i % QUERIES.length];
    await s.run(`(${ARM})(${allMatch(q)}, false);`);
    await waitFor("the search field focused", async () =>
      s.run(
        `return document.activeElement === document.querySelector(arguments[0]);`,
        field,
      ),
    );
    await s.type(q);
    search.push(await measured(s));
    await s.keys(BACKSPACE);
    await waitFor("every server back", async () =>
      s.run(`return (${someOther(q)})();`),
    ).catch(async (e) => {
      const seen = await s.run(
        `return { value: document.querySelector(arguments[0]).value, active: document.activeElement?.outerHTML?.slice(0, 200), rows: [...document.querySelectorAll('[data-server-row]')].slice(0, 3).map((r) => r.textContent) };`,
        field,
      );
      throw new Error(`${e.message}: ${JSON.stringify(seen)}`);
    });
  }
  results.push({ name: "search typed over 5,000 servers", ms: search });

  // The peers: a plain list of the same rows, in the same page.
  const peers = await s.call(
    `async (runs, servers, workspaces, queries) => {
      const { mountPlainList } = await window.__corvellaTest.plainList();
      const names = Array.from({ length: workspaces }, (_, i) => 'Project ' + i);
      const hosts = Array.from({ length: servers }, (_, i) => 'Host ' + i + ' deploy@h' + i + '.example.org:22');
      const shown = [], typed = [];
      for (let i = 0; i < runs; i++) {
        const list = mountPlainList();
        shown.push(await list.show(names, ''));
        list.unmount();
      }
      const list = mountPlainList();
      await list.show(hosts, '');
      for (let i = 0; i < runs; i++) {
        typed.push(await list.show(hosts, queries[i % queries.length]));
        await list.show(hosts, '');
      }
      list.unmount();
      return { shown, typed };
    }`,
    RUNS,
    SERVERS,
    WORKSPACES,
    QUERIES,
  );
  if (!peers.ok) throw new Error(`the plain list: ${peers.e}`);
  results[0].peer = peers.v.shown;
  results[1].peer = peers.v.typed;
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
