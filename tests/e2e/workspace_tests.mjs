// End-to-end tests of saved projects and snippets in the real program: two
// split tabs in two folders, one running the coordination suite's fake
// Claude agent, saved from the tab menu and opened again in one go after a
// restart with the agent resuming its conversation; the projects file
// exported and imported through the file dialogs; a snippet run in a pane by
// its key, and a scheduled one caught up after a restart and run while the
// window is hidden to the tray. The store file is read back by Python's own
// TOML reader.

import { mkdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { KEY, waitFor } from './webdriver.mjs';
import { send } from './layout_tests.mjs';
// No first-start chores and no tabs brought back: every save and tab a test sees is its own.
import { SETTINGS, confirmCard, readStore, startEnglish, toastShown } from './settings_tests.mjs';
import { quit, requirePythonGi, screen, startTrayHost, tabsOf, writeFixtureStore } from './tab_tests.mjs';

const assert = (cond, what) => {
  if (!cond) throw new Error(what);
};

const here = dirname(fileURLToPath(import.meta.url));


/**
 * Puts the coordination suite's fake agent on the sandbox's PATH under the
 * name `claude`, as npm installs the real one, so that a start-up command and
 * a resume line run it by name.
 */
function installFakeClaude(box) {
  const bin = join(box.root, 'bin');
  mkdirSync(bin);
  symlinkSync(join(here, '..', 'coord', 'fake_agent.mjs'), join(bin, 'claude'));
  box.env.PATH = `${bin}:${box.env.PATH}`;
}

const state = (s, expr) => s.run(`const st = window.__corvellaTest.state(); return ${expr};`);

/** Every tab's layout as the page holds it: splits with their ratio, panes with their folders. */
const layouts = (s) =>
  state(
    s,
    `st.tabs.map((t) => {
      const walk = (l) => l.type === 'pane'
        ? { pane: l.pane.id, cwd: l.pane.cwd || l.pane.launchCwd || '', status: l.pane.status,
            sessionId: l.pane.sessionId ?? null, agent: l.pane.agentSession?.sessionId ?? null }
        : { dir: l.dir, ratio: l.ratio, a: walk(l.a), b: walk(l.b) };
      return { id: t.id, title: t.title, workspaceId: t.workspaceId ?? null, layout: walk(t.layout) };
    })`,
  );

const waitScreen = (s, paneId, test, what) =>
  waitFor(what, async () => {
    const lines = (await screen(s, paneId)) ?? [];
    return test(lines.join('\n')) ? lines : null;
  });

/** Opens the context menu of `css` where a right click at its middle would. */
const rightClick = (s, css) =>
  s.run(
    `const el = document.querySelector(arguments[0]);
     if (!el) return false;
     el.scrollIntoView({ block: 'center' });
     const r = el.getBoundingClientRect();
     el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2,
       clientX: r.left + r.width / 2, clientY: r.top + r.height / 2 }));
     return true;`,
    css,
  );

/** Clicks the menu entry whose text is `label`. */
async function menuItem(s, label) {
  await waitFor(`the menu entry "${label}"`, () =>
    s.run(
      `const item = [...document.querySelectorAll('.menu [role="menuitem"]')].find((b) => b.textContent === arguments[0]);
       if (item) item.dataset.e2ePick = '1';
       return !!item;`,
      label,
    ),
  );
  await s.click('.menu [data-e2e-pick]');
}

/** Drags the divider of the active tab by `dx` pixels with the pointer. */
async function dragDivider(s, dx) {
  const at = await waitFor('a divider', () =>
    s.run(
      // The dividers of the other tabs are in the page too, hidden and out of the window.
      `const r = [...document.querySelectorAll('.pane-divider')]
         .filter((d) => getComputedStyle(d).visibility === 'visible')
         .map((d) => d.getBoundingClientRect()).find((b) => b.width > 0 && b.height > 0);
       return r ? { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) } : null;`,
    ),
  );
  await s.req('POST', '/actions', {
    actions: [
      {
        type: 'pointer',
        id: 'mouse',
        parameters: { pointerType: 'mouse' },
        actions: [
          { type: 'pointerMove', origin: 'viewport', x: at.x, y: at.y },
          { type: 'pointerDown', button: 0 },
          { type: 'pointerMove', origin: 'viewport', x: at.x + Math.round(dx / 2), y: at.y, duration: 100 },
          { type: 'pointerMove', origin: 'viewport', x: at.x + dx, y: at.y, duration: 100 },
          { type: 'pointerUp', button: 0 },
        ],
      },
    ],
  });
  await s.req('DELETE', '/actions');
}

/** Opens a local tab in `cwd` (with a start-up command) and splits it; answers the tab's id. */
async function openSplitTab(s, title, cwd, startup) {
  const before = ((await tabsOf(s)) ?? []).length;
  const tabId = await s.run(
    `return window.__corvellaTest.state().openLocalTab(arguments[0], { cwd: arguments[1], startup: arguments[2] || undefined });`,
    title,
    cwd,
    startup,
  );
  await waitFor(`the tab ${title} connected`, async () => {
    const tabs = (await tabsOf(s)) ?? [];
    return tabs.length === before + 1 && tabs.at(-1).panes.every((p) => p.status === 'connected');
  });
  await s.run(`window.__corvellaTest.state().setActive(arguments[0]); window.__corvellaTest.state().splitActive('row');`, tabId);
  await waitFor(`the tab ${title} split`, async () => {
    const tab = ((await tabsOf(s)) ?? []).find((t) => t.id === tabId);
    return tab?.panes.length === 2 && tab.panes.every((p) => p.status === 'connected');
  });
  return tabId;
}

/** The row of the saved project named `name` in the Projects section. */
const projectRow = async (s, name) => {
  const id = await waitFor(`the project row ${name}`, () =>
    s.run(
      `const row = [...document.querySelectorAll('[data-project-row]')].find((r) => r.querySelector('.project-name')?.textContent === arguments[0]);
       return row?.dataset.projectRow ?? null;`,
      name,
    ),
  );
  return `[data-project-row="${id}"]`;
};

export function workspaceTests({ test, startProgram }) {
  test('projects: a project whose folder was deleted says which folder is missing when it opens', async (box) => {
    writeFixtureStore(box, SETTINGS);
    const folder = join(box.root, 'gone-app');
    mkdirSync(folder);
    const s = await startEnglish(box, startProgram);
    const tabId = await s.run(
      `return window.__corvellaTest.state().openLocalTab('gone', { cwd: arguments[0] });`,
      folder,
    );
    await waitFor('the tab connected', async () =>
      ((await tabsOf(s)) ?? []).some((t) => t.id === tabId && t.panes.every((p) => p.status === 'connected')),
    );
    const saved = await s.call(`async () => (await window.__corvellaTest.state().saveWorkspace('Gone'))?.id ?? null`);
    assert(saved.ok && saved.v, `the project was not saved: ${JSON.stringify(saved)}`);
    const id = saved.v;
    await s.run(`window.__corvellaTest.state().closeTabs([arguments[0]]); return true;`, tabId);
    await waitFor('the tab closed', async () => ((await tabsOf(s)) ?? []).length === 0);
    rmSync(folder, { recursive: true });

    await s.run(`void window.__corvellaTest.state().openProject(arguments[0]); return true;`, id);
    const opened = await toastShown(s, /^Opened project 'Gone'/);
    assert(
      opened.variant === 'warn' && opened.text.includes(`the folder ${folder} is missing`),
      `open: ${JSON.stringify(opened)}`,
    );
  });

  test('projects: two split tabs in two folders, one with a fake Claude agent, saved from the tab menu, come back in one go after a restart with the agent resumed, and are reused the next time', async (box) => {
    installFakeClaude(box);
    writeFixtureStore(box, SETTINGS);
    const folderA = join(box.root, 'app');
    const folderB = join(box.root, 'site');
    mkdirSync(folderA);
    mkdirSync(folderB);
    const conversation = `ws-conv-${process.pid}`;
    let s = await startEnglish(box, startProgram);

    const tabA = await openSplitTab(s, 'app', folderA, `claude ${conversation}`);
    const tabB = await openSplitTab(s, 'site', folderB, '');
    let [a] = (await layouts(s)).filter((t) => t.id === tabA);
    const agentPane = a.layout.a;
    await waitScreen(s, agentPane.pane, (t) => t.includes('fake agent ready'), 'the fake agent');
    // A conversation: the agent keeps one once it has been prompted.
    await send(s, agentPane.sessionId, 'hello there\r');
    await waitScreen(s, agentPane.pane, (t) => t.includes('answer to: hello there'), 'the agent to answer');
    await waitFor('the window to see the conversation', async () => {
      const [t] = (await layouts(s)).filter((x) => x.id === tabA);
      return t.layout.a.agent === conversation;
    });

    // The divider of the active tab (site) is dragged to the right.
    await s.run(`window.__corvellaTest.state().setActive(arguments[0]);`, tabB);
    await dragDivider(s, 120);
    const dragged = await waitFor('the divider moved', async () => {
      const [t] = (await layouts(s)).filter((x) => x.id === tabB);
      return t.layout.ratio > 0.55 ? t.layout.ratio : null;
    });

    // Tab menu → "Save as project…", "All", a name, Save.
    await rightClick(s, `[data-tab-id="${tabA}"]`);
    await menuItem(s, 'Save as project…');
    await waitFor('the save dialog', () => s.run(`return !!document.querySelector('.project-save');`));
    await s.click('.project-tabs-head .btn');
    await s.click('.project-save input.confirm-input');
    await s.type('Duo');
    await s.click('.project-save .confirm-actions .btn.primary');
    await toastShown(s, "Saved project 'Duo' (2 tabs)");

    const store = await waitFor('the project in the store file', async () => {
      const st = readStore(box);
      return st.workspaces?.length === 1 ? st : null;
    });
    const [saved] = store.workspaces;
    assert(saved.name === 'Duo' && saved.tabs.length === 2, `stored: ${JSON.stringify(saved)}`);
    for (const [i, folder] of [folderA, folderB].entries()) {
      const layout = saved.tabs[i].layout;
      assert(layout.type === 'split' && layout.a && layout.b, `tab ${i} layout: ${JSON.stringify(layout)}`);
      assert(layout.a.cwd === folder && layout.b.cwd === folder, `tab ${i} folders: ${JSON.stringify(layout)}`);
    }
    assert(Math.abs(saved.tabs[1].layout.ratio - dragged) < 1e-9, `ratio ${saved.tabs[1].layout.ratio} vs ${dragged}`);
    assert(
      saved.tabs[0].layout.a.startup === `claude ${conversation}` &&
        saved.tabs[0].layout.a.agent?.sessionId === conversation,
      `the agent pane: ${JSON.stringify(saved.tabs[0].layout.a)}`,
    );

    await quit(box, s);
    await s.close();

    s = await startEnglish(box, startProgram);
    assert(((await tabsOf(s)) ?? []).length === 0, 'tabs came back with startupMode "none"');
    await s.click(await projectRow(s, 'Duo'));
    const opened = await toastShown(s, /^Opened project 'Duo'/);
    assert(
      opened.text === "Opened project 'Duo' — 2 new tabs, 0 already open" && opened.variant === 'success',
      `open: ${JSON.stringify(opened)}`,
    );
    const back = await waitFor('both tabs connected', async () => {
      const tabs = await layouts(s);
      const panes = tabs.flatMap((t) => (t.layout.pane ? [t.layout] : [t.layout.a, t.layout.b]));
      return tabs.length === 2 && panes.every((p) => p.status === 'connected') ? tabs : null;
    });
    for (const [i, folder] of [folderA, folderB].entries()) {
      const { layout, workspaceId } = back[i];
      assert(workspaceId === saved.id, `tab ${i} belongs to ${workspaceId}`);
      assert(layout.dir === 'row' && layout.a.cwd === folder && layout.b.cwd === folder, `tab ${i}: ${JSON.stringify(layout)}`);
    }
    assert(Math.abs(back[1].layout.ratio - dragged) < 1e-9, `reopened ratio ${back[1].layout.ratio} vs ${dragged}`);
    const resumed = back[0].layout.a;
    const lines = await waitScreen(s, resumed.pane, (t) => t.includes(`resumed ${conversation}`), 'the agent resumed');
    assert(
      lines.some((l) => l.includes(`claude --resume ${conversation}`)),
      `the resume line is not on the screen:\n${lines.join('\n')}`,
    );

    // Opening it again reuses both tabs.
    const shown = (await s.run(`return window.__corvellaTest.toasts();`)).length;
    await s.click(await projectRow(s, 'Duo'));
    const again = await waitFor('the second open', async () =>
      (await s.run(`return window.__corvellaTest.toasts();`))
        .slice(shown)
        .find((t) => t.text.startsWith("Opened project 'Duo'")),
    );
    assert(again.text === "Opened project 'Duo' — 0 new tabs, 2 already open", `again: ${again.text}`);
    assert((await layouts(s)).length === 2, 'the second open added tabs');
  });

  test('projects: the section menu exports the list and imports a file through the file dialogs, listing each of its 15 commands whole first', async (box) => {
    writeFixtureStore(box, SETTINGS);
    const s = await startEnglish(box, startProgram);
    const folder = join(box.root, 'w');
    mkdirSync(folder);
    await openSplitTab(s, 'w', folder, '');
    const saved = await s.call(`() => window.__corvellaTest.state().saveWorkspace('Kept', {})`);
    assert(saved.ok && saved.v?.name === 'Kept', `saveWorkspace: ${JSON.stringify(saved)}`);

    const out = join(box.root, 'projects.json');
    assert((await s.test('dialog_answer', { answer: out })).ok, 'dialog_answer');
    await rightClick(s, '.projects-section .srv-section-head');
    await menuItem(s, 'Export projects (JSON)…');
    await toastShown(s, 'Exported 1 project (no passwords in the file)');
    const exported = JSON.parse(readFileSync(out, 'utf8'));
    assert(
      exported.format === 'corvella-projects' && exported.version === 1 && exported.projects[0].name === 'Kept',
      `export: ${JSON.stringify(exported)}`,
    );

    // A file whose panes type 15 different commands, the last one long.
    const commands = Array.from({ length: 15 }, (_, i) => `echo import-${i + 1}`);
    commands[14] = `echo ${'x'.repeat(150)} tail-end`;
    const pane = (startup) => ({ type: 'pane', kind: 'local', cwd: folder, startup });
    const file = join(box.root, 'incoming.json');
    writeFileSync(
      file,
      JSON.stringify({
        format: 'corvella-projects',
        version: 1,
        projects: [{ name: 'Many', tabs: commands.map((c) => ({ title: c.slice(0, 12), layout: pane(c) })) }],
      }),
    );
    assert((await s.test('dialog_answer', { answer: file })).ok, 'dialog_answer');
    await rightClick(s, '.projects-section .srv-section-head');
    await menuItem(s, 'Import projects (JSON)…');
    const question = await confirmCard(s);
    assert(question === 'The 1 project being imported runs these commands when opened:\nOnly import a file you trust. Import it?',
      `question: ${question}`);
    const details = await s.run(`return document.querySelector('.confirm-overlay .confirm-details')?.textContent ?? '';`);
    assert(details === commands.map((c) => `• ${c}`).join('\n'), `the listed commands:\n${details}`);
    await s.click('.confirm-overlay .btn.danger');
    await toastShown(s, 'Imported 1 project');
    const names = await waitFor('both projects in the store file', async () => {
      const list = (readStore(box).workspaces ?? []).map((w) => w.name);
      return list.length === 2 ? list : null;
    });
    assert(JSON.stringify(names) === JSON.stringify(['Kept', 'Many']), `stored: ${JSON.stringify(names)}`);
  });

  test('snippets: Alt+1 runs the first snippet in the active pane, and a schedule is caught up after a restart and runs while the window is hidden to the tray', async (box) => {
    requirePythonGi('tray host');
    const snippet = (id, name, body, schedule) =>
      `\n[[snippets]]\nid = "${id}"\nname = "${name}"\nbody = "${body}"\nsendEnter = true\n` +
      (schedule
        ? `schedule = { ${Object.entries(schedule).map(([k, v]) => `${k} = ${JSON.stringify(v)}`).join(', ')} }\n`
        : '');
    writeFixtureStore(box, SETTINGS);
    const storePath = join(box.env.XDG_CONFIG_HOME, 'corvella', 'servers.toml');
    const scheduled = '5b0c7a52-0d8e-4c1e-9a57-3f1d2e6c9b01';
    writeFileSync(
      storePath,
      readFileSync(storePath, 'utf8') +
        snippet('0f6b5c2e-8f3a-4d7b-9c1e-2a4b6c8d0e11', 'Greet', 'echo snippet-$((6*7))') +
        snippet(scheduled, 'Hourly', 'echo scheduled-$((6*7))', {
          enabled: true,
          freq: 'hourly',
          minute: 0,
          host: 'local',
          graceMin: 180,
        }),
    );
    const host = await startTrayHost(box);
    let s = await startEnglish(box, startProgram);

    await s.run(`window.__corvellaTest.state().openLocalTab(); return true;`);
    const pane = await waitFor('a connected shell', async () => {
      const p = ((await tabsOf(s)) ?? []).flatMap((t) => t.panes);
      return p.length === 1 && p[0].status === 'connected' ? p[0] : null;
    });
    await waitScreen(s, pane.id, (t) => /[$#] ?$/m.test(t), 'the shell prompt');
    await waitFor('the terminal focused', async () =>
      s.run(`return document.activeElement?.closest('[data-pane-id]')?.dataset.paneId === arguments[0];`, pane.id),
    );
    await s.keys([KEY.alt, '1']);
    await waitScreen(s, pane.id, (t) => t.split('\n').some((l) => l.trim() === 'snippet-42'), 'the snippet output');

    // The first check records the schedule's latest slot without running it.
    const recorded = await waitFor('the slot recorded', async () =>
      s.run(`return JSON.parse(localStorage.getItem('corvella.autoRuns') ?? '{}')[arguments[0]] ?? null;`, scheduled),
    );
    assert(((await tabsOf(s)) ?? []).length === 1, 'the first sight of a schedule ran it');
    const hourBack = () =>
      s.run(
        `const runs = JSON.parse(localStorage.getItem('corvella.autoRuns') ?? '{}');
         runs[arguments[0]] -= 3600000;
         localStorage.setItem('corvella.autoRuns', JSON.stringify(runs));
         return runs[arguments[0]];`,
        scheduled,
      );
    const back = await hourBack();
    assert(back === recorded - 3600000, `moved the slot to ${back}`);
    await quit(box, s);
    await s.close();

    s = await startEnglish(box, startProgram);
    await toastShown(s, '⏰ Automation ran: Hourly');
    const closeToTray = await s.call(`() => window.__corvellaTest.state().updateSettings({ closeToTray: true })`);
    assert(closeToTray.ok, `closeToTray: ${JSON.stringify(closeToTray)}`);
    const ranTab = await waitFor('the scheduled tab', async () => {
      const tabs = (await tabsOf(s)) ?? [];
      return tabs.find((t) => t.title === '⏰ Hourly' && t.panes[0].status === 'connected') ?? null;
    });
    await waitScreen(s, ranTab.panes[0].id, (t) => t.split('\n').some((l) => l.trim() === 'scheduled-42'), 'the scheduled output');

    // Hidden to the tray, a slot that comes due still runs.
    await waitFor('the tray item to register', async () => host.output.includes('item '));
    const visible = async () => (await s.invoke('plugin:window|is_visible')).v;
    await waitFor('the window shown', visible);
    await s.invoke('plugin:window|close');
    await waitFor('the window hidden to the tray', async () => (await visible()) === false);
    await hourBack();
    const second = await waitFor('a second scheduled tab while hidden', async () => {
      const tabs = ((await tabsOf(s)) ?? []).filter((t) => t.title === '⏰ Hourly');
      return tabs.length === 2 && tabs[1].panes[0].status === 'connected' ? tabs[1] : null;
    }, 120000);
    assert((await visible()) === false, 'the scheduled run showed the window');
    await waitScreen(s, second.panes[0].id, (t) => t.split('\n').some((l) => l.trim() === 'scheduled-42'), 'the output of the run while hidden');
  });
}
