// End-to-end tests of the program's file layouts: the `corvella` tool found
// by name in a pane of the program started from the build tree and from an
// installed copy, and a daemon-hosted tab that outlives the program.

import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, realpathSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { signalOwn } from '../support/own_process.mjs';
import { KEY, sleep, waitFor } from './webdriver.mjs';
import { openTabIn, startEnglish } from './git_tests.mjs';
import { haveXUtils, resizeWindow, waitForViewableWindow } from './x_window.mjs';
import { screen, tabsOf, waitScreenLine, writeFixtureStore } from './tab_tests.mjs';

const assert = (cond, what) => {
  if (!cond) throw new Error(what);
};

const SETTINGS = { defaultsVersion: 1, closeToTray: false, confirmQuit: false, useDaemon: false, contextMenuOffered: true };

async function openTab(s) {
  await waitFor('the automation hooks', async () => s.run(`return !!window.__corvellaTest;`));
  await s.run(`window.__corvellaTest.state().openLocalTab(); return true;`);
  const pane = await waitFor(
    'a connected shell',
    async () => {
      const p = ((await tabsOf(s)) ?? []).flatMap((t) => t.panes);
      return p.length === 1 && p[0].status === 'connected' && p[0].sessionId ? p[0] : null;
    },
    60000,
  );
  return pane;
}

// Types through the program's own input command, which keeps every byte in
// order on a busy machine.
export async function send(s, sessionId, text) {
  const r = await s.invoke('ssh_send', { sessionId, b64: Buffer.from(text).toString('base64') });
  assert(r.ok, `ssh_send: ${JSON.stringify(r)}`);
}

export function layoutTests({ test, startProgram, binary, buildDir }) {
  const layouts = [
    { name: 'the build tree', program: () => binary, tools: () => join(realpathSync(buildDir), 'share', 'corvella', 'bin') },
    {
      name: 'the build tree with the pane in the daemon',
      daemon: true,
      program: () => binary,
      tools: () => join(realpathSync(buildDir), 'share', 'corvella', 'bin'),
    },
    {
      name: 'an installed copy',
      program: (box) => {
        const prefix = join(box.root, 'prefix');
        const cmake = process.env.CORVELLA_CMAKE || 'cmake';
        execFileSync(cmake, ['--install', buildDir, '--prefix', prefix], { stdio: 'pipe' });
        for (const f of [
          'lib/corvella/corvella-daemon',
          'lib/corvella/web-extension/libcorvella-page-bytes.so',
          'share/applications/com.thalmere.corvella.desktop',
          'share/icons/hicolor/scalable/apps/corvella.svg',
        ])
          assert(existsSync(join(prefix, f)), `the installed copy lacks ${f}`);
        return join(prefix, 'bin', 'corvella-desktop');
      },
      tools: (box) => join(realpathSync(box.root), 'prefix', 'lib', 'corvella', 'bin'),
    },
  ];
  for (const layout of layouts) {
    test(`in ${layout.name}, a pane runs \`corvella whoami\` by name and it answers that pane's id`, async (box) => {
      writeFixtureStore(box, { ...SETTINGS, startupMode: 'none', coordEnabled: true, useDaemon: !!layout.daemon });
      const program = layout.program(box);
      const s = await startProgram(box, [], program);
      const pane = await openTab(s);
      const hosted = await s.invoke('session_is_daemon', { sessionId: pane.sessionId });
      assert(hosted.ok && hosted.v === !!layout.daemon, `session_is_daemon: ${JSON.stringify(hosted)}`);
      await send(s, pane.sessionId, `command -v corvella; corvella whoami; echo "whoami-exit-$((40+$?))"\n`);
      const lines = await waitFor(
        'whoami to finish',
        async () => {
          const l = await screen(s, pane.id);
          return l?.some((x) => /^whoami-exit-\d+$/.test(x.trim())) ? l : null;
        },
        60000,
      );
      const text = lines.map((l) => l.trimEnd()).join('\n');
      const tool = join(layout.tools(box), 'corvella');
      assert(lines.some((l) => l.trim() === tool), `\`command -v corvella\` did not name ${tool}:\n${text}`);
      assert(lines.some((l) => l.trim() === 'whoami-exit-40'), `corvella whoami failed:\n${text}`);
      assert(lines.some((l) => l.includes(`(${pane.sessionId})`)), `whoami did not answer ${pane.sessionId}:\n${text}`);
    });
  }

  test('with the daemon on, a tab outlives a killed program and comes back with what was printed meanwhile', async (box) => {
    writeFixtureStore(box, { ...SETTINGS, useDaemon: true, startupMode: 'restore' });
    let s = await startProgram(box);
    const pane = await openTab(s);
    assert(await s.invoke('session_is_daemon', { sessionId: pane.sessionId }).then((r) => r.v === true),
      'the pane is not hosted by the daemon');
    const go = join(box.root, 'go');
    const done = join(box.root, 'done');
    // Prints a line, waits for the test's word, prints another, and says so
    // in a file (read while no program shows the pane).
    await send(s, pane.sessionId,
      `echo "before-$((6*7))"; while [ ! -e ${go} ]; do sleep 0.1; done; echo "meanwhile-$((6*7))"; touch ${done}\n`);
    await waitScreenLine(s, pane.id, 'before-42', 60000);
    // The tab must be in the saved snapshot before the program dies.
    await waitFor(
      'the tab snapshot naming the daemon session',
      async () => s.run(`return Object.keys(localStorage).some((k) => (localStorage.getItem(k) ?? '').includes(arguments[0]));`, pane.sessionId),
      60000,
    );
    const [program] = box.runningOwn('corvella-desktop');
    assert(program, 'no program process');
    signalOwn(program, 'SIGKILL');
    await waitFor('the program to end', async () => box.running('corvella-desktop').length === 0, 60000);
    await s.close();

    writeFileSync(go, '');
    await waitFor('the shell to print while no program runs', async () => existsSync(done), 60000);

    s = await startProgram(box);
    await waitFor('the automation hooks', async () => s.run(`return !!window.__corvellaTest;`));
    const back = await waitFor(
      'the tab back on its daemon session',
      async () => {
        const p = ((await tabsOf(s)) ?? []).flatMap((t) => t.panes);
        return p.length === 1 && p[0].status === 'connected' ? p[0] : null;
      },
      60000,
    );
    assert(back.sessionId === pane.sessionId, `a new session ${back.sessionId}, not ${pane.sessionId}`);
    await waitScreenLine(s, back.id, 'before-42', 60000);
    await waitScreenLine(s, back.id, 'meanwhile-42', 60000);
  });

  test('the status bar at the narrowest window, every chip on, keeps the pane name and state and runs past no edge', async (box) => {
    if (!(await haveXUtils())) throw new Error('xwininfo and xprop are missing (Debian package x11-utils)');
    const s = await startEnglish(box, startProgram);
    const folder = join(box.root, 'a-rather-long-folder-name', 'with-more-of-it', 'and-a-project-inside-it');
    mkdirSync(folder, { recursive: true });
    const tabId = await openTabIn(s, folder);
    const pane = ((await tabsOf(s)) ?? []).find((t) => t.id === tabId).panes[0];
    // A program that takes the mouse, and broadcast input on.
    await send(s, pane.sessionId, "printf '\\033[?1000h'; echo mouse-on\r");
    await s.call(`() => window.__corvellaTest.state().toggleBroadcast(true)`);
    await waitFor('the mouse notice and the broadcast chip', async () =>
      s.run(`return !!document.querySelector('.status-right .app-mouse') && !!document.querySelector('.status-right .broadcast-live');`),
    );
    const [pid] = box.running('corvella-desktop');
    const id = await waitForViewableWindow(pid, 60000, 50);
    await resizeWindow(id, 820, 600);
    const bar = async () =>
      JSON.parse(
        await s.run(`const bar = document.querySelector('.statusbar').getBoundingClientRect();
          const shown = (el) => el && getComputedStyle(el).display !== 'none' && el.getBoundingClientRect().width > 0;
          const right = document.querySelector('.status-right');
          return JSON.stringify({
            width: Math.round(bar.width),
            title: Math.round(document.querySelector('.status-title')?.getBoundingClientRect().width ?? 0),
            badge: Math.round(document.querySelector('.status-left .status-badge')?.getBoundingClientRect().width ?? 0),
            past: [...right.children].filter(shown).filter((c) => c.getBoundingClientRect().right > bar.right + 0.5 || c.getBoundingClientRect().left < right.getBoundingClientRect().left - 0.5).map((c) => c.className),
            shown: [...right.children].filter(shown).map((c) => c.className),
          });`),
      );
    const seen = await waitFor('the bar laid out at 820 px', async () => {
      const b = await bar();
      return b.width <= 820 && b.title > 0 && b.badge > 0 && b.past.length === 0 ? b : null;
    }).catch(async (err) => {
      throw new Error(`${err.message}: ${JSON.stringify(await bar())}`);
    });
    console.log(`  at ${seen.width} px: ${seen.shown.join(' | ')}`);
    writeFileSync(join(buildDir, 'e2e-status-bar-820.png'), await s.screenshot());
  });

  test('keep-visible: a tab activated past either end of the strip lies 28 px clear of that end\'s arrow, the ends leave none; in the tab column the active and the focused row lie whole in view', async (box) => {
    const s = await startEnglish(box, startProgram);
    const ids = [];
    for (let i = 0; i < 16; i++)
      ids.push(await s.run(`return window.__corvellaTest.state().openLocalTab('tab ' + arguments[0], { cwd: arguments[1] });`, i, box.root));
    const place = (id) =>
      s.run(`const strip = document.querySelector('.tab-strip');
        const tab = strip.querySelector('[data-tab-id="' + arguments[0] + '"]').getBoundingClientRect();
        const left = document.querySelector('.tab-edge.left');
        const right = document.querySelector('.tab-strip-frame > .tab-edge.right');
        return JSON.stringify({ scroll: strip.scrollLeft, left: left ? Math.round(tab.left - left.getBoundingClientRect().right) : null,
          right: right ? Math.round(right.getBoundingClientRect().left - tab.right) : null });`, id);
    const activate = async (id, what, ok) => {
      await s.call(`(id) => window.__corvellaTest.state().setActive(id)`, id);
      return waitFor(what, async () => {
        const p = JSON.parse(await place(id));
        return ok(p) ? p : null;
      }).catch(async (err) => {
        throw new Error(`${err.message}: ${await place(id)}`);
      });
    };
    const near28 = (n) => n !== null && Math.abs(n - 28) <= 1;
    await activate(ids[0], 'the first tab at the start, no left arrow', (p) => p.scroll === 0 && p.left === null && p.right !== null);
    // The first jump off the start: the left arrow comes and takes its room.
    const first = ids.findIndex((_, i) => i > 0);
    let jump = null;
    for (let i = first; i < ids.length && !jump; i++) {
      const p = JSON.parse(await place(ids[i]));
      if (p.right === null || p.right < 28) jump = ids[i];
    }
    const right = await activate(jump, 'the first tab past the right end 28 px clear of the right arrow', (p) => p.scroll > 2 && p.left !== null && near28(p.right));
    console.log(`  the first jump off the start: ${JSON.stringify(right)}`);
    await activate(ids.at(-1), 'the last tab at the end, no right arrow', (p) => p.scroll > 2 && p.right === null);
    const left = await activate(ids[2], 'the third tab 28 px clear of the left arrow', (p) => p.scroll > 2 && near28(p.left));
    console.log(`  the third tab: ${JSON.stringify(left)}`);
    await activate(ids[0], 'the first tab at the start again', (p) => p.scroll === 0 && p.left === null);

    // The tab column, in a window too low for sixteen rows.
    const [pid] = box.running('corvella-desktop');
    await resizeWindow(await waitForViewableWindow(pid, 60000, 50), 900, 420);
    await s.call(`() => window.__corvellaTest.state().updateSettings({ verticalTabs: true })`);
    const row = (id) =>
      s.run(`const list = document.querySelector('.vtabs-list');
        const tab = list?.querySelector('[data-tab-id="' + arguments[0] + '"]');
        if (!tab) return null;
        const l = list.getBoundingClientRect(), r = tab.getBoundingClientRect();
        return JSON.stringify({ scroll: list.scrollTop, over: list.scrollHeight > list.clientHeight + 1, whole: r.top >= l.top - 0.5 && r.bottom <= l.bottom + 0.5,
          focused: document.activeElement === tab });`, id);
    const inColumn = (id, what, ok) =>
      waitFor(what, async () => {
        const p = JSON.parse((await row(id)) ?? 'null');
        return p && ok(p) ? p : null;
      }).catch(async (err) => {
        throw new Error(`${err.message}: ${await row(id)}`);
      });
    await inColumn(ids[0], 'the column overflowing, its first row in view', (p) => p.over && p.whole);
    await s.call(`(id) => window.__corvellaTest.state().setActive(id)`, ids.at(-1));
    await inColumn(ids.at(-1), 'the last row active and whole in view', (p) => p.scroll > 0 && p.whole);
    await s.call(`(id) => window.__corvellaTest.state().setActive(id)`, ids[0]);
    await inColumn(ids[0], 'the first row active and whole in view', (p) => p.scroll === 0 && p.whole);
    // The keyboard: from the first row, ArrowUp wraps to the last, out of view until the focus shows it.
    await s.run(`document.querySelector('.vtabs-list [data-tab-id="' + arguments[0] + '"]').focus(); return true;`, ids[0]);
    await inColumn(ids[0], 'the first row focused', (p) => p.focused);
    await s.keys(KEY.up);
    await inColumn(ids.at(-1), 'the last row focused and whole in view', (p) => p.focused && p.whole && p.scroll > 0);
  });

  test('tabs by keyboard: Ctrl+F6 takes the focus from the pane to the active tab, the arrows move between tabs, Enter shows one, Shift+F10 opens its menu, Escape gives the focus back to the tab, and Ctrl+F6 back to the pane', async (box) => {
    const s = await startEnglish(box, startProgram);
    const ids = [];
    for (const name of ['one', 'two', 'three'])
      ids.push(await s.run(`return window.__corvellaTest.state().openLocalTab(arguments[0], { cwd: arguments[1] });`, name, box.root));
    // Every shell up first: a terminal that comes up takes the focus.
    await waitFor('three connected shells', async () => {
      const tabs = (await tabsOf(s)) ?? [];
      return ids.every((id) => tabs.find((t) => t.id === id)?.panes[0]?.status === 'connected');
    });
    await s.call(`(id) => window.__corvellaTest.state().setActive(id)`, ids[0]);
    await waitFor('the first tab active', async () => s.run(`return window.__corvellaTest.state().activeTabId === arguments[0];`, ids[0]));
    const focusedTab = () => s.run(`return document.activeElement?.closest('.tab-strip [data-tab-id]')?.dataset.tabId ?? null;`);
    const focusedPane = () =>
      s.run(`const el = document.activeElement; return el?.classList.contains('xterm-helper-textarea') ? el.closest('[data-pane-id]')?.dataset.paneId ?? null : null;`);
    const paneOf = async (id) => ((await tabsOf(s)) ?? []).find((t) => t.id === id)?.panes[0]?.id;
    const first = await paneOf(ids[0]);
    await waitFor("the first tab's terminal focused", async () => {
      if ((await focusedPane()) === first) return true;
      await s.run(`document.querySelector('[data-pane-id="' + arguments[0] + '"] .xterm-helper-textarea')?.focus(); return true;`, first);
      return false;
    });
    // From the pane: the strip's active tab takes the focus; the shell gets nothing.
    await s.keys([KEY.ctrl, KEY.f6]);
    await waitFor('the active tab focused', async () => (await focusedTab()) === ids[0]);
    await s.keys(KEY.right);
    await waitFor('the second tab focused', async () => (await focusedTab()) === ids[1]);
    await s.keys(KEY.enter);
    await waitFor('the second tab shown', async () => s.run(`return window.__corvellaTest.state().activeTabId === arguments[0];`, ids[1]));
    // Shown, the tab's terminal may take the keyboard as it comes up; the key brings it to the tab again.
    const second = await paneOf(ids[1]);
    const where = await waitFor('the focus on the shown tab or its terminal', async () => {
      if ((await focusedTab()) === ids[1]) return 'tab';
      return (await focusedPane()) === second ? 'pane' : null;
    });
    if (where === 'pane') {
      await s.keys([KEY.ctrl, KEY.f6]);
      await waitFor('the shown tab focused', async () => (await focusedTab()) === ids[1]);
    }
    await s.keys([KEY.shift, KEY.f10]);
    await waitFor("the tab's menu", async () =>
      s.run(`return [...document.querySelectorAll('.menu button')].some((b) => b.textContent.trim().startsWith('Rename'));`),
    );
    await s.keys(KEY.escape);
    await waitFor('the menu closed', async () => s.run(`return !document.querySelector('.menu');`));
    await waitFor('the focus back on the tab that opened the menu', async () => (await focusedTab()) === ids[1]);
    // And back: the pane the focus came from is hidden now, so the shown tab's pane.
    await s.keys([KEY.ctrl, KEY.f6]);
    await waitFor("the shown tab's terminal focused", async () => (await focusedPane()) === second);
    await s.keys([KEY.ctrl, KEY.f6]);
    await waitFor('the active tab focused again', async () => (await focusedTab()) === ids[1]);
    await s.keys([KEY.ctrl, KEY.f6]);
    await waitFor('the pane it came from focused again', async () => (await focusedPane()) === second);
  });
}
