// End-to-end tests of the terminal under floods with every core busy: many
// large outputs in a row in one pane, and four panes flooding at once. Each
// flood must end with its end marker and exactly the bytes that were sent;
// a pane that stops short, even once, fails the test.

import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { availableParallelism } from 'node:os';
import { sleep, waitFor } from './webdriver.mjs';
import {
  BASE_SETTINGS,
  catBetweenMarkers,
  openFirstLocalTab,
  screen,
  tabsOf,
  waitConnected,
  waitPrompt,
  writeFixtureStore,
  writeTextFile,
} from './tab_tests.mjs';

const assert = (cond, what) => {
  if (!cond) throw new Error(what);
};

const MIB = 1024 * 1024;
const FLOOD_BYTES = 32 * MIB;
const FLOODS_IN_A_ROW = 20;
const PANES_AT_ONCE = 4;
// Per flood: a loaded two-core machine draws 32 MiB well within this.
const FLOOD_PATIENCE_MS = 600000;

/**
 * Busies every core beside the test, as a user's build would, when
 * stress-ng is installed; the sandbox ends it with the test.
 */
function loadTheMachine(box) {
  const tool = ['/usr/bin/stress-ng', '/usr/local/bin/stress-ng'].find((p) => existsSync(p));
  if (!tool) {
    console.log('  stress-ng missing: the floods run on an idle machine');
    return;
  }
  box.spawn(tool, ['--cpu', String(availableParallelism()), '--timeout', '3600s', '--quiet']);
}

/** The flood's file: numbered lines of text, and what a pane must count of it. */
function floodFile(box, bytes = FLOOD_BYTES) {
  const file = join(box.root, 'flood.txt');
  const { size, lines } = writeTextFile(file, bytes);
  // The terminal turns each "\n" into "\r\n".
  return { file, want: size + lines };
}

// Types through the program's own input command, into any pane, focused or not.
async function send(s, sessionId, text) {
  const r = await s.invoke('ssh_send', { sessionId, b64: Buffer.from(text).toString('base64') });
  assert(r.ok, `ssh_send: ${JSON.stringify(r)}`);
}

/** What the page wrote to its console (the program passes it on under automation), for a failure's message. */
const consoleTail = (s) =>
  (s.driver.proc?.output ?? '')
    .split('\n')
    .filter((l) => /CONSOLE|error/i.test(l))
    .slice(-20)
    .join('\n');

const measured = (s, pane) => s.run(`return window.__corvellaTest.measured(arguments[0]);`, pane);

export function floodTests({ test, startProgram }) {
  test(`${FLOODS_IN_A_ROW} floods of 32 MiB in a row in one pane, every core busy, each arrive whole`, async (box) => {
    writeFixtureStore(box, { ...BASE_SETTINGS, startupMode: 'none' });
    const { file, want } = floodFile(box);
    loadTheMachine(box);
    const s = await startProgram(box);
    const first = await openFirstLocalTab(s);
    const pane = first.panes[0].id;
    for (let i = 1; i <= FLOODS_IN_A_ROW; i++) {
      const got = await catBetweenMarkers(s, pane, file, FLOOD_PATIENCE_MS).catch((err) => {
        throw new Error(`flood ${i}: ${err.message}\npage console:\n${consoleTail(s)}`);
      });
      console.log(`  flood ${i}: ${got.bytes} bytes in ${Math.round(got.ms)} ms`);
      assert(got.bytes === want, `flood ${i}: expected ${want} bytes, counted ${got.bytes}: ${JSON.stringify(got.head)}`);
    }
  });

  test(`${PANES_AT_ONCE} panes flooding 32 MiB at once, every core busy, each arrive whole`, async (box) => {
    writeFixtureStore(box, { ...BASE_SETTINGS, startupMode: 'none' });
    const { file, want } = floodFile(box);
    loadTheMachine(box);
    const s = await startProgram(box);
    await openFirstLocalTab(s);
    // A grid of two by two: split the first pane into columns, then each into rows.
    await s.run(`window.__corvellaTest.state().splitActive('row');`);
    await waitConnected(s, 2);
    await s.run(`window.__corvellaTest.state().splitActive('col');`);
    await waitConnected(s, 3);
    await s.run(`const st = window.__corvellaTest.state(); const t = st.tabs[0];
      const walk = (l) => l.type === 'pane' ? [l.pane] : [...walk(l.a), ...walk(l.b)];
      st.setActivePane(t.id, walk(t.layout)[0].id);`);
    await s.run(`window.__corvellaTest.state().splitActive('col');`);
    const tabs = await waitConnected(s, PANES_AT_ONCE);
    const panes = tabs[0].panes;
    for (const p of panes)
      await waitFor(`the prompt of ${p.id}`, async () => ((await screen(s, p.id)) ?? []).some((l) => /[$#] ?$/.test(l)), 60000, 200);

    // All four start together: the markers are armed first, then each shell is told to cat.
    for (const p of panes) await s.run(`window.__corvellaTest.measure(arguments[0], 'XSTARTY\\r\\n', 'XENDY');`, p.id);
    for (const p of panes) await send(s, p.sessionId, `printf 'X%sY\\n' START; cat ${file}; printf 'X%sY\\n' END\n`);
    for (const p of panes) {
      const got = await waitFor(
        `the end marker in ${p.id}`,
        async () => {
          const m = await measured(s, p.id);
          return m?.done ? m : null;
        },
        FLOOD_PATIENCE_MS,
        250,
      ).catch(async (err) => {
        const m = await measured(s, p.id).catch(() => null);
        throw new Error(`${err.message}; measured ${JSON.stringify(m)}\npage console:\n${consoleTail(s)}`);
      });
      console.log(`  pane ${p.id}: ${got.bytes} bytes in ${Math.round(got.ms)} ms`);
      assert(got.bytes === want, `pane ${p.id}: expected ${want} bytes, counted ${got.bytes}: ${JSON.stringify(got.head)}`);
    }
    assert((await tabsOf(s))[0].panes.length === PANES_AT_ONCE, 'a pane went away during the floods');
  });

  // A page that stops for longer than the program waits for its
  // acknowledgements (a loaded machine does that to it) must still get all
  // of a flood larger than the terminal widget would ever hold: it is slow,
  // not gone, and the program must not run further and further ahead of it.
  test('a page that freezes again and again during a 64 MiB flood loses nothing of it', async (box) => {
    writeFixtureStore(box, { ...BASE_SETTINGS, startupMode: 'none' });
    const { file, want } = floodFile(box, 64 * MIB);
    const s = await startProgram(box);
    const first = await openFirstLocalTab(s);
    const pane = first.panes[0].id;
    // Keys typed before the shell's prompt has the focus go nowhere.
    await waitPrompt(s, pane);
    await s.run(`window.__corvellaTest.measure(arguments[0], 'XSTARTY\\r\\n', 'XENDY');`, pane);
    await s.type(`printf 'X%sY\\n' START; cat ${file}; printf 'X%sY\\n' END\n`);
    const until = Date.now() + FLOOD_PATIENCE_MS;
    let m = null;
    while (Date.now() < until && !(m = await measured(s, pane))?.done) {
      // Longer than the program's 500 ms wait for an acknowledgement.
      await s.run(`const t = performance.now(); while (performance.now() - t < 900);`);
      await sleep(300);
    }
    assert(m?.done, `no end marker: measured ${JSON.stringify(m)}\npage console:\n${consoleTail(s)}`);
    console.log(`  ${m.bytes} bytes in ${Math.round(m.ms)} ms`);
    assert(m.bytes === want, `expected ${want} bytes, counted ${m.bytes}`);
  });
}
