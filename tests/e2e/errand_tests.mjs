// End-to-end steps of errands and agent talks with the real program and a
// stand-in claude on the panes' PATH: an errand from one tab to another
// comes back into the asking agent's conversation, and a talk started from
// the tab menu's connect cascade ends with the agents agreeing; the
// palette's briefing and hand-over-to-Codex rows open their views. Screenshots
// of the errand list and the talk panel go into the build folder.

import { copyFileSync, chmodSync, mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { KEY, completeLines, live, waitFor } from './webdriver.mjs';
import { clickText, fill, openTabIn, startEnglish, toastShown } from './git_tests.mjs';
import { tabsOf } from './tab_tests.mjs';

const here = dirname(fileURLToPath(import.meta.url));

const assert = (cond, what) => {
  if (!cond) throw new Error(what);
};

/** The stand-in claude first on the panes' PATH. */
function fakeClaude(box) {
  const bin = join(box.root, 'bin');
  mkdirSync(bin, { recursive: true });
  copyFileSync(join(here, 'fakes', 'errand', 'claude'), join(bin, 'claude'));
  chmodSync(join(bin, 'claude'), 0o755);
  box.env.PATH = `${bin}:${box.env.PATH}`;
}

/** Opens a tab in its own folder, names it and starts the stand-in agent there; waits until it takes input. */
async function agentTab(s, box, name) {
  const cwd = join(box.root, name.toLowerCase());
  mkdirSync(cwd, { recursive: true });
  const tabId = await openTabIn(s, cwd);
  await s.call(`(id, name) => window.__corvellaTest.state().renameTab(id, name)`, tabId, name);
  const pane = ((await tabsOf(s)) ?? []).find((t) => t.id === tabId).panes[0];
  await s.invoke('ssh_send', { sessionId: pane.sessionId, b64: Buffer.from('claude\r').toString('base64') });
  await waitFor(`the agent of ${name} ready`, async () =>
    s.run(
      `const st = window.__corvellaTest.state();
       const p = st.tabs.find((t) => t.id === arguments[0]).layout.pane;
       const now = Date.now();
       const live = (p.agentProc === 'claude' && now - (p.agentProcAt ?? now) >= 5000) || now - (p.agentLiveAt ?? 0) < 20000;
       return live && ['idle', 'done'].includes(p.agentState) && !!p.agentSession?.sessionId;`,
      tabId,
    ),
  );
  return { tabId, cwd, pane };
}

/** Every user prompt of the conversations kept for a folder. */
function promptsIn(box, cwd) {
  const folder = join(box.env.HOME, '.claude', 'projects', cwd.replace(/[^A-Za-z0-9]/g, '-'));
  let files = [];
  try {
    files = readdirSync(folder).filter((f) => f.endsWith('.jsonl'));
  } catch {
    return [];
  }
  return files.flatMap((f) =>
    completeLines(join(folder, f))
      .filter(Boolean)
      .map((l) => JSON.parse(l))
      .filter((r) => r.type === 'user')
      .map((r) => r.message.content),
  );
}

const openTabMenu = (s, tabId) =>
  s.run(
    `document.querySelector('[data-tab-id="' + arguments[0] + '"]').dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: 40, clientY: 20 }));`,
    tabId,
  );

export function errandTests({ test, startProgram, buildDir }) {
  test('errands and talks: an errand comes back into the asking agent; a talk ends agreed', async (box) => {
    fakeClaude(box);
    const s = await startEnglish(box, startProgram);
    const alpha = await agentTab(s, box, 'Alpha');
    const beta = await agentTab(s, box, 'Beta');

    // The errand, from Alpha's tab menu to Beta.
    await openTabMenu(s, alpha.tabId);
    await clickText(s, '.menu', '📨 Send an errand');
    await clickText(s, '.errand-dialog .relay-chips', 'Beta');
    await fill(s, '.errand-dialog textarea', 'Count the answer');
    // On a loaded machine the task box was once found empty a minute after
    // the text went in (with Beta chosen and ready): the text goes in again
    // while the box shows none, so that the step waits for what it tests.
    await waitFor('the task in the box', async () => {
      const held = await s.run(`return document.querySelector('.errand-dialog textarea')?.value ?? null;`);
      if (held === '') await fill(s, '.errand-dialog textarea', 'Count the answer');
      return held === 'Count the answer';
    });
    await clickText(s, '.errand-dialog .confirm-actions', 'Send').catch(async (err) => {
      // What kept Send disabled: the chips' states and warnings, the task, and Beta's agent as the page sees it.
      const shown = await s.run(
        `const d = document.querySelector('.errand-dialog');
         const st = window.__corvellaTest.state();
         const p = st.tabs.find((t) => t.id === arguments[0])?.layout?.pane ?? {};
         return JSON.stringify({
           chips: d ? [...d.querySelectorAll('.relay-chips button')].map((b) => [b.textContent, b.className, b.disabled, b.title]) : null,
           warn: d ? [...d.querySelectorAll('.relay-warn')].map((w) => w.textContent) : null,
           task: d?.querySelector('textarea')?.value ?? null,
           beta: { status: p.status, agentProc: p.agentProc, agentProcAt: p.agentProcAt, agentLiveAt: p.agentLiveAt, agentState: p.agentState, now: Date.now() },
         });`,
        beta.tabId,
      );
      throw new Error(`${err.message}; the dialog: ${shown}`);
    });
    await toastShown(s, /^📨 Errand sent to 'Beta'$/);
    await toastShown(s, /^📨 'Beta' answered — handed to 'Alpha'$/);
    const result = await waitFor('the answer typed into Alpha', async () =>
      promptsIn(box, alpha.cwd).find((p) => p.startsWith('[Corvella 📨 errand result]')),
    );
    assert(
      result ===
        "[Corvella 📨 errand result] The task given to the 'Beta' tab is done.\nTask: Count the answer\n--- answer from Beta ---\nerrand done: 42",
      `the result typed into Alpha: ${JSON.stringify(result)}`,
    );
    const task = promptsIn(box, beta.cwd).find((p) => p.includes('📨 errand #kxe'));
    assert(task?.endsWith("\n\nCount the answer"), `the task typed into Beta: ${JSON.stringify(task)}`);

    // The talk, from Alpha's connect cascade.
    await openTabMenu(s, alpha.tabId);
    await clickText(s, '.menu', '🔗 Connect to another tab');
    await clickText(s, '.menu-flyout', 'Beta');
    await clickText(s, '.drop-menu', '⇄ Start an agent talk');
    await fill(s, '.talk-dialog textarea', 'Which cache?');
    await clickText(s, '.talk-dialog .confirm-actions', 'Start the talk');
    await toastShown(s, /^⇄ The agents agreed and finished$/);
    await waitFor('the finished talk in its panel', async () =>
      s.run(`return document.querySelector('.talk-panel .talk-status')?.textContent === 'The agents agreed and finished';`),
    );
    const log = await s.run(
      `return [...document.querySelectorAll('.talk-panel .talk-entry')].map((e) => e.textContent);`,
    );
    assert(
      JSON.stringify(log) === JSON.stringify(['AlphaLet us use a write-through cache.', 'BetaAgreed, ship it.\n[DONE]']),
      `the talk's log: ${JSON.stringify(log)}`,
    );
    const opening = promptsIn(box, beta.cwd).find((p) => p.includes('has started a conversation with you'));
    assert(opening?.endsWith('--- Message from Alpha ---\n\nLet us use a write-through cache.'), `Beta's first message: ${opening}`);
    const marks = await s.run(`return document.querySelectorAll('.tab .talk-mark').length;`);
    assert(marks === 0, 'a finished talk leaves no tab marks');
    writeFileSync(join(buildDir, 'e2e-talk-panel.png'), await s.screenshot());
    console.log(`  screenshot: ${join(buildDir, 'e2e-talk-panel.png')}`);

    // The palette's briefing and hand-over rows, reached by name from the
    // keyboard, each opening its view; the hand-over asks about a Claude tab.
    const chooseInPalette = async (label) => {
      await waitFor(`"${label}" chosen in the palette`, async () => {
        if (!(await s.run(`return !!document.querySelector(arguments[0]);`, live('.palette-input')))) {
          await s.keys([KEY.ctrl, KEY.shift, 'p']);
          return false;
        }
        const field = await s.run(`return document.querySelector(arguments[0])?.value;`, live('.palette-input'));
        if (field !== label) {
          await s.keys([KEY.ctrl, 'a']);
          await s.type(label);
          return false;
        }
        return s.run(
          `return document.querySelector(arguments[1])?.textContent.startsWith(arguments[0]) ?? false;`,
          label,
          live('.palette-item.active .palette-label'),
        );
      });
      await s.keys(KEY.enter);
    };
    await chooseInPalette('Show the briefing');
    await waitFor('the briefing', async () => s.run(`return !!document.querySelector('.brief-card');`));
    await clickText(s, '.brief-actions', 'Close');
    await waitFor('the briefing closed', async () => s.run(`return !document.querySelector('.brief-card');`));
    await chooseInPalette('Continue the Claude conversation in Codex');
    const asked = await waitFor('the hand-over question', async () =>
      s.run(`return document.querySelector('.confirm-card .confirm-msg')?.textContent ?? null;`),
    );
    assert(/Alpha|Beta/.test(asked) && asked.includes(box.root), `the hand-over asks: ${asked}`);
    await clickText(s, '.confirm-card .confirm-actions', 'Cancel');
    await waitFor('the question closed', async () => s.run(`return !document.querySelector('.confirm-card');`));
  });

  test('the connect cascade by keyboard: the arrows stay in its level, Escape closes only the innermost level', async (box) => {
    const s = await startEnglish(box, startProgram);
    const ids = [];
    for (const name of ['Alpha', 'Beta', 'Gamma']) {
      const cwd = join(box.root, name.toLowerCase());
      mkdirSync(cwd, { recursive: true });
      const id = await openTabIn(s, cwd);
      await s.call(`(id, name) => window.__corvellaTest.state().renameTab(id, name)`, id, name);
      ids.push(id);
    }
    const focused = () =>
      s.run(`const a = document.activeElement;
             return JSON.stringify({ text: a?.textContent?.trim() ?? '', level: a?.closest('.menu-flyout') ? 'connect' : a?.closest('.drop-menu') ? 'pair' : a?.closest('.menu') ? 'tab' : 'none',
               open: [...document.querySelectorAll('.menu')].map((m) => m.classList.contains('menu-flyout') ? 'connect' : m.classList.contains('drop-menu') ? 'pair' : 'tab') });`);
    const expectFocus = async (what, want) =>
      waitFor(what, async () => {
        const now = JSON.parse(await focused());
        return want(now) ? now : null;
      }).catch(async (err) => {
        throw new Error(`${err.message}: ${await focused()}`);
      });
    await openTabMenu(s, ids[0]);
    await waitFor('the tab menu', async () => s.run(`return !!document.querySelector('.menu');`));
    await s.run(`[...document.querySelectorAll('.menu button')].find((b) => b.textContent.includes('Connect to another tab')).focus();`);
    await s.keys(KEY.right);
    await expectFocus('the first tab row focused', (f) => f.level === 'connect' && f.text.startsWith('Beta'));
    // Down, down wraps within the two rows; up comes back: never the tab menu's rows.
    await s.keys(KEY.down);
    await expectFocus('the second row', (f) => f.level === 'connect' && f.text.startsWith('Gamma'));
    await s.keys(KEY.down);
    await expectFocus('back to the first row', (f) => f.level === 'connect' && f.text.startsWith('Beta'));
    await s.keys(KEY.up);
    await expectFocus('up wraps to the last row', (f) => f.level === 'connect' && f.text.startsWith('Gamma'));
    // Into the pair's level and out of it again, one level at a time.
    await s.keys(KEY.right);
    await expectFocus('the pair level', (f) => f.level === 'pair' && f.open.join() === 'tab,connect,pair');
    await s.keys(KEY.escape);
    await expectFocus('the pair level closed, its row focused', (f) => f.level === 'connect' && f.text.startsWith('Gamma') && f.open.join() === 'tab,connect');
    await s.keys(KEY.escape);
    await expectFocus('the connect level closed, its button focused', (f) => f.level === 'tab' && f.text.includes('Connect to another tab') && f.open.join() === 'tab');
    await s.keys(KEY.escape);
    await expectFocus('the tab menu closed', (f) => f.open.length === 0);
    const tabs = await tabsOf(s);
    assert(tabs.length === 3, `no tab or pane was opened by the keys: ${JSON.stringify(tabs.map((t) => t.panes.length))}`);
  });
}
