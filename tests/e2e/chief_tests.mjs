// End to end with the real program: the chief. In a private home with a
// stand-in `claude` on the PATH, Ctrl+Shift+Space opens the setup dialog;
// the chief set up on this PC starts in ~/.corvella/chief beside its
// CLAUDE.md and gets its first brief; a request typed into the command seat
// reaches it; its `corvella ask` to another tab marks that tab (band, ◆,
// card), and the mark of a prompt clears a while after the tab is done; the window answers the
// chief's projects, open-project and app requests; the key folds and
// unfolds the board; the chief's tab never shows among the tabs, nor among
// the queue's lines, and a shared task waits for a busy worker rather than
// going to the chief at rest.

import { mkdirSync, readFileSync, existsSync, symlinkSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { KEY, completeLines, waitFor } from './webdriver.mjs';
import { startEnglish } from './settings_tests.mjs';
import { screen } from './tab_tests.mjs';
import { addTasks, openPanel, queueNow } from './queue_tests.mjs';

const here = dirname(fileURLToPath(import.meta.url));

const assert = (cond, what) => {
  if (!cond) throw new Error(what);
};

/** Coordination on, and the private home a coordination project, so every pane there takes part. */
function writeStore(box) {
  const dir = join(box.env.XDG_CONFIG_HOME, 'corvella');
  mkdirSync(dir, { recursive: true, mode: 0o700 });
  writeFileSync(
    join(dir, 'servers.toml'),
    [
      'version = 4',
      '',
      '[settings]',
      'defaultsVersion = 1',
      'closeToTray = false',
      'confirmQuit = false',
      'useDaemon = false',
      'contextMenuOffered = true',
      'coordEnabled = true',
      'coordApprove = true',
      '',
      '[[projects]]',
      `path = ${JSON.stringify(box.env.HOME)}`,
      'coord = true',
      '',
    ].join('\n'),
    { mode: 0o600 },
  );
}

const view = (s) =>
  s.run(`const st = window.__corvellaTest.state();
    const walk = (l) => l.type === 'pane' ? [l.pane] : [...walk(l.a), ...walk(l.b)];
    return { active: st.activeTabId, tabs: st.tabs.map((t) => ({ id: t.id, title: t.title, chief: !!t.chief,
      panes: walk(t.layout).map((p) => ({ id: p.id, status: p.status, sessionId: p.sessionId ?? null,
        agentState: p.agentState ?? null, agentProc: p.agentProc ?? null, agentLive: p.agentLive === true })) })) };`);

/** `expr` evaluated in the page with the chief's module as `c` and its state as `st`. */
async function chief(s, expr) {
  const r = await s.call(
    `async () => { const c = await window.__corvellaTest.chief(); const st = c.chiefStore.getState(); return ${expr}; }`,
  );
  assert(r.ok, `chief hook: ${JSON.stringify(r)}`);
  return r.v;
}

const typeInto = async (s, sessionId, text) => {
  const r = await s.invoke('ssh_send', { sessionId, b64: Buffer.from(text).toString('base64') });
  assert(r.ok, `ssh_send: ${JSON.stringify(r)}`);
};

async function waitScreen(s, paneId, test, what) {
  try {
    return await waitFor(what, async () => {
      const lines = await screen(s, paneId);
      return lines && test(lines.join('\n')) ? lines : null;
    });
  } catch (err) {
    throw new Error(`${err.message}\n  screen:\n${((await screen(s, paneId)) ?? []).join('\n')}`);
  }
}

const has = (s, css) => s.run(`return !!document.querySelector(arguments[0]);`, css);
const shown = (s, css) =>
  s.run(
    `const el = document.querySelector(arguments[0]); return !!el && el.getClientRects().length > 0;`,
    css,
  );

/** Types a request into the command seat and sends it with Enter. */
async function askChief(s, text) {
  await s.click('.chief-input');
  await s.run(`document.querySelector('.chief-input').focus(); return true;`);
  await s.type(`${text}\n`);
  await waitFor('the ask box emptied', async () =>
    s.run(`return document.querySelector('.chief-input')?.value === '';`),
  );
}

export function chiefTests({ test, startProgram, binary, buildDir }) {
  test('chief: set up on this PC it starts beside its guide, takes requests from the bar and marks the tabs it hands work to', async (box) => {
    box.usePrivateHome();
    const home = box.env.HOME;
    const bin = join(box.root, 'bin');
    mkdirSync(bin);
    symlinkSync(join(here, 'fakes', 'chief', 'fake_chief.mjs'), join(bin, 'claude'));
    // The tool the chief runs, from this build.
    box.env.PATH = `${bin}:${dirname(binary)}:${box.env.PATH}`;
    writeStore(box);
    const s = await startEnglish(box, startProgram);

    // Tab B runs the coordination suite's fake agent under a Claude script
    // name, as npm installs the real one, so the process watch sees an agent
    // there for as long as it runs. Its status marks alone would keep it an
    // agent only for a while after each one, which a loaded machine can
    // outlast between the chief's requests.
    const agentScript = join(box.root, 'claude.mjs');
    symlinkSync(join(here, '..', 'coord', 'fake_agent.mjs'), agentScript);
    await s.run(`window.__corvellaTest.state().openLocalTab(); return true;`);
    const b = await waitFor('a connected shell', async () => {
      const p = (await view(s)).tabs[0]?.panes[0];
      return p?.status === 'connected' && p.sessionId ? p : null;
    });
    const bTab = (await view(s)).tabs[0].id;
    await typeInto(s, b.sessionId, `node ${agentScript} conv-chief-${process.pid}\n`);
    await waitScreen(s, b.id, (t) => t.includes('fake agent ready'), 'the fake agent in B');
    await waitFor('the agent in B seen by the process watch', async () => {
      const p = (await view(s)).tabs[0]?.panes[0];
      return p?.agentProc === 'claude' && p.agentLive;
    });

    // The chief is off (its configuration read at start): the key opens its
    // setup, on this PC with no server saved.
    await waitFor('the chief configuration read', () => chief(s, 'st.config !== null'));
    await s.keys([KEY.ctrl, KEY.shift, ' ']);
    await waitFor('the setup dialog', () => has(s, '.chief-setup'));
    const setup = await s.run(`const d = document.querySelector('.chief-setup');
      return { server: d.querySelector('[data-place="server"]').disabled,
        local: d.querySelector('[data-place="local"]').classList.contains('on'),
        recommended: !!d.querySelector('[data-place="local"] .chief-rec') };`);
    assert(setup.server && setup.local && setup.recommended, `setup: ${JSON.stringify(setup)}`);
    // A fresh chief asks before it acts; this run lets it act without cards.
    assert(
      !(await s.run(`return document.querySelector('.chief-trust input').checked;`)),
      'trust ticked at first',
    );
    await s.click('.chief-trust input');
    await s.click('.chief-setup-go');

    const chiefPane = await waitFor('the chief connected', async () => {
      const tab = (await view(s)).tabs.find((t) => t.chief);
      return tab?.panes[0]?.sessionId && tab.panes[0].status === 'connected' ? tab.panes[0] : null;
    });
    const started = await waitFor('the chief agent started', async () => {
      const file = join(home, 'chief-start.json');
      return existsSync(file) ? JSON.parse(readFileSync(file, 'utf8')) : null;
    });
    const folder = join(home, '.corvella', 'chief');
    assert(
      started.cwd === folder && started.guide && started.argv.length === 0,
      `the chief started as ${JSON.stringify(started)}`,
    );
    assert(
      readFileSync(join(folder, 'CLAUDE.md'), 'utf8').startsWith(
        '# You are the chief (총괄) of this Corvella workspace',
      ),
      'CLAUDE.md holds the guide',
    );
    const prompts = () =>
      completeLines(join(home, 'chief-prompts.jsonl'))
        .filter(Boolean)
        .map((l) => JSON.parse(l));
    const brief = await waitFor('the first brief', async () => prompts()[0]);
    assert(
      brief.startsWith(
        'You are the chief (총괄) of this Corvella workspace — your role is in CLAUDE.md in this folder.',
      ),
      `first brief: ${brief}`,
    );

    // The chief's tab is never among the tabs: not in the strip, not active.
    const strip = await s.run(
      `return [...document.querySelectorAll('.tab-bar .tab')].map((t) => t.dataset.tabId);`,
    );
    const v = await view(s);
    const chiefTab = v.tabs.find((t) => t.chief).id;
    assert(!strip.includes(chiefTab) && v.active !== chiefTab, `strip ${strip}, active ${v.active}`);
    await waitFor('the board unfolded', () => shown(s, '.chief-board'));
    // The chief's own terminal shows inside the board.
    await waitFor('the chief terminal in the board', () =>
      has(s, `.chief-board [data-pane-id="${chiefPane.id}"]`),
    );

    // A request from the bar: the chief hands a task to B with corvella ask.
    // The ask's mark is kept while its band and card are looked at.
    await chief(s, `(c.chiefTiming.doneKeepMs = 600000, true)`);
    const short = b.sessionId.slice(0, 8);
    await askChief(s, `run: corvella ask ${short} what is 6 times 7`);
    // A wait on the chief's work that fails names the card, the prompts and both screens.
    const explain = async (err) => {
      const lines = ((await screen(s, chiefPane.id)) ?? []).filter((l) => l.trim());
      const bLines = ((await screen(s, b.id)) ?? []).filter((l) => l.trim());
      const card = await s.run(
        `return document.querySelector('.coord-approve-card')?.textContent?.slice(0, 60) ?? null;`,
      );
      const assigned = await chief(s, 'JSON.stringify(st.assigned)');
      throw new Error(
        `${err.message}; card ${card}; assigned ${assigned}; prompts ${JSON.stringify(prompts())}; chief screen:\n${lines.join('\n')}\nB:\n${bLines.join('\n')}`,
      );
    };
    await waitFor('B marked by the chief', async () =>
      chief(s, `!!st.assigned[${JSON.stringify(b.sessionId)}]`),
    ).catch(explain);
    await waitFor('the band, ◆ and card of B', async () =>
      s.run(
        `return !!document.querySelector('.chief-float') &&
          !!document.querySelector('.tab[data-tab-id="${bTab}"] .chief-tab-tag') &&
          !!document.querySelector('.chief-card[data-tab-id="${bTab}"]');`,
      ),
    );
    const band = await s.run(`return document.querySelector('.chief-float').textContent;`);
    assert(band.includes('From the chief: what is 6 times 7') || band.includes('Done'), `band: ${band}`);
    const png = await s.screenshot();
    writeFileSync(join(buildDir, 'e2e-chief-bar-board.png'), png);
    console.log(`  screenshot: ${join(buildDir, 'e2e-chief-bar-board.png')}`);
    await waitScreen(
      s,
      chiefPane.id,
      (t) => t.includes('answer to: what is 6 times 7') && t.includes('chief ran: exit 0'),
      'the answer back in the chief',
    );
    assert(
      (await chief(s, 'st.history')).includes(`run: corvella ask ${short} what is 6 times 7`),
      'the request kept in the history',
    );
    // A prompt marks B again before it works, and that mark clears a while
    // after B is done.
    await chief(s, `(c.chiefTiming.doneKeepMs = 3000, true)`);
    // The mark is watched from inside the page: on a loaded machine B can be
    // done, and its mark cleared, between two looks from here.
    const marked = `(x) => x.assigned[${JSON.stringify(b.sessionId)}]?.text === 'now add one'`;
    await chief(
      s,
      `(window.__chiefMarkSeen = false, c.chiefStore.subscribe((x) => { if ((${marked})(x)) window.__chiefMarkSeen = true; }), true)`,
    );
    await askChief(s, `run: corvella prompt ${short} now add one`);
    await waitFor('B marked for the prompt', async () =>
      chief(s, `window.__chiefMarkSeen || (${marked})(st)`),
    ).catch(explain);
    await waitFor('the mark cleared once B is done', async () =>
      chief(s, `!st.assigned[${JSON.stringify(b.sessionId)}] && !document.querySelector('.chief-float')`),
    );

    // The window's own answers to the chief: projects, open-project and app
    // tools (the tool list is longer than the screen: one line is kept).
    await askChief(s, "run: corvella projects; corvella open-project nosuch; corvella app | grep 'focus_tab'");
    await waitScreen(
      s,
      chiefPane.id,
      (t) =>
        t.includes("no saved project called 'nosuch'") &&
        t.includes('focus_tab — Show a tab to the person.') &&
        (t.match(/chief ran: exit/g) ?? []).length >= 2,
      'the window answers in the chief',
    );

    // The key folds and unfolds the board.
    await s.keys([KEY.ctrl, KEY.shift, ' ']);
    await waitFor('the board folded', async () => !(await shown(s, '.chief-board')));
    await s.keys([KEY.ctrl, KEY.shift, ' ']);
    await waitFor('the board unfolded again', () => shown(s, '.chief-board'));
    const after = await view(s);
    assert(after.active !== chiefTab, 'the chief tab became active');

    // The chief directs and is never handed queued work. With B busy on a
    // question, the chief is the only agent at rest: a shared task waits
    // for B instead of going to the chief.
    await typeInto(s, b.sessionId, 'this step needs approval\n');
    await waitFor('B waiting on its question', async () =>
      (await view(s)).tabs.find((t) => t.id === bTab)?.panes[0]?.agentState === 'waiting',
    );
    await waitFor('the chief at rest as the queue judges an agent', async () =>
      s.run(
        `const st = window.__corvellaTest.state();
         const t = st.tabs.find((x) => x.chief);
         const p = t && t.layout.type === 'pane' ? t.layout.pane : null;
         const now = Date.now();
         return !!p && p.agentProc === 'claude' && now - (p.agentProcAt ?? now) >= 5000 &&
           ['idle', 'done'].includes(p.agentState ?? 'idle');`,
      ),
    );
    await openPanel(s);
    const lines = await s.run(`return [...document.querySelectorAll('.queue-add select option')].map((o) => o.value);`);
    assert(lines.includes(b.id) && !lines.includes(chiefPane.id), `the queue's lines: ${JSON.stringify(lines)}`);
    const task = 'a shared task for a worker';
    await addTasks(s, '', task);
    await typeInto(s, b.sessionId, '1\n');
    const takers = new Set();
    const done = await waitFor('the shared task done', async () => {
      const item = (await queueNow(s)).find((i) => i.text === task);
      if (item?.sentTo) takers.add(item.sentTo);
      return item?.state === 'done' ? item : null;
    });
    assert(
      done.sentTo === b.id && takers.size === 1,
      `the shared task went to ${JSON.stringify([...takers])}, not only to B (${b.id}); the chief is ${chiefPane.id}`,
    );
    assert(!prompts().some((p) => p.includes(task)), `the chief was handed the shared task: ${JSON.stringify(prompts())}`);
    await waitScreen(s, b.id, (t) => t.includes(`answer to: ${task}`), 'the shared task answered in B');
  });
}
