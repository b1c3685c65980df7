// End-to-end tests of helper tabs in the real program: an agent's
// `corvella spawn --task …` opens its helper in the background under its
// lead (a toast, the lead's new-helper count, the helper row) with the task
// reaching the stand-in agent as one argument and running nothing; the
// chief's `corvella link A B` ties two tabs and both agents are briefed.
// The stand-in agents are `claude` and `codex` on the panes' PATH.

import {
  existsSync,
  mkdirSync,
  readFileSync,
  symlinkSync,
  writeFileSync,
} from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { completeLines, waitFor } from "./webdriver.mjs";
import { send } from "./layout_tests.mjs";
import { toastShown } from "./settings_tests.mjs";
import { screen, tabsOf, waitPrompt } from "./tab_tests.mjs";
import { pointerDrag } from "./sftp_tests.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const assert = (cond, what) => {
  if (!cond) throw new Error(what);
};

/** Coordination on without approval cards, and the panes' start folder a coordination project. */
function writeStore(box) {
  const dir = join(box.env.XDG_CONFIG_HOME, "corvella");
  mkdirSync(dir, { recursive: true, mode: 0o700 });
  writeFileSync(
    join(dir, "servers.toml"),
    [
      "version = 4",
      "",
      "[settings]",
      "defaultsVersion = 1",
      "closeToTray = false",
      "confirmQuit = false",
      "useDaemon = false",
      'startupMode = "none"',
      "coordEnabled = true",
      "coordApprove = false",
      "",
      "[[projects]]",
      // A pane's shell starts in the home the password database names: the sandbox's own.
      `path = ${JSON.stringify(box.env.HOME)}`,
      "coord = true",
      "",
    ].join("\n"),
    { mode: 0o600 },
  );
}

/** The stand-in agent under both names on the panes' PATH; answers its log file. */
function installAgents(box) {
  const bin = join(box.root, "bin");
  mkdirSync(bin);
  for (const name of ["claude", "codex"])
    symlinkSync(
      join(here, "fakes", "helper_tabs", "agent.mjs"),
      join(bin, name),
    );
  box.env.PATH = `${bin}:${box.env.PATH}`;
  box.env.FAKE_AGENT_LOG = join(box.root, "agents.jsonl");
  return box.env.FAKE_AGENT_LOG;
}

const state = (s, expr) =>
  s.run(`const st = window.__corvellaTest.state(); return ${expr};`);
const panes = async (s) =>
  ((await tabsOf(s)) ?? []).flatMap((t) =>
    t.panes.map((p) => ({ ...p, tabId: t.id })),
  );

const waitScreen = (s, paneId, test, what) =>
  waitFor(what, async () => {
    const lines = (await screen(s, paneId)) ?? [];
    return test(lines.join("\n")) ? lines : null;
  });

/** Opens a local tab titled `title` and waits for its shell; answers its pane. */
async function openTitled(s, title) {
  const before = (await panes(s)).map((p) => p.id);
  const tabId = await s.run(
    `return window.__corvellaTest.state().openLocalTab(arguments[0]);`,
    title,
  );
  const pane = await waitFor(
    `the shell of ${title}`,
    async () =>
      (await panes(s)).find(
        (p) =>
          !before.includes(p.id) && p.status === "connected" && p.sessionId,
      ) ?? null,
  );
  await waitPrompt(s, pane.id);
  await s.run(
    `window.__corvellaTest.state().renameTab(arguments[0], arguments[1]); return true;`,
    tabId,
    title,
  );
  return { ...pane, tabId };
}

/**
 * Runs the `corvella` tool in the pane's shell, with its arguments from a
 * numbered file so that the typed line stays short; answers its exit code
 * and output.
 */
function toolRunner(s, box, tool, pane) {
  const out = join(box.root, "runs");
  mkdirSync(out, { recursive: true });
  writeFileSync(
    join(out, "r"),
    `#!/bin/sh\ncd '${out}' || exit 1\neval "${tool} $(cat "$1.args")" > "$1.out" 2> "$1.err" < /dev/null\necho "run-$(($1*1000))-exit-$?"\n`,
    { mode: 0o755 },
  );
  let runs = 0;
  return async (args) => {
    const n = ++runs;
    writeFileSync(
      join(out, `${n}.args`),
      args.map((a) => `'${a.replaceAll("'", `'\\''`)}'`).join(" "),
    );
    await send(s, pane.sessionId, `${join(out, "r")} ${n}\n`);
    const marker = new RegExp(`run-${n * 1000}-exit-(\\d+)`);
    // A spawn answers once its helper's agent is ready, which a loaded
    // machine takes its time over.
    const lines = await waitFor(
      `corvella ${args.join(" ")}`,
      async () => {
        const text = ((await screen(s, pane.id)) ?? []).join("\n");
        return marker.test(text) ? text.split("\n") : null;
      },
      300000,
      250,
    ).catch(async (err) => {
      const seen = await s.run(
        `const t = window.__corvellaTest; return { toasts: t.toasts(), tabs: t.state().tabs.map((x) => x.title) };`,
      );
      throw new Error(`${err.message}; the window: ${JSON.stringify(seen)}`);
    });
    const code = Number(marker.exec(lines.join("\n"))[1]);
    const text = readFileSync(join(out, `${n}.out`), "utf8");
    try {
      return { code, reply: JSON.parse(text) };
    } catch {
      throw new Error(
        `corvella ${args.join(" ")}: exit ${code}, ${text} ${readFileSync(join(out, `${n}.err`), "utf8")}`,
      );
    }
  };
}

export function helperTabsTests({ test, startProgram, binary, buildDir }) {
  test("an agent opens a helper in the background under its lead, and the chief ties two tabs", async (box) => {
    writeStore(box);
    const log = installAgents(box);
    const s = await startProgram(box);
    await s.call(`() => window.__corvellaTest.state().setLocale('en')`);
    const lead = await openTitled(s, "lead");
    const other = await openTitled(s, "other");
    await send(s, other.sessionId, "codex\n");
    await waitScreen(
      s,
      other.id,
      (t) => t.includes("fake codex ready"),
      "the stand-in codex",
    );
    await waitFor("both panes taking part in coordination", async () =>
      state(
        s,
        `st.tabs.flatMap((t) => [t.layout]).every((l) => l.type !== 'pane' || l.pane.coordActive === true)`,
      ),
    );
    const run = toolRunner(s, box, resolve(dirname(binary), "corvella"), lead);

    // The task holds what a shell would run if it were not quoted.
    const task = `check it's "done" $(touch ran-dollar) \`touch ran-tick\`; touch ran-semi`;
    const spawned = await run([
      "--json",
      "spawn",
      "--agent",
      "claude",
      "--name",
      "helper-one",
      "--task",
      task,
    ]);
    assert(
      spawned.code === 0 && spawned.reply.ok && spawned.reply.ready === true,
      `spawn: ${JSON.stringify(spawned)}`,
    );
    await toastShown(s, "Helper 'helper-one' opened under 'lead'");
    const helper = (await panes(s)).find(
      (p) => p.sessionId === spawned.reply.sessionId,
    );
    assert(
      helper,
      `no pane has the spawned session ${spawned.reply.sessionId}`,
    );
    const helperTab = await state(
      s,
      `st.tabs.find((t) => t.id === ${JSON.stringify(helper.tabId)})`,
    );
    assert(
      helperTab.coord?.leadPaneId === lead.id,
      `the helper's lead: ${JSON.stringify(helperTab.coord)}`,
    );
    assert(
      (await state(s, "st.activeTabId")) === other.tabId,
      "the helper tab took the focus",
    );
    const started = completeLines(log).map((l) => JSON.parse(l));
    assert(
      started.some(
        (a) =>
          a.agent === "claude" && a.args.length === 1 && a.args[0] === task,
      ),
      `the agent's arguments: ${JSON.stringify(started)}`,
    );
    for (const name of ["ran-dollar", "ran-tick", "ran-semi"])
      assert(!existsSync(join(box.env.HOME, name)), `the task ran ${name}`);

    // The lead counts its new helper; a click shows the lead and its helper row.
    const badge = await waitFor("the new-helper count on the lead", () =>
      s.run(
        `return document.querySelector('.tab-bar [data-tab-id="' + arguments[0] + '"] .tab-new-helper')?.textContent ?? null;`,
        lead.tabId,
      ),
    );
    assert(badge === "Helper +1", `the count reads ${badge}`);
    await s.run(
      `document.querySelector('.tab-bar [data-tab-id="' + arguments[0] + '"] .tab-new-helper').click(); return true;`,
      lead.tabId,
    );
    await waitFor("the helper in the row under the strip", () =>
      s.run(
        `return !!document.querySelector('.helper-row [data-tab-id="' + arguments[0] + '"]');`,
        helper.tabId,
      ),
    );
    await waitScreen(
      s,
      helper.id,
      (t) => t.includes(`answer to: ${task}`),
      "the helper answering its task",
    );
    writeFileSync(join(buildDir, "e2e-helper-row.png"), await s.screenshot());
    console.log(`  screenshot: ${join(buildDir, "e2e-helper-row.png")}`);
    await waitFor(
      "the count cleared once the lead has been looked at",
      async () => s.run(`return !document.querySelector('.tab-new-helper');`),
    );

    // Drags with the pointer: a helper dropped on its lead stays in its
    // row, a top tab dropped on the left half of another goes before it.
    const tabOrder = () => state(s, "st.tabs.map((t) => t.id).join(',')");
    const pointOf = (css, share) =>
      s.run(
        `const r = document.querySelector(arguments[0])?.getBoundingClientRect();
         return r ? { x: Math.round(r.left + r.width * arguments[1]), y: Math.round(r.top + r.height / 2) } : null;`,
        css,
        share,
      );
    const leadInStrip = `.tab-bar [data-tab-id="${lead.tabId}"]`;
    const helperInRow = `.helper-row [data-tab-id="${helper.tabId}"]`;
    const before = await tabOrder();
    await pointerDrag(s, await pointOf(helperInRow, 0.5), await pointOf(leadInStrip, 0.5));
    // The drag is over once the pressed tab no longer shows as dragged.
    await waitFor("the helper's drag over", () =>
      s.run(`return !document.querySelector('.tab.dragging');`),
    );
    assert((await tabOrder()) === before, `a helper dropped on its lead moved: ${before} -> ${await tabOrder()}`);
    assert(
      await s.run(`return !!document.querySelector(arguments[0]);`, helperInRow),
      "the helper left its lead's row",
    );
    await pointerDrag(
      s,
      await pointOf(`.tab-bar [data-tab-id="${other.tabId}"]`, 0.5),
      await pointOf(leadInStrip, 0.25),
    );
    await waitFor("\"other\" dragged before \"lead\" in the strip", () =>
      s.run(
        `const ids = [...document.querySelectorAll('.tab-bar [data-tab-id]')].map((e) => e.dataset.tabId);
         return ids.indexOf(arguments[0]) >= 0 && ids.indexOf(arguments[0]) < ids.indexOf(arguments[1]);`,
        other.tabId,
        lead.tabId,
      ),
    );
    assert(
      (await tabOrder()).split(",").indexOf(other.tabId) < (await tabOrder()).split(",").indexOf(lead.tabId),
      `the tabs' order after the drag: ${await tabOrder()}`,
    );

    // The chief ties "other" to the helper: both agents are told whom they work with.
    const chief = await s.invoke("coord_set_chief", {
      sessionId: lead.sessionId,
    });
    assert(chief.ok, `coord_set_chief: ${JSON.stringify(chief)}`);
    // The helper's tab may have taken its agent's folder name meanwhile.
    const named = await state(s, `st.tabs.find((t) => t.id === ${JSON.stringify(helper.tabId)}).title`);
    const linked = await run([
      "--json",
      "link",
      helper.sessionId.slice(0, 8),
      other.sessionId.slice(0, 8),
    ]);
    assert(
      linked.reply.ok &&
        linked.reply.message ===
          `"other" now helps "${named}" — both were told`,
      `link: ${JSON.stringify(linked)}`,
    );
    await toastShown(
      s,
      `'${named}' ↔ 'other' connected — just tell the lead in plain language now`,
    );
    await waitScreen(
      s,
      helper.id,
      (t) =>
        t.includes(
          "[Corvella link] You are now connected with the 'other' tab",
        ),
      "the lead briefed",
    );
    await waitScreen(
      s,
      other.id,
      (t) =>
        t.includes(
          `[Corvella link] You are now a helper for the '${named}' tab`,
        ),
      "the helper briefed",
    );
    const otherTab = await state(
      s,
      `st.tabs.find((t) => t.id === ${JSON.stringify(other.tabId)})`,
    );
    assert(
      otherTab.link?.leadPaneId === helper.id,
      `the tie: ${JSON.stringify(otherTab.link)}`,
    );
    // A tie to a helper gathers under that helper's lead: both show in its
    // row, in tab order ("other" was opened first).
    await s.run(
      `window.__corvellaTest.state().setActive(arguments[0]); return true;`,
      lead.tabId,
    );
    await waitFor("both helpers in the lead's row", () =>
      s.run(
        `return [...document.querySelectorAll('.helper-row [data-tab-id]')].map((e) => e.dataset.tabId).join(',') === arguments[0];`,
        `${other.tabId},${helper.tabId}`,
      ),
    );
    const tied = join(buildDir, "e2e-helper-row-tied.png");
    writeFileSync(tied, await s.screenshot());
    console.log(`  screenshot: ${tied}`);
  });
}
