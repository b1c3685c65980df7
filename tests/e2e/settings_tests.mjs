// End-to-end tests of the settings panel in the real program: opening and
// searching it, a dragged slider saved once, the headings of every language,
// a shortcut rebound by pressing it, a scheduled snippet saved (and a save
// that fails), the reset beside a daemon-hosted pane, and a bundle carried
// from one private home to another. The store file is read back by Python's
// own TOML reader, a reader that is not ours.

import { execFileSync } from 'node:child_process';
import { appendFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, rmdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { KEY, Sandbox, waitFor } from './webdriver.mjs';
import { tabsOf, waitPrompt, writeFixtureStore } from './tab_tests.mjs';

const assert = (cond, what) => {
  if (!cond) throw new Error(what);
};

// No first-start chores (the lead snippet, the notification defaults), so
// every save a test sees is one the test caused.
export const SETTINGS = {
  defaultsVersion: 1,
  snippetSeed: 1,
  notifyDefaults: 1,
  closeToTray: false,
  confirmQuit: false,
  useDaemon: false,
  startupMode: 'none',
  contextMenuOffered: true,
};

const storeFile = (box) => join(box.env.XDG_CONFIG_HOME, 'corvella', 'servers.toml');

/** The store file as Python's tomllib reads it. */
export function readStore(box) {
  const script = [
    'import json, sys, tomllib',
    'with open(sys.argv[1], "rb") as f:',
    '    print(json.dumps(tomllib.load(f), default=str))',
  ].join('\n');
  return JSON.parse(
    execFileSync('/usr/bin/python3', ['-c', script, storeFile(box)], {
      encoding: 'utf8',
    }),
  );
}

/** Waits until the stored record passes `check`; answers the store. */
const waitStore = (box, what, check) =>
  waitFor(`the store file to hold ${what}`, async () => {
    const store = readStore(box);
    return check(store.settings ?? {}, store) ? store : null;
  });

const state = (s, expr) => s.run(`const st = window.__corvellaTest.state(); return ${expr};`);

export async function startEnglish(box, startProgram) {
  const s = await startProgram(box);
  await waitFor('the automation hooks', async () =>
    s.run(`return !!window.__corvellaTest?.state().settings;`),
  );
  await s.call(`() => window.__corvellaTest.state().setLocale('en')`);
  await waitFor('the English interface', async () => (await state(s, 'st.locale')) === 'en');
  return s;
}

/** Opens a local tab and waits for its shell at a prompt; answers its pane. */
async function openLocalPane(s) {
  await s.run(`window.__corvellaTest.state().openLocalTab(); return true;`);
  const pane = await waitFor('a connected local shell', async () => {
    const panes = ((await tabsOf(s)) ?? []).flatMap((t) => t.panes);
    return panes.length === 1 && panes[0].status === 'connected' && panes[0].sessionId ? panes[0] : null;
  });
  await waitPrompt(s, pane.id);
  return pane;
}

const panelOpen = (s) => s.run(`return !!document.querySelector('.settings-panel');`);

/** Opens the panel with its shortcut and goes to `section` (by its navigation button). */
async function openSection(s, section) {
  if (!(await panelOpen(s))) {
    await s.keys([KEY.ctrl, ',']);
    await waitFor('the settings panel', () => panelOpen(s));
  }
  if (section !== 'appearance') await s.click(`.settings-nav-item[data-section="${section}"]`);
  await waitFor(`the ${section} section`, async () =>
    s.run(
      `return document.querySelector('[data-section-body]')?.dataset.sectionBody === arguments[0];`,
      section,
    ),
  );
}

/** Chooses `value` in a select, as picking it from the list does. */
async function choose(s, css, value) {
  const ok = await s.run(
    `const el = document.querySelector(arguments[0]);
     if (!el || ![...el.options].some((o) => o.value === arguments[1])) return false;
     Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(el, arguments[1]);
     el.dispatchEvent(new Event('change', { bubbles: true }));
     return true;`,
    css,
    value,
  );
  assert(ok, `no choice ${value} in ${css}`);
}

/** The first toast since the start whose text is `match` (or matches it): {text, variant}. */
export const toastShown = (s, match) =>
  waitFor(`a toast ${match}`, async () =>
    (await s.run(`return window.__corvellaTest.toasts();`)).find((t) =>
      typeof match === 'string' ? t.text === match : match.test(t.text),
    ),
  );

/** The text of the open yes/no card, once one shows. */
export const confirmCard = (s) =>
  waitFor('a confirmation card', () =>
    s.run(`return document.querySelector('.confirm-overlay .confirm-msg')?.textContent ?? null;`),
  );

const HEADINGS = {
  en: ['Appearance', ['Language', 'Theme', 'Font', 'Readability', 'Window & tabs']],
  ko: ['모양', ['언어', '테마', '글꼴', '가독성', '창 · 탭']],
  ja: ['外観', ['言語', 'テーマ', 'フォント', '読みやすさ', 'ウィンドウ · タブ']],
  zh: ['外观', ['语言', '主题', '字体', '可读性', '窗口 · 标签页']],
};

/** A Secret Service of the sandbox's own, unlocked, before the program asks for one. */
async function startKeyring(box) {
  const keyring = box.spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], {
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  keyring.stdin.end('e2e-keyring-password');
  await waitFor('the keyring on the bus', async () =>
    execFileSync(
      'gdbus',
      [
        'call',
        '--session',
        '--dest',
        'org.freedesktop.DBus',
        '--object-path',
        '/org/freedesktop/DBus',
        '--method',
        'org.freedesktop.DBus.NameHasOwner',
        'org.freedesktop.secrets',
      ],
      { env: box.env, encoding: 'utf8' },
    ).includes('true'),
  );
}

const secretIn = (box, account) => {
  try {
    const out = execFileSync('secret-tool', ['lookup', 'service', 'Corvella', 'account', account], {
      env: box.env,
      encoding: 'utf8',
    });
    return out.replace(/\n$/, '');
  } catch {
    return null;
  }
};

const SERVER = {
  id: 'e2e-bundle-server',
  name: 'bundle box',
  host: '192.0.2.7',
  user: 'deploy',
};

export function settingsTests({ test, startProgram }) {
  test('settings: a hand-broken store names its file and line at start, says nothing was changed, and is left as it was', async (box) => {
    const file = storeFile(box);
    mkdirSync(dirname(file), { recursive: true, mode: 0o700 });
    const broken = 'version = 4\n\n[settings]\nfontSize = = 14\n';
    writeFileSync(file, broken, { mode: 0o600 });
    const s = await startProgram(box);
    await waitFor('the automation hooks', async () => s.run(`return !!window.__corvellaTest;`));
    // The page's language is the machine's: the file's path comes first and
    // the line after it in every one of them.
    const escaped = file.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
    const toast = await toastShown(s, new RegExp(`${escaped}[^]*\\b4\\b`));
    assert(toast.variant === 'warn', `the notice: ${JSON.stringify(toast)}`);
    const action = await s.run(`return window.__corvellaTest.state().toastAction?.label ?? null;`);
    assert(action, 'the notice offers no way to open the file');
    assert(readFileSync(file, 'utf8') === broken, 'the broken store file was changed');
  });

  test('settings: Ctrl+, opens appearance and only then fetches the panel; "scroll" goes to terminal, "zzz" matches nothing, Escape closes', async (box) => {
    writeFixtureStore(box, SETTINGS);
    const s = await startEnglish(box, startProgram);
    await waitFor('the welcome screen', async () => s.run(`return !!document.querySelector('.welcome');`));
    // The page asks for a lazily imported module by adding its preload
    // link (the web view keeps no timing entries for the program's own
    // scheme), so that link shows when the panel's code was fetched.
    const fetched = () =>
      s.run(
        `return [...document.querySelectorAll('link')].some((l) => /\\/settings_panel-[^/]*\\.js$/.test(l.href));`,
      );
    assert(!(await fetched()), 'the settings panel was fetched before it was opened');

    await s.keys([KEY.ctrl, ',']);
    await waitFor('the settings panel', () => panelOpen(s));
    assert(await fetched(), 'opening the panel did not fetch its module');
    const shown = await s.run(`return [document.querySelector('.settings-nav-item.active')?.dataset.section,
      document.querySelector('.settings-content h2')?.textContent];`);
    assert(shown[0] === 'appearance' && shown[1] === 'Appearance', `first section: ${JSON.stringify(shown)}`);

    await s.click('.set-search input');
    await s.type('scroll');
    const view = await waitFor('the terminal section with its hits', async () => {
      const v = await s.run(`return {
        section: document.querySelector('[data-section-body]')?.dataset.sectionBody,
        listed: [...document.querySelectorAll('.settings-nav-item')].map((b) => b.dataset.section),
        hits: [...document.querySelectorAll('.settings-body .set-hit')].map((el) => el.querySelector('[data-key]')?.dataset.key ?? el.textContent),
      };`);
      return v.section === 'terminal' ? v : null;
    });
    assert(
      view.listed.includes('terminal') && !view.listed.includes('appearance'),
      `listed: ${JSON.stringify(view)}`,
    );
    for (const key of ['scrollback', 'scrollSensitivity'])
      assert(view.hits.includes(key), `${key} is not marked: ${JSON.stringify(view.hits)}`);

    await s.run(`document.querySelector('.set-search input').select(); return true;`);
    await s.type('zzz');
    const none = await waitFor('no matching section', async () => {
      const v = await s.run(`return { none: document.querySelector('.settings-none')?.textContent ?? null,
        listed: document.querySelectorAll('.settings-nav-item').length,
        section: document.querySelector('[data-section-body]')?.dataset.sectionBody };`);
      return v.none ? v : null;
    });
    assert(
      none.none === 'No matching settings' && none.listed === 0 && none.section === 'terminal',
      `"zzz": ${JSON.stringify(none)}`,
    );

    // The focus is in the search field, inside the panel.
    await s.keys(KEY.escape);
    await waitFor(
      'the panel to close',
      async () => !(await panelOpen(s)) && !(await state(s, 'st.settingsOpen')),
    );
  });

  test('settings: a font-size slider dragged across ten steps saves once, the file and the open pane follow; every language has its headings, and the Korean snippet folder hint fits its field', async (box) => {
    writeFixtureStore(box, SETTINGS);
    appendFileSync(
      storeFile(box),
      '\n[[snippets]]\nid = "sn1"\nname = "Build"\nbody = "make -j4"\nsendEnter = true\nhost = ""\ncwd = ""\nkind = ""\ncoordOnly = false\n',
    );
    const s = await startEnglish(box, startProgram);
    const pane = await openLocalPane(s);
    const before = await s.run(`return window.__corvellaTest.fontSize(arguments[0]);`, pane.id);
    await openSection(s, 'appearance');
    const saves = () => s.run(`return window.__corvellaTest.calls('save_settings');`);
    const savesBefore = await saves();

    const slider = '.settings-body input[type="range"][data-key="fontSize"]';
    await s.run(
      `const el = document.querySelector(arguments[0]); el.scrollIntoView({ block: 'center' });
      window.__e2eSlider = []; el.addEventListener('input', () => window.__e2eSlider.push(Number(el.value)));
      return true;`,
      slider,
    );
    const track = await s.run(
      `const r = document.querySelector(arguments[0]).getBoundingClientRect();
      return { width: r.width, min: Number(document.querySelector(arguments[0]).min), max: Number(document.querySelector(arguments[0]).max) };`,
      slider,
    );
    // From the track's left end (the minimum) one step's width at a time.
    const stepPx = Math.ceil(track.width / (track.max - track.min));
    const element = await s.find(slider);
    const moves = [];
    for (let i = 0; i < 10; i++) moves.push({ type: 'pointerMove', origin: 'pointer', x: stepPx, y: 0 });
    await s.req('POST', '/actions', {
      actions: [
        {
          type: 'pointer',
          id: 'mouse',
          parameters: { pointerType: 'mouse' },
          actions: [
            {
              type: 'pointerMove',
              origin: element,
              x: -Math.floor(track.width / 2) + 2,
              y: 0,
            },
            { type: 'pointerDown', button: 0 },
            ...moves,
            { type: 'pointerUp', button: 0 },
          ],
        },
      ],
    });
    await s.req('DELETE', '/actions');
    const seen = await s.run(`return window.__e2eSlider;`);
    assert(new Set(seen).size >= 10, `the drag crossed fewer than ten steps: ${JSON.stringify(seen)}`);
    const last = await state(s, 'st.settings.fontSize');
    assert(last === seen[seen.length - 1], `the record holds ${last} after a drag ending at ${seen.at(-1)}`);

    await waitStore(box, `fontSize ${last}`, (st) => st.fontSize === last);
    // The drag is one change, saved once when let go, however slowly it went.
    const made = (await saves()) - savesBefore;
    assert(made === 1, `the drag made ${made} save_settings calls`);
    await waitFor('the pane drawn in the new size', async () => {
      const now = await s.run(`return window.__corvellaTest.fontSize(arguments[0]);`, pane.id);
      return now !== before && now === last;
    });

    for (const [locale, [title, headings]] of Object.entries(HEADINGS)) {
      await choose(s, '.settings-body select[data-key="locale"]', locale);
      const got = await waitFor(`the ${locale} headings`, async () => {
        const v = await s.run(`return [document.querySelector('.settings-content h2')?.textContent,
          [...document.querySelectorAll('.settings-body h3.set-heading')].map((h) => h.textContent)];`);
        return v[0] === title ? v : null;
      });
      assert(
        JSON.stringify(got[1]) === JSON.stringify(headings),
        `${locale} headings: ${JSON.stringify(got[1])}`,
      );
    }

    // The folder field's hint, measured in this window's own fonts (which
    // differ from a plain browser's), fits in Korean, the longest of the four.
    await choose(s, '.settings-body select[data-key="locale"]', 'ko');
    await waitFor('the Korean interface', async () => (await state(s, 'st.locale')) === 'ko');
    await openSection(s, 'snippets');
    const cut = await waitFor('the snippet folder field', () =>
      s.run(`const input = document.querySelector('.snippet-row [data-key="cwd"]');
        if (!input || !input.placeholder) return null;
        const style = getComputedStyle(input);
        const g = document.createElement('canvas').getContext('2d');
        g.font = style.font;
        const room = input.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
        return { cut: g.measureText(input.placeholder).width > room, text: input.placeholder, room };`),
    );
    assert(!cut.cut, `the folder hint "${cut.text}" is cut in ${cut.room}px`);
  });

  test('settings: Ctrl+Shift+D captured for "Split right" moves it from "Split down" and splits a local pane right; Ctrl+3 is refused, Shift+A ignored', async (box) => {
    writeFixtureStore(box, SETTINGS);
    const s = await startEnglish(box, startProgram);
    const pane = await openLocalPane(s);
    await openSection(s, 'shortcuts');
    const row = (action) => `.sc-row[data-action="${action}"]`;
    const listening = (action) =>
      s.run(`return !!document.querySelector(arguments[0] + ' .sc-key.listening');`, row(action));

    await s.click(`${row('splitRight')} .sc-change`);
    await waitFor('Split right listening', () => listening('splitRight'));
    await s.keys([KEY.ctrl, KEY.shift, 'd']);
    await toastShown(s, 'Moved Ctrl+Shift+D to this action');
    const stored = await waitStore(
      box,
      'the moved shortcut',
      (st) => st.keybinds?.splitRight === 'ctrl+shift+d',
    );
    assert(
      stored.settings.keybinds.splitDown === '',
      `keybinds: ${JSON.stringify(stored.settings.keybinds)}`,
    );
    const caps = await s.run(
      `return [document.querySelector(arguments[0] + ' .sc-key').textContent,
      document.querySelector(arguments[1] + ' .sc-key').textContent];`,
      row('splitRight'),
      row('splitDown'),
    );
    assert(caps[0] === 'Ctrl+Shift+D' && caps[1] === 'None', `shown keys: ${JSON.stringify(caps)}`);

    await s.click(`${row('newLocal')} .sc-change`);
    await waitFor('New local shell listening', () => listening('newLocal'));
    await s.keys([KEY.ctrl, '3']);
    await toastShown(s, 'Ctrl+1–9 is reserved for switching tabs');
    assert(!(await listening('newLocal')), 'a refused key left the row listening');

    await s.click(`${row('newLocal')} .sc-change`);
    await waitFor('New local shell listening again', () => listening('newLocal'));
    await s.keys([KEY.shift, 'a']);
    assert(await listening('newLocal'), 'Shift+A ended the capture');
    await s.keys(KEY.escape);
    await waitFor('the capture to end', async () => !(await listening('newLocal')));
    assert(await panelOpen(s), 'the Escape that ended the capture closed the panel');
    const keybinds = await state(s, 'st.settings.keybinds');
    assert(
      Object.keys(keybinds).length === 2 &&
        keybinds.splitRight === 'ctrl+shift+d' &&
        keybinds.splitDown === '',
      `keybinds after the refused and ignored keys: ${JSON.stringify(keybinds)}`,
    );

    await s.keys(KEY.escape);
    await waitFor('the panel to close', async () => !(await panelOpen(s)));
    await s.run(
      `document.querySelector('[data-pane-id="${pane.id}"] .xterm-helper-textarea')?.focus(); return true;`,
    );
    await waitPrompt(s, pane.id);
    await s.keys([KEY.ctrl, KEY.shift, 'd']);
    const layout = await waitFor('the pane split', async () => {
      const l = await state(s, 'st.tabs[0].layout');
      return l?.type === 'split' ? l : null;
    });
    assert(layout.dir === 'row', `Ctrl+Shift+D split ${layout.dir}, not to the right`);
    await waitFor('both panes connected', async () => {
      const panes = ((await tabsOf(s)) ?? []).flatMap((t) => t.panes);
      return panes.length === 2 && panes.every((p) => p.status === 'connected');
    });
  });

  test('settings: template "Weekly release check" needs a run target before its schedule runs; a failed save keeps it unsaved, the next writes it with an id', async (box) => {
    writeFixtureStore(box, SETTINGS);
    const s = await startEnglish(box, startProgram);
    await openSection(s, 'snippets');
    const rows = () =>
      s.run(
        `return [...document.querySelectorAll('.snippet-row input.snippet-name')].filter((i) => i.value === 'Weekly release check').length;`,
      );
    const enable = '.sched-editor input[data-key="sched.enabled"]';
    const saveButton = () =>
      s.run(`const b = document.querySelector('.snippet-actions [data-save]');
      return { disabled: b.disabled, unsaved: b.classList.contains('unsaved') };`);

    await s.click('.snippet-actions [data-gallery]');
    await s.click('[data-template="tpl-auto-release"]');
    await waitFor('the schedule editor', () => s.run(`return !!document.querySelector('.sched-editor');`));
    assert((await rows()) === 1, 'the template did not add one row');
    const off = await s.run(
      `const e = document.querySelector(arguments[0]); return [e.disabled, e.checked];`,
      enable,
    );
    assert(off[0] === true && off[1] === false, `enable switch without a target: ${JSON.stringify(off)}`);
    await s.click(enable).catch(() => {});
    assert(
      !(await s.run(`return document.querySelector(arguments[0]).checked;`, enable)),
      'a schedule without a target was enabled',
    );

    await choose(s, '.sched-editor select[data-key="sched.host"]', 'local');
    await waitFor(
      'the enable switch free',
      async () => !(await s.run(`return document.querySelector(arguments[0]).disabled;`, enable)),
    );
    await s.click(enable);
    await waitFor('the schedule enabled', () =>
      s.run(`return document.querySelector(arguments[0]).checked;`, enable),
    );

    // The store's temporary file cannot be created: a folder holds its name.
    const blocker = join(box.env.XDG_CONFIG_HOME, 'corvella', 'servers.tmp');
    mkdirSync(blocker);
    await s.click('.snippet-actions [data-save]');
    const failure = await toastShown(s, /^Snippets were not saved: /);
    assert(failure.variant === 'warn', `the failure shows as ${failure.variant}`);
    assert(/servers\.tmp/.test(failure.text), `the failure does not say what failed: ${failure.text}`);
    assert((await rows()) === 1, 'the failed save changed the rows');
    const after = await saveButton();
    assert(!after.disabled && after.unsaved, `after the failed save: ${JSON.stringify(after)}`);
    assert(
      !(readStore(box).snippets ?? []).some((x) => x.name === 'Weekly release check'),
      'the failed save wrote the snippet',
    );

    rmdirSync(blocker);
    // The failure's toast can still lie over the button on a slow machine;
    // what is tested here is the second save, so the button is pressed
    // through the page.
    await s.run(`document.querySelector('.snippet-actions [data-save]').click();`);
    await toastShown(s, 'Snippets saved.');
    const store = readStore(box);
    const saved = (store.snippets ?? []).filter((x) => x.name === 'Weekly release check');
    assert(saved.length === 1, `stored: ${JSON.stringify(store.snippets)}`);
    const [snippet] = saved;
    assert(
      /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/.test(snippet.id),
      `id ${snippet.id}`,
    );
    assert(snippet.kind === 'agent', `kind ${snippet.kind}`);
    const sch = snippet.schedule ?? {};
    const wanted = {
      enabled: true,
      freq: 'weekly',
      time: '14:00',
      days: [4],
      host: 'local',
      graceMin: 1440,
    };
    for (const [k, v] of Object.entries(wanted))
      assert(JSON.stringify(sch[k]) === JSON.stringify(v), `schedule.${k}: ${JSON.stringify(sch)}`);
    await waitFor('the saved state', async () => {
      const b = await saveButton();
      return b.disabled && !b.unsaved;
    });
    assert((await rows()) === 1, 'the save left the new row beside its saved copy');
  });

  test('settings: reset beside a daemon-hosted pane keeps the daemon and the pane; switching the daemon off asks, and Cancel keeps it', async (box) => {
    writeFixtureStore(box, {
      ...SETTINGS,
      useDaemon: true,
      pinnedServers: ['local'],
      keybinds: { splitRight: 'ctrl+shift+d', splitDown: '' },
      fontSize: 18,
    });
    const s = await startEnglish(box, startProgram);
    const pane = await openLocalPane(s);
    const hosted = await s.invoke('session_is_daemon', {
      sessionId: pane.sessionId,
    });
    assert(hosted.ok && hosted.v === true, `the pane is not daemon-hosted: ${JSON.stringify(hosted)}`);

    await openSection(s, 'about');
    await s.click('.settings-body .btn.danger');
    const question = await confirmCard(s);
    assert(
      question === 'Reset all settings to their defaults? Your servers are kept.',
      `reset asks: ${question}`,
    );
    await s.click('.confirm-overlay .btn.danger');
    await toastShown(s, 'Settings reset to defaults');
    const { settings } = await waitStore(box, 'the reset record', (st) => st.fontSize === 14);
    assert((settings.pinnedServers ?? []).length === 0, `pins: ${JSON.stringify(settings.pinnedServers)}`);
    assert(
      Object.keys(settings.keybinds ?? {}).length === 0,
      `keybinds: ${JSON.stringify(settings.keybinds)}`,
    );
    assert(settings.useDaemon === true, 'the reset turned the daemon off');
    const still = ((await tabsOf(s)) ?? []).flatMap((t) => t.panes);
    assert(
      still.length === 1 &&
        still[0].id === pane.id &&
        still[0].sessionId === pane.sessionId &&
        still[0].status === 'connected',
      `the pane after the reset: ${JSON.stringify(still)}`,
    );
    const listed = await s.invoke('daemon_sessions');
    assert(
      listed.ok && listed.v.length === 1,
      `the daemon's sessions after the reset: ${JSON.stringify(listed)}`,
    );

    await openSection(s, 'startup');
    await s.click('.settings-body input[data-key="useDaemon"]');
    const ask = await confirmCard(s);
    assert(
      ask === 'Turn the session daemon off? 1 background session will end.',
      `switching off asks: ${ask}`,
    );
    await s.click('.confirm-overlay .confirm-actions .btn:not(.danger)');
    await waitFor(
      'the card gone',
      async () => !(await s.run(`return !!document.querySelector('.confirm-overlay');`)),
    );
    assert((await state(s, 'st.settings.useDaemon')) === true, 'Cancel turned the daemon off');
    assert(
      await s.run(`return document.querySelector('.settings-body input[data-key="useDaemon"]').checked;`),
      'the switch shows the daemon off after Cancel',
    );
    assert(readStore(box).settings.useDaemon === true, 'the file lost useDaemon');
    const after = await s.invoke('session_is_daemon', {
      sessionId: pane.sessionId,
    });
    const panes = ((await tabsOf(s)) ?? []).flatMap((t) => t.panes);
    assert(
      after.ok && after.v === true && panes.length === 1 && panes[0].status === 'connected',
      `the pane after Cancel: ${JSON.stringify({ after, panes })}`,
    );
  });

  test('settings: an encrypted export imported into a second private home brings its servers, secrets and settings', async (box) => {
    const bundleDir = mkdtempSync(join(tmpdir(), 'corvella-e2e-bundle-'));
    const bundle = join(bundleDir, 'moved.kxex');
    let other = null;
    try {
      writeFixtureStore(box, { ...SETTINGS, fontSize: 17, scrollback: 20000 });
      appendFileSync(
        storeFile(box),
        `\n[[servers]]\nid = "${SERVER.id}"\nkind = "ssh"\nname = "${SERVER.name}"\nhost = "${SERVER.host}"\n` +
          `port = 22\nuser = "${SERVER.user}"\nauth = "password"\n`,
      );
      await startKeyring(box);
      let s = await startEnglish(box, startProgram);
      const set = await s.invoke('set_secret', {
        serverId: SERVER.id,
        secret: 'pa55-w0rd',
      });
      assert(set.ok, `set_secret: ${JSON.stringify(set)}`);
      await fillBundleDialog(s, 'export', bundle);
      await toastShown(s, /^Exported — 1 server, 1 password/);
      await s.close();
      // The second home takes the password database's home from the first.
      await box.dispose();

      other = new Sandbox('settings-import');
      writeFixtureStore(other, SETTINGS);
      await startKeyring(other);
      assert(secretIn(other, SERVER.id) === null, 'the second home has the secret before the import');
      s = await startEnglish(other, startProgram);
      await fillBundleDialog(s, 'import', bundle);
      await toastShown(s, /^Imported — 1 added · 0 updated · 1 password restored/);
      const store = readStore(other);
      const server = (store.servers ?? []).find((x) => x.id === SERVER.id);
      assert(
        server && server.host === SERVER.host && server.user === SERVER.user && server.name === SERVER.name,
        `servers: ${JSON.stringify(store.servers)}`,
      );
      assert(secretIn(other, SERVER.id) === 'pa55-w0rd', 'the secret did not arrive in the second keyring');
      assert(
        store.settings.fontSize === 17 && store.settings.scrollback === 20000,
        `settings: ${JSON.stringify(store.settings)}`,
      );
      assert(
        (await state(s, 'st.settings.fontSize')) === 17,
        'the window did not take the imported settings',
      );
    } finally {
      await other?.dispose();
      rmSync(bundleDir, { recursive: true, force: true });
    }
  });
}

/** Runs the export or import dialog of the about section, its file dialog answered by `path`. */
async function fillBundleDialog(s, mode, path) {
  await openSection(s, 'about');
  const queued = await s.test('dialog_answer', { answer: path });
  assert(queued.ok, `dialog_answer: ${JSON.stringify(queued)}`);
  await s.click(`.about-buttons [data-bundle="${mode}"]`);
  await waitFor('the bundle dialog', () => s.run(`return !!document.querySelector('.bundle-dialog');`));
  await s.click('.bundle-dialog input[data-key="master"]');
  await s.type('correct horse');
  if (mode === 'export') {
    await s.click('.bundle-dialog input[data-key="master2"]');
    await s.type('correct horse');
  }
  await s.click('.bundle-dialog .btn.primary');
  await waitFor(
    'the dialog to close',
    async () => !(await s.run(`return !!document.querySelector('.bundle-dialog');`)),
  );
}
