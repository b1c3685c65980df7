// End-to-end tests of working by name from the keyboard with the real
// program: the command palette from inside a terminal, the search through
// every pane's text, the snippet picker and the snippet keys, the terminal
// size shown on the status bar, the installers the palette types into a
// pane (at once at the shell prompt, after a question anywhere else), and
// the empty window's home panel.

import { appendFileSync, chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { KEY, live, sleep, waitFor } from './webdriver.mjs';
import {
  BASE_SETTINGS,
  openFirstLocalTab,
  quit,
  screen,
  tabsOf,
  waitConnected,
  waitPrompt,
  waitScreenLine,
  writeFixtureStore,
} from './tab_tests.mjs';
import { conversation } from './sessions_tests.mjs';

const assert = (cond, what) => {
  if (!cond) throw new Error(what);
};

/** Two snippets whose output differs from their command line, so a line of output proves the run. */
function writeSnippets(box) {
  const file = join(box.env.XDG_CONFIG_HOME, 'corvella', 'servers.toml');
  const snippet = (id, name, body) =>
    `\n[[snippets]]\nid = "${id}"\nname = "${name}"\nbody = ${JSON.stringify(body)}\nsendEnter = true\nhost = ""\ncwd = ""\nkind = ""\ncoordOnly = false\n`;
  appendFileSync(file, snippet('sn1', 'First words', 'echo first-$((40+2))') + snippet('sn2', 'Second words', 'echo second-$((5+5))'));
  assert(readFileSync(file, 'utf8').includes('sn2'), 'the snippets are in the store file');
}

const PALETTE_INPUT = live('.palette-input');
const paletteOpen = (s) => s.run(`return !!document.querySelector(arguments[0]);`, PALETTE_INPUT);
const activePane = async (s) => {
  return s.run(
    `const st = window.__corvellaTest.state(); return st.tabs.find((t) => t.id === st.activeTabId)?.activePaneId ?? null;`,
  );
};

/** The program in English (actions are typed by their English names), with one local tab at its prompt. */
async function startWithOneTab(box, startProgram) {
  const s = await startProgram(box);
  await s.run(`window.__corvellaTest.state().setLocale('en'); return true;`);
  await waitFor('the English texts', async () => s.run(`return window.__corvellaTest.state().locale === 'en';`));
  const first = await openFirstLocalTab(s);
  const pane = first.panes[0].id;
  await waitPrompt(s, pane);
  return { s, pane };
}

/** Presses Tab until the focused element matches `css`, as a user walks the page. */
async function tabTo(s, css, what) {
  const focused = () => s.run(`return !!document.activeElement?.matches(arguments[0]);`, css);
  await waitFor(what, async () => {
    if (await focused()) return true;
    await s.keys(KEY.tab);
    return focused();
  });
}

/** A stand-in `claude` on the panes' PATH that prints what it was given and where. */
function fakeClaude(box) {
  const bin = join(box.root, 'bin');
  mkdirSync(bin, { recursive: true });
  writeFileSync(join(bin, 'claude'), '#!/bin/sh\nprintf \'fake-claude [%s] in %s\\n\' "$*" "$PWD"\n');
  chmodSync(join(bin, 'claude'), 0o755);
  box.env.PATH = `${bin}:${box.env.PATH}`;
}

/** The home picker's checked agent (by its mark's class), whether it has the focus, and the start button's text. */
const pickedAgent = (s) =>
  s.run(
    `const el = document.querySelector('.home-agent[aria-checked="true"]');
     if (!el) return null;
     const mark = [...(el.querySelector('.home-mark')?.classList ?? [])].find((c) => c.startsWith('ag-'));
     return { id: mark?.slice(3) ?? null, focused: el === document.activeElement,
       start: document.querySelector('.home-start')?.textContent ?? null };`,
  );

/** The program in English with the empty window's home panel showing, its recent list read. */
async function startAtHome(box, startProgram) {
  const s = await startProgram(box);
  await waitFor('the automation hooks', async () => s.run(`return !!window.__corvellaTest?.state().settings;`));
  await s.run(`window.__corvellaTest.state().setLocale('en'); return true;`);
  await waitFor('the home panel in English', async () =>
    s.run(`return window.__corvellaTest.state().locale === 'en' && !!document.querySelector('.home .home-agent');`),
  );
  await waitFor('the recent folders read', async () =>
    s.run(`return ![...document.querySelectorAll('.home-empty')].some((e) => e.textContent === '…');`),
  );
  return s;
}

export function paletteTests({ test, startProgram }) {
  test('palette: keyboard only — split by name, find across panes, snippets by picker and key, size chip, Escape back to the shell', async (box) => {
    writeFixtureStore(box, { ...BASE_SETTINGS });
    writeSnippets(box);
    const { s, pane: paneA } = await startWithOneTab(box, startProgram);

    // The palette's key inside a terminal, and the command typed at once.
    await s.keys([KEY.ctrl, KEY.shift, 'k']);
    await s.type('split right');
    await waitFor('the query typed ahead', async () => {
      const field = await s.run(`return document.querySelector(arguments[0])?.value ?? null;`, PALETTE_INPUT);
      if (field === 'split right') return true;
      throw new Error(`the field holds ${JSON.stringify(field)}`);
    });
    // What Enter is about to choose, so that a wrong result says which row it was.
    const offered = await s.run(
      `return { rows: [...document.querySelectorAll('.palette-item')].map((e) => e.textContent), active: document.querySelector('.palette-item.active')?.textContent ?? null };`,
    );
    await s.keys(KEY.enter);
    const split = await waitConnected(s, 2);
    assert(
      split.length === 1 && split[0].panes.length === 2,
      `one tab with two panes (got ${JSON.stringify(split.map((t) => t.panes.length))}; palette before Enter: ${JSON.stringify(offered)})`,
    );
    assert(!(await paletteOpen(s)), 'the palette closed');

    // A word in the new pane, found through the palette's pane search.
    const paneB = await activePane(s);
    assert(paneB !== paneA, 'the new pane is active');
    await waitPrompt(s, paneB);
    await s.type('echo needle-$((6*7)); echo Needle\n');
    await waitScreenLine(s, paneB, 'needle-42');
    await waitScreenLine(s, paneB, 'Needle');
    await s.keys([KEY.ctrl, KEY.shift, 'p']);
    await waitFor('the palette', () => paletteOpen(s));
    await s.type('?needle-42');
    await s.keys(KEY.enter);
    await waitFor('the pane hits', async () =>
      s.run(`return [...document.querySelectorAll('.find-line')].some((e) => e.textContent === 'needle-42');`),
    );
    await s.keys(KEY.enter);
    await waitFor('the find bar of that pane', async () =>
      s.run(
        `const box = document.querySelector('[data-pane-id="' + arguments[0] + '"]');
         return box?.querySelector('.term-find-input')?.value === 'needle-42';`,
        paneB,
      ),
    );
    // A toggle counts again at once with the text already typed.
    const find = `[data-pane-id="${paneB}"] .term-find`;
    await s.keys([KEY.ctrl, 'a']);
    await s.type('Needle');
    const occurrences = async (caseSensitive) =>
      ((await screen(s, paneB, 1000)) ?? []).join('\n').split(caseSensitive ? 'Needle' : /needle/i).length - 1;
    const count = () => s.run(`return document.querySelector(arguments[0])?.textContent ?? null;`, `${find} .term-find-count`);
    const anyCase = await occurrences(false);
    await waitFor('every case counted', async () => (await count())?.endsWith(`/${anyCase}`));
    await s.click(`${find} button:nth-of-type(1)`);
    const sameCase = await occurrences(true);
    assert(sameCase > 0 && sameCase < anyCase, `the screen's matches: ${anyCase} in any case, ${sameCase} in this case`);
    await waitFor('only "Needle" counted after Aa', async () => (await count())?.endsWith(`/${sameCase}`));
    await s.click(`${find} .term-find-input`);
    await s.keys(KEY.escape);

    // The snippet picker by name, then the first snippet's key.
    await waitPrompt(s, paneB);
    await s.keys([KEY.ctrl, ';']);
    await waitFor('the snippet picker', async () => s.run(`return !!document.querySelector('.snippet-picker .palette-input');`));
    await s.type('second');
    await s.keys(KEY.enter);
    const target = await activePane(s);
    await waitScreenLine(s, target, 'second-10');
    await s.keys([KEY.alt, '1']);
    await waitScreenLine(s, target, 'first-42');

    // The size chip shows what the shell reports.
    await s.type('stty size\n');
    const size = await waitFor('the stty answer', async () => {
      const line = (await screen(s, target))?.map((l) => l.trim()).find((l) => /^\d+ \d+$/.test(l));
      return line ?? null;
    });
    const [rows, cols] = size.split(' ');
    await waitFor('the size chip', async () =>
      s.run(`return document.querySelector('.status-dims')?.textContent === arguments[0];`, `${cols}×${rows}`),
    );

    // Escape hands the keyboard back to the shell.
    await s.keys([KEY.ctrl, KEY.shift, 'k']);
    await waitFor('the palette', () => paletteOpen(s));
    await s.keys(KEY.escape);
    await waitFor('the palette closed', async () => !(await paletteOpen(s)));
    await waitPrompt(s, target);
    await s.type('echo back-$((2+3))\n');
    await waitScreenLine(s, target, 'back-5');
  });

  test('palette: an installer is typed at the shell prompt at once, and into a running program only when confirmed', async (box) => {
    writeFixtureStore(box, { ...BASE_SETTINGS });
    const { s, pane } = await startWithOneTab(box, startProgram);
    const choose = async (words) => {
      await s.keys([KEY.ctrl, KEY.shift, 'p']);
      await waitFor('the palette', () => paletteOpen(s));
      await s.type(words);
      await waitFor('the row on top', async () =>
        s.run(`return document.querySelector(arguments[1])?.textContent.includes(arguments[0]);`, words, live('.palette-item.active .palette-label')),
      );
      await s.keys(KEY.enter);
    };

    // At the prompt: typed without a question, and the shell runs it.
    const hook = join(box.env.HOME, '.corvella', 'agent-hook.sh');
    await choose('Install agent hooks');
    await waitFor('the hook script written by the typed installer', async () => existsSync(hook));
    assert(!(await s.run(`return !!document.querySelector('.confirm-card');`)), 'no question at the prompt');

    // A program reading its input: the palette asks, and a declined question types nothing.
    // The remover's last line is its end marker alone; bash shows the
    // installer's with its continuation prompt, cat shows it bare.
    await waitPrompt(s, pane);
    await s.type('cat\n');
    const sends = () => s.run(`return window.__corvellaTest.calls('ssh_send');`);
    // The keys typed so far all sent: the count holds still for half a second.
    let before = await sends();
    await waitFor('the typing sent', async () => {
      await sleep(500);
      const now = await sends();
      const still = now === before;
      before = now;
      return still;
    });
    // The installer's own end marker may stand bare on the screen too: on a
    // busy machine the terminal echoes typed lines before bash prompts for
    // them. What counts is whether more of them come.
    const bareMarks = async () => ((await screen(s, pane)) ?? []).filter((l) => l.trim() === 'CORVELLA_PY').length;
    const marksBefore = await bareMarks();
    await choose('Remove Claude hooks');
    const card = await waitFor('the question', async () =>
      s.run(`return document.querySelector('.confirm-card .confirm-msg')?.textContent ?? null;`),
    );
    assert(card.startsWith('This pane is not at its shell prompt'), `the question: ${card}`);
    await s.keys(KEY.escape);
    await waitFor('the question gone', async () => s.run(`return !document.querySelector('.confirm-card');`));
    assert((await sends()) === before, 'nothing sent after a declined question');
    assert((await bareMarks()) <= marksBefore, 'nothing typed after a declined question');

    // Confirmed, the text goes to the program as its input (cat echoes it back).
    await choose('Remove Claude hooks');
    await waitFor('the question', async () => s.run(`return !!document.querySelector('.confirm-card .btn.danger');`));
    await s.run(`document.querySelector('.confirm-card .btn.danger').click(); return true;`);
    await waitFor('the remover echoed by cat', async () => (await bareMarks()) > marksBefore);
    assert((await sends()) === before + 1, 'the remover sent once');
  });

  test('palette: the home panel by keyboard — Tab to the agent picker, ArrowRight picks Codex (kept after a restart), "s" opens a shell, Continue on a recent folder', async (box) => {
    writeFixtureStore(box, { ...BASE_SETTINGS, startupMode: 'none' });
    fakeClaude(box);
    // Conversations in a project folder and in the home folder itself: only the project is recent.
    const shop = join(box.root, 'shop');
    mkdirSync(shop, { recursive: true });
    conversation(box.env.HOME, shop, 'home-conv-0001', 'tidy the shop');
    conversation(box.env.HOME, box.env.HOME, 'home-conv-0002', 'look around');

    let s = await startAtHome(box, startProgram);
    const recent = await s.run(`return [...document.querySelectorAll('.home-row .home-open code')].map((e) => e.textContent);`);
    assert(JSON.stringify(recent) === JSON.stringify([shop]), `recent folders: ${JSON.stringify(recent)}`);

    // Tab reaches the picked agent (the first, by default); ArrowRight picks the next.
    await tabTo(s, '.home-agent', 'the agent picker focused');
    let picked = await pickedAgent(s);
    assert(picked?.id === 'claude' && picked.focused, `the default pick: ${JSON.stringify(picked)}`);
    await s.keys(KEY.right);
    picked = await waitFor('Codex picked', async () => {
      const p = await pickedAgent(s);
      return p?.id === 'codex' ? p : null;
    }).catch(async (err) => {
      throw new Error(`${err.message}; the pick: ${JSON.stringify(await pickedAgent(s))}`);
    });
    assert(picked.focused && picked.start === 'Choose a folder and start Codex', `after ArrowRight: ${JSON.stringify(picked)}`);

    // "s" on the home panel opens a plain shell tab.
    await s.keys('s');
    const [shell] = await waitConnected(s, 1);
    await waitPrompt(s, shell.panes[0].id);
    await s.type('echo shell-$((3*3))\n');
    await waitScreenLine(s, shell.panes[0].id, 'shell-9');
    await quit(box, s);
    await s.close();

    // The next start shows the home panel again, with Codex still picked.
    s = await startAtHome(box, startProgram);
    assert((await tabsOf(s)).length === 0, 'no tab came back');
    await tabTo(s, '.home-agent', 'the agent picker focused after the restart');
    picked = await pickedAgent(s);
    assert(picked?.id === 'codex' && picked.focused && picked.start === 'Choose a folder and start Codex', `kept pick: ${JSON.stringify(picked)}`);

    // Enter on the recent folder's Continue: a tab in that folder typing the
    // conversation's own agent, whichever agent the picker holds.
    await tabTo(s, '.home-continue', 'the Continue button focused');
    await s.keys(KEY.enter);
    const [tab] = await waitConnected(s, 1);
    assert(tab.title === 'shop', `the tab's title: ${tab.title}`);
    const lines = await waitScreenLine(s, tab.panes[0].id, `fake-claude [--continue] in ${shop}`);
    assert(lines.some((l) => /claude --continue\s*$/.test(l)), `the typed command: ${JSON.stringify(lines)}`);
  });

  test('palette: Shift+Enter in the snippet picker opens the snippet for editing, and sends only the edited text', async (box) => {
    writeFixtureStore(box, { ...BASE_SETTINGS });
    writeSnippets(box);
    const { s, pane } = await startWithOneTab(box, startProgram);
    const editor = () =>
      s.run(
        `const f = document.querySelector('.confirm-card textarea.prompt-text');
         return f ? { value: f.value, focused: f === document.activeElement,
           title: document.querySelector('.confirm-card .confirm-msg')?.textContent } : null;`,
      );
    const sends = () => s.run(`return window.__corvellaTest.calls('ssh_send');`);

    const openEditor = async () => {
      await s.keys([KEY.ctrl, ';']);
      await waitFor('the snippet picker', async () => s.run(`return !!document.querySelector('.snippet-picker .palette-input');`));
      await s.type('second');
      await waitFor('the snippet on top', async () =>
        s.run(`return document.querySelector('.snippet-picker .palette-item.active .palette-label')?.textContent === 'Second words';`),
      );
      await s.keys([KEY.shift, KEY.enter]);
      const card = await waitFor('the snippet editor', async () => {
        const e = await editor();
        return e?.focused ? e : null;
      });
      assert(card.value === 'echo second-$((5+5))' && card.title === 'Second words', `the editor: ${JSON.stringify(card)}`);
      // A closed dialog leaves an inert copy behind for its fade.
      assert(!(await s.run(`return !!document.querySelector(arguments[0]);`, live('.snippet-picker'))), 'the picker closed');
    };

    // Escape in the editor sends nothing and gives the keyboard back to the shell.
    await waitPrompt(s, pane);
    let before = await sends();
    await openEditor();
    await s.keys(KEY.escape);
    await waitFor('the editor gone', async () => !(await editor()));
    assert((await sends()) === before, 'a cancelled edit sent something');
    await waitPrompt(s, pane);

    // Edited and sent with Ctrl+Enter: the changed line runs, and only once.
    await openEditor();
    before = await sends();
    await s.type('; echo edited-$((3+4))');
    await waitFor('the typing in the editor', async () => (await editor())?.value.endsWith('edited-$((3+4))'));
    assert((await sends()) === before, 'typing in the editor reached the pane');
    await s.keys([KEY.ctrl, KEY.enter]);
    await waitScreenLine(s, pane, 'edited-7');
    const lines = await waitScreenLine(s, pane, 'second-10');
    assert(lines.filter((l) => l.trim() === 'second-10').length === 1, `the snippet ran once: ${JSON.stringify(lines)}`);

    // The keyboard is the shell's again.
    await waitPrompt(s, pane);
    await s.type('echo back-$((2+3))\n');
    await waitScreenLine(s, pane, 'back-5');
  });
}
