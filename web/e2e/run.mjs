#!/usr/bin/env node
// Browser test of the front-end in Debian's Chromium: the built page with a
// fake desktop program behind the page bridge, in three themes and two
// languages, showing a confirm card, a text-field menu, a tooltip, a
// toast and every section of the settings panel; with no tab open the
// terminal's module is not fetched. Screenshots go to
// $CORVELLA_BUILD_DIR/screenshots (default ../build/screenshots).

import {
  createReadStream,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  rmSync,
  statSync,
} from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, extname, join, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import ts from 'typescript';
import { build } from 'vite';
import { reviewScenarios } from './review.mjs';
import { relayScenarios } from './relay.mjs';
import { assistantScenarios } from './assistant.mjs';
import { assistantPanelScenarios } from './assistant_panel.mjs';
import { peerScenarios } from './peers.mjs';

const web = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const buildDir = resolve(web, process.env.CORVELLA_BUILD_DIR ?? '../build');
const shots = join(buildDir, 'screenshots');
mkdirSync(shots, { recursive: true });

const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
  '.txt': 'text/plain; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
};

/** Serves one folder on a loopback port; answers the base URL and a stop function. */
function serve(root) {
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    const file = resolve(root, '.' + path);
    if (!file.startsWith(root + sep) || !existsSync(file) || !statSync(file).isFile()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': CONTENT_TYPES[extname(file)] ?? 'application/octet-stream' });
    createReadStream(file).pipe(res);
  });
  return new Promise((done) =>
    server.listen(0, '127.0.0.1', () =>
      done({ url: `http://127.0.0.1:${server.address().port}`, stop: () => server.close() }),
    ),
  );
}

/** The fake desktop program as a plain script, configured for one run. */
function fakeBackendScript(config) {
  const source = readFileSync(join(web, 'src/testing/fake_backend.ts'), 'utf8');
  const { outputText } = ts.transpileModule(source, {
    compilerOptions: { module: ts.ModuleKind.CommonJS, target: ts.ScriptTarget.ES2022 },
  });
  return `(() => {
    const exports = {};
    ${outputText}
    const config = ${JSON.stringify(config)};
    window.__sessions = 0;
    localStorage.setItem('corvella.theme', config.theme);
    localStorage.setItem('corvella.locale', config.locale);
    // A returning user: the first-run wizard would cover what these flows use.
    localStorage.setItem('corvella.onboarded', '1');
    const settings = { snippetSeed: 1, notifyDefaults: 1, defaultsVersion: 1, gatewayEnabled: true, gatewayPort: 9625, fontSize: 14 };
    window.__fakeBackend = exports.installFakeBackend({
      commands: {
        load_config: () => ({ version: 1, settings, folders: [], servers: [], snippets: [], projects: [], workspaces: [], recipes: [] }),
        local_default_shell: () => 'bash',
        paths_exist: ({ paths }) => paths.map(() => true),
        list_ssh_config: () => [],
        save_settings: () => null,
        save_workspaces: () => null,
        save_recipes: () => null,
        gateway_configure: ({ enabled, port }) => ({ running: false, port, url: '', errorCode: enabled ? 'inUse' : null, error: null }),
        // Panes open on a session that takes input and answers nothing.
        local_connect: () => 'sess-' + (++window.__sessions),
        session_is_daemon: () => false,
        scrollback_load: () => null,
        ssh_send: () => null,
        type_prompt: () => null,
        ssh_resize: () => null,
        ssh_ack: () => null,
        pane_agents: () => ({}),
        panes_without_shell: () => [],
        pane_agent_sessions: () => ({}),
        // This PC's setup check: Claude found, the other agents not.
        probe_exec: () => 'kx-setup=1\\nclaude.path=/usr/bin/claude\\n',
      },
    });
  })();`;
}

async function withBrowser(run) {
  const profile = mkdtempSync(join(tmpdir(), 'corvella-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    viewport: { width: 1280, height: 800 },
    // Chromium keeps its crash reports under the home's settings folder
    // whatever the profile: that home is the profile's too.
    env: { ...process.env, HOME: profile, XDG_CONFIG_HOME: join(profile, '.config') },
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  try {
    return await run(context);
  } finally {
    await context.close();
    rmSync(profile, { recursive: true, force: true });
  }
}

function check(condition, message) {
  if (!condition) throw new Error(message);
}

const calls = (page, cmd) => page.evaluate((c) => window.__fakeBackend.callsOf(c), cmd);

async function openPage(context, url, config) {
  await context.addInitScript({ content: fakeBackendScript(config) });
  const page = context.pages()[0] ?? (await context.newPage());
  // Waits end as soon as their element shows; the limit is for a loaded machine.
  page.setDefaultTimeout(60000);
  const errors = [];
  page.on('pageerror', (err) => errors.push(String(err)));
  await page.goto(url);
  await page.waitForSelector('.welcome');
  check(errors.length === 0, `page errors: ${errors.join('; ')}`);
  // The page's first small module shows the window before the rest loads;
  // of the backend's own commands, ui_ready comes first.
  const first = await page.evaluate(
    () => window.__fakeBackend.calls.find((c) => !c.cmd.startsWith('plugin:window|'))?.cmd,
  );
  check(first === 'ui_ready', `the first call was ${first}, not ui_ready`);
  return page;
}

async function builtPage(dist) {
  const server = await serve(dist);
  try {
    await withBrowser(async (context) => {
      const page = await openPage(context, `${server.url}/index.html`, { theme: 'midnight', locale: 'ko' });
      await page.waitForFunction(() => window.__fakeBackend.window.visible);
      const terminalFetched = await page.evaluate(() =>
        performance.getEntriesByType('resource').some((entry) => /terminal_view/.test(entry.name)),
      );
      check(!terminalFetched, 'the terminal was fetched with no tab open');
      const fonts = await page.evaluate(
        async () => (await document.fonts.load('16px "Corvella UI"', '가')).length,
      );
      check(fonts > 0, 'the interface font did not load');
      await page.screenshot({ path: join(shots, 'web-built-page.png'), animations: 'disabled' });
    });
  } finally {
    server.stop();
  }
}

async function scenario(url, theme, locale) {
  await withBrowser(async (context) => {
    const page = await openPage(context, url, { theme, locale });
    const name = `web-${theme}-${locale}`;
    check((await page.getAttribute('html', 'data-theme')) === theme, `theme ${theme} not applied`);
    const subtitle = await page.textContent('.welcome-subtitle');
    const expected = await page.evaluate(() => window.__harness.t('welcome.subtitle'));
    check(subtitle === expected, `subtitle ${subtitle} is not in ${locale}`);
    check((await calls(page, 'set_ui_lang'))[0]?.lang === locale, 'set_ui_lang did not carry the language');

    // The gateway's port is taken: the page says so in a warning toast.
    await page.waitForSelector('.toast.toast-warn');
    await page.screenshot({ path: join(shots, `${name}-toast.png`), animations: 'disabled' });

    // A tooltip with a key cap, through the page's own tooltip layer.
    await page.evaluate(() => {
      const button = document.createElement('button');
      button.id = 'tip-target';
      button.className = 'btn';
      button.textContent = '⚙';
      button.title = `${window.__harness.t('common.settings')} (Ctrl+,)`;
      Object.assign(button.style, { position: 'fixed', left: '40px', top: '40px' });
      document.body.append(button);
    });
    await page.hover('#tip-target');
    await page.waitForSelector('.kx-tip.on kbd');
    await page.screenshot({ path: join(shots, `${name}-tooltip.png`), animations: 'disabled' });
    await page.mouse.move(600, 600);

    // A confirm card.
    await page.evaluate(
      () => void window.__harness.askConfirm(window.__harness.t('app.confirmQuit', { n: 2 })),
    );
    await page.waitForSelector('.confirm-card .btn.danger');
    await page.screenshot({ path: join(shots, `${name}-confirm.png`), animations: 'disabled' });
    await page.keyboard.press('Escape');
    await page.waitForSelector('.confirm-overlay', { state: 'detached' });

    // The text-field menu, on a prompt card's field.
    await page.evaluate(() => void window.__harness.askText(window.__harness.t('folder.new'), 'Work'));
    await page.click('.confirm-input', { button: 'right' });
    await page.waitForSelector('.edit-menu');
    const rows = await page.$$eval('.edit-menu button', (b) => b.length);
    check(rows === 4, `the text-field menu has ${rows} rows`);
    await page.screenshot({ path: join(shots, `${name}-edit-menu.png`), animations: 'disabled' });
    await page.keyboard.press('Escape');
    await page.waitForSelector('.confirm-overlay', { state: 'detached' });

    await keyboardWork(page, name);
    await settingsPanel(page, name);
    await sidebar(page, name);
    if (locale === 'en') await attention(page, name);
    await savedLists(page, name);
  });
}

/**
 * Working by name: the home panel of the empty window, the palette's list,
 * its ranked search and its pane search, the status bar, the snippet bar and
 * the snippet picker.
 */
async function keyboardWork(page, name) {
  // The text-field menu of the step before closes on a press elsewhere.
  if (await page.$('.edit-menu')) await page.mouse.click(1200, 700);
  await page.waitForSelector('.edit-menu', { state: 'detached' });
  await page.waitForSelector('.home .home-agent[aria-checked="true"]');
  await page.waitForSelector('.home .home-missing');
  check(
    (await page.$$eval('.home-agent', (b) => b.map((x) => !!x.querySelector('.home-missing')))).join() ===
      'false,true,true,true',
    'the agents this PC lacks carry a note',
  );
  await page.screenshot({ path: join(shots, `${name}-home.png`), animations: 'disabled' });

  await page.keyboard.press('Control+K');
  await page.waitForSelector('.palette .palette-head');
  await page.screenshot({ path: join(shots, `${name}-palette-list.png`), animations: 'disabled' });
  const splitRight = await page.evaluate(() => window.__harness.t('palette.splitRight'));
  await page.keyboard.type(splitRight);
  await page.waitForFunction(
    (label) => document.querySelector('.palette-item.active .palette-label')?.textContent === label,
    splitRight,
  );
  await page.screenshot({ path: join(shots, `${name}-palette-search.png`), animations: 'disabled' });
  await page.fill('.palette-input', '?needle');
  await page.waitForSelector('.palette-empty');
  check(
    (await page.textContent('.palette-empty')) ===
      (await page.evaluate(() => window.__harness.t('find.press'))),
    'find mode does not ask for Enter',
  );
  await page.screenshot({ path: join(shots, `${name}-palette-find.png`), animations: 'disabled' });
  await page.keyboard.press('Escape');
  await page.waitForSelector('.palette', { state: 'detached' });

  // A tab with snippets: the bar above it, the status bar below, the picker on its key.
  const tabId = await page.evaluate(() => {
    const s = window.__harness.store.getState();
    window.__harness.store.setState({
      snippets: [
        { id: 'a', name: 'Build', body: 'make -j4', sendEnter: true },
        { id: 'b', name: 'Review', body: 'Review the last commit', kind: 'agent' },
        { id: 'c', name: '테스트', body: 'npm test', sendEnter: true },
      ],
    });
    return s.openLocalTab('work');
  });
  await page.waitForSelector('.quick-bar .qb-btn.qb-agent');
  await page.waitForSelector('.statusbar .status-title');
  await page.screenshot({ path: join(shots, `${name}-snippet-bar.png`), animations: 'disabled' });
  // The program in the pane asks for the mouse: the status bar says so, and its popover explains.
  await page.waitForFunction(
    (id) => !!window.__harness.store.getState().tabs.find((t) => t.id === id)?.layout.pane?.sessionId,
    tabId,
  );
  await page.evaluate((id) => {
    // The one-time toolbar hint would cover the popover in the picture.
    window.__harness.store.getState().updateSettings({ paneToolbarHintSeen: true });
    const tab = window.__harness.store.getState().tabs.find((t) => t.id === id);
    window.__fakeBackend.push('ssh-data', { sessionId: tab.layout.pane.sessionId, b64: btoa('\x1b[?1000h') });
  }, tabId);
  await page.click('.statusbar .app-mouse');
  await page.waitForSelector('.app-mouse-pop .app-mouse-cc');
  await page.screenshot({ path: join(shots, `${name}-app-mouse.png`), animations: 'disabled' });
  await page.click('.statusbar .status-left');
  await page.waitForSelector('.app-mouse-pop', { state: 'detached' });
  await page.evaluate(() => document.querySelector('.qb-btn')?.blur());
  await page.evaluate(() => window.__harness.runAction('snippetPicker'));
  await page.waitForSelector('.snippet-picker .snippet-picker-key');
  await page.keyboard.type('rev');
  await page.waitForFunction(() => document.querySelectorAll('.snippet-picker .palette-item').length === 1);
  check(
    (await page.textContent('.snippet-picker .snippet-picker-key')) === 'Alt+2',
    'the filtered row lost its key',
  );
  await page.screenshot({ path: join(shots, `${name}-snippet-picker.png`), animations: 'disabled' });
  await page.keyboard.press('Escape');
  await page.waitForSelector('.snippet-picker', { state: 'detached' });
  await page.evaluate((id) => {
    window.__harness.store.getState().closeTab(id);
    window.__harness.store.setState({ snippets: [] });
  }, tabId);
  await page.waitForSelector('.welcome');
}

/**
 * The Projects and Recipes sections (the Recipes fold kept across a
 * reload), a recipe run from fill to plan to its end, and the
 * save-as-project dialog.
 */
async function savedLists(page, name) {
  await page.evaluate(() =>
    window.__harness.store.setState({
      workspaces: [
        {
          id: 'ws-a',
          name: 'Notes app',
          note: 'the app',
          tabs: [{ layout: { type: 'pane', kind: 'local' } }],
          chatId: '',
        },
        {
          id: 'ws-b',
          name: 'Site',
          note: '',
          tabs: [{ layout: { type: 'pane', kind: 'ssh', serverId: 'web' } }],
          chatId: '',
        },
      ],
    }),
  );
  await page.waitForSelector('.projects-section [data-project-row="ws-b"]');
  check(!(await page.$('[data-recipe-row]')), 'the Recipes section is open at first');
  await page.click('.recipes-section .srv-section-head');
  await page.waitForSelector('[data-recipe-row="builtin-tests"]');
  await page.screenshot({ path: join(shots, `${name}-saved-lists.png`), animations: 'disabled' });
  await page.reload();
  await page.waitForSelector('[data-recipe-row="builtin-tests"]');

  await page.click('[data-recipe-row="builtin-tests"]');
  await page.waitForSelector('.recipe-run');
  await page.click('.recipe-run .confirm-actions .btn.primary');
  await page.waitForSelector('.recipe-run .prompt-hint:has-text("⚠")');
  await page.fill('.recipe-run input.confirm-input', '/w/app');
  await page.click('.recipe-run .confirm-actions .btn.primary');
  await page.waitForSelector('.recipe-steps li');
  await page.screenshot({ path: join(shots, `${name}-recipe-plan.png`), animations: 'disabled' });
  await page.click('.recipe-run .confirm-actions .btn.primary');
  // Every step runs (a failed step's retry and skip have their Vitest cases);
  // the first instruction waits in the lead's line of the work queue.
  await page.waitForSelector('.recipe-run .prompt-hint:has-text("✅")');
  check(!(await page.$('[data-step-state="fail"]')), 'a step of the recipe failed');
  const opened = await page.evaluate(() => window.__harness.store.getState().tabs.length);
  check(opened === 3, `the recipe opened ${opened} tabs`);
  await page.screenshot({ path: join(shots, `${name}-recipe-done.png`), animations: 'disabled' });
  await page.click('.recipe-run .confirm-actions .btn:last-child');
  await page.waitForSelector('.recipe-run', { state: 'detached' });

  await page.evaluate(() => window.__harness.openSaveProject());
  await page.waitForSelector('.project-save');
  await page.fill('.project-save input.confirm-input', 'Trio');
  await page.screenshot({ path: join(shots, `${name}-project-save.png`), animations: 'disabled' });
  await page.click('.project-save .confirm-actions .btn.primary');
  await page.waitForSelector('.project-save', { state: 'detached' });
  const saved = (await calls(page, 'save_workspaces')).at(-1)?.workspaces ?? [];
  check(
    saved.some((w) => w.name === 'Trio' && w.tabs.length === 3),
    'the project was not saved with its three tabs',
  );

  // The edit dialog from the saved project's row menu; its tabs are open, so the
  // menu reads Open, Save again…, Close the project's tabs, Rename / edit note, Delete.
  const trio = saved.find((w) => w.name === 'Trio').id;
  await page.click(`[data-project-row="${trio}"]`, { button: 'right' });
  await page.click('.menu [role="menuitem"] >> nth=3');
  await page.waitForSelector('.project-edit');
  await page.fill('.project-edit input.confirm-input', 'Trio app');
  await page.fill('.project-edit textarea', 'three agents');
  await page.screenshot({ path: join(shots, `${name}-project-edit.png`), animations: 'disabled' });
  await page.click('.project-edit .confirm-actions .btn.primary');
  await page.waitForSelector('.project-edit', { state: 'detached' });
  const renamed = (await calls(page, 'save_workspaces')).at(-1)?.workspaces ?? [];
  check(
    renamed.some((w) => w.id === trio && w.name === 'Trio app' && w.note === 'three agents'),
    'the edit dialog did not rename the project',
  );

  // The save-as-recipe dialog from the Recipes head's menu, with the work-queue chip beside the title.
  check(!!(await page.$('.recipes-section .queue-chip')), 'the Recipes head has no work-queue chip');
  await page.click('.recipes-section .srv-section-head', { button: 'right' });
  await page.click('.menu [role="menuitem"] >> nth=0');
  await page.waitForSelector('.recipe-save');
  await page.fill('.recipe-save input.confirm-input', 'Trio again');
  await page.screenshot({ path: join(shots, `${name}-recipe-save.png`), animations: 'disabled' });
  await page.click('.recipe-save .confirm-actions .btn.primary');
  await page.waitForSelector('.recipe-save', { state: 'detached' });
  const recipes = (await calls(page, 'save_recipes')).at(-1)?.recipes ?? [];
  check(
    recipes.some((r) => r.name === 'Trio again' && r.tabs.length === 3),
    'the recipe was not saved with the three tabs of the run',
  );
}

/** The sidebar with groups, a family and a machine block, its rail, and the server editor. */
async function sidebar(page, name) {
  await page.evaluate(() => {
    const srv = (id, extra) => ({
      id,
      kind: 'ssh',
      name: id,
      host: `${id}.example`,
      port: 22,
      user: 'dev',
      auth: 'key',
      ...extra,
    });
    window.__harness.store.setState({
      folders: ['Work'],
      servers: [
        srv('web', { folder: 'Work', favorite: true, color: '#3b82f6', tags: ['prod'] }),
        srv('web-api', { parent: 'web', cwd: '~/api' }),
        srv('box', { host: 'box.example' }),
        srv('box-app', { host: 'box.example', cwd: '~/app' }),
        { id: 'here', kind: 'local', name: 'notes', path: '/home/dev/notes', host: '' },
      ],
    });
  });
  await page.waitForSelector('.sidebar .srv-family');
  await page.waitForSelector('.sidebar .srv-machine');
  await page.screenshot({ path: join(shots, `${name}-sidebar.png`), animations: 'disabled' });
  await page.evaluate(() => window.__harness.store.getState().setSidebarMode('rail'));
  await page.waitForSelector('.rail .rail-srv');
  const buttons = await page.$$eval('.rail .rail-srv', (b) => b.length);
  check(buttons === 5, `the rail shows ${buttons} entries`);
  await page.screenshot({ path: join(shots, `${name}-rail.png`), animations: 'disabled' });
  await page.evaluate(() => window.__harness.store.getState().setSidebarMode('full'));
  await page.evaluate(() => window.__harness.store.getState().openEditor(null));
  await page.waitForSelector('.server-modal');
  await page.screenshot({ path: join(shots, `${name}-editor.png`), animations: 'disabled' });
  await page.keyboard.press('Escape');
  await page.waitForSelector('.server-modal', { state: 'detached' });
}

/** The settings panel: fetched only when Ctrl+, opens it, one save per slider drag, every section. */
async function settingsPanel(page, name) {
  const panelFetched = () =>
    page.evaluate(() =>
      performance.getEntriesByType('resource').some((entry) => /settings_panel/.test(entry.name)),
    );
  check(!(await panelFetched()), 'the settings panel was fetched before it opened');
  await page.evaluate(() => document.activeElement?.blur());
  await page.keyboard.press('Control+Comma');
  await page.waitForSelector('.settings-panel [data-section-body="appearance"]');
  check(await panelFetched(), 'the settings panel opened without fetching its module');

  const saves = () => calls(page, 'save_settings').then((c) => c.length);
  const before = await saves();
  await page.focus('[data-key="fontSize"]');
  for (let i = 0; i < 10; i++) await page.keyboard.press('ArrowRight');
  await page.waitForFunction((n) => window.__fakeBackend.callsOf('save_settings').length > n, before, {
    timeout: 60_000,
  });
  // A later save would come 400 ms after the last step; give it time to show.
  await page.waitForTimeout(1500);
  const written = await calls(page, 'save_settings');
  check(written.length === before + 1, `ten slider steps made ${written.length - before} saves`);
  check(written.at(-1).settings.fontSize === 24, `the saved size is ${written.at(-1).settings.fontSize}`);

  const sections = await page.$$eval('[data-section]', (items) => items.map((el) => el.dataset.section));
  check(sections.length === 13, `the panel lists ${sections.length} sections`);
  for (const section of sections) {
    await page.click(`[data-section="${section}"]`);
    await page.waitForSelector(`[data-section-body="${section}"]`);
    await page.screenshot({ path: join(shots, `${name}-settings-${section}.png`), animations: 'disabled' });
  }
  await settingsTextsFit(page, name);
  await page.fill('[data-key="search"]', 'zzz');
  await page.waitForSelector('.settings-none');
  await page.focus('[data-key="search"]');
  await page.keyboard.press('Escape');
  await page.waitForSelector('.settings-panel', { state: 'detached' });
}

/**
 * Symbols draw as themselves and texts fit in the settings panel: the theme
 * previews, the snippet editor's symbol buttons (the schedule and the
 * duplicate buttons apart), its folder placeholder and its variable chips.
 */
async function settingsTextsFit(page, name) {
  await page.click('[data-section="appearance"]');
  await page.waitForSelector('.theme-preview');
  const cut = await page.$$eval('.theme-preview > div', (lines) =>
    lines.filter((l) => l.scrollWidth > l.clientWidth).map((l) => l.textContent),
  );
  check(cut.length === 0, `theme previews cut: ${cut.join(' | ')}`);

  await page.evaluate(() =>
    window.__harness.store.setState({
      snippets: [{ id: 'a', name: 'Build', body: 'make -j4', sendEnter: true, cwd: '' }],
    }),
  );
  await page.click('[data-section="snippets"]');
  await page.waitForSelector('.snippet-head [data-schedule-button]');
  await page.screenshot({ path: join(shots, `${name}-snippet-editor.png`), animations: 'disabled' });
  const schedule = await page
    .locator('.snippet-head [data-schedule-button]')
    .screenshot({ path: join(shots, `${name}-snippet-schedule-button.png`), animations: 'disabled' });
  const duplicate = await page
    .locator('.snippet-head [data-duplicate-button]')
    .screenshot({ path: join(shots, `${name}-snippet-duplicate-button.png`), animations: 'disabled' });
  check(!schedule.equals(duplicate), 'the schedule and duplicate buttons draw alike');

  // Each symbol drawn in the panel's font, against the box a character no
  // font has is drawn as; the probe must see that box for another such character.
  const boxes = await page.evaluate(() => {
    const font = `32px ${getComputedStyle(document.querySelector('.snippet-head .btn')).fontFamily}`;
    const draw = (text) => {
      const canvas = document.createElement('canvas');
      canvas.width = canvas.height = 48;
      const g = canvas.getContext('2d');
      g.font = font;
      g.textBaseline = 'middle';
      g.fillText(text, 4, 24);
      return canvas.toDataURL();
    };
    const missing = draw('\u{10FFFD}');
    return ['\u{10FFFC}', '⏰', '⧉', '📖', '🔌', '📱', '❯', '✦'].filter((c) => draw(c) === missing);
  });
  check(boxes[0] === '\u{10FFFC}', 'the probe does not see a missing glyph');
  check(boxes.length === 1, `symbols drawn as boxes: ${boxes.slice(1).join(' ')}`);

  const cwd = await page.$eval('.snippet-row [data-key="cwd"]', (input) => {
    const style = getComputedStyle(input);
    const g = document.createElement('canvas').getContext('2d');
    g.font = style.font;
    const room = input.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    return g.measureText(input.placeholder).width <= room ? '' : input.placeholder;
  });
  check(cwd === '', `the folder placeholder is cut: ${cwd}`);

  // Narrowed step by step, the variables line may wrap between chips, never inside one.
  const broken = await page.$eval('.snippet-row .set-hint.vars', (line) => {
    const found = new Set();
    for (let width = 120; width <= 720; width += 4) {
      line.style.width = `${width}px`;
      for (const chip of line.querySelectorAll('code'))
        if (chip.getClientRects().length > 1) found.add(chip.textContent);
    }
    line.style.width = '';
    return [...found];
  });
  check(broken.length === 0, `variable chips broken across lines: ${broken.join(' ')}`);
  await page.evaluate(() => window.__harness.store.setState({ snippets: [] }));
}

/** The bell with a waiting agent answered in place, the resume card and a missing-tool pill. */
async function attention(page, name) {
  // A tab to look at, and a background tab whose agent waits.
  const ids = await page.evaluate(() => {
    const s = window.__harness.store.getState();
    const front = s.openLocalTab('front');
    const back = s.openLocalTab('agent');
    s.setActive(front);
    const tab = (id) => window.__harness.store.getState().tabs.find((t) => t.id === id);
    return { front, frontPane: tab(front).activePaneId, back, backPane: tab(back).activePaneId };
  });
  const wait = (line, at) =>
    page.evaluate(
      ({ back, backPane, line, at }) =>
        window.__harness.store.getState().setPane(back, backPane, {
          status: 'connected',
          sessionId:
            window.__harness.store.getState().tabs.find((t) => t.id === back).layout.pane.sessionId ??
            'sess-agent',
          agentState: 'waiting',
          agentStateAt: at,
          agentLastLine: line,
          sawAgent: true,
          agentProc: 'claude',
        }),
      { ...ids, line, at },
    );
  // The list stays open after an answer; the bell toggles it.
  const ask = async () => {
    if (!(await page.$('.attn-pop'))) await page.click('.attn-bell');
    await page.waitForSelector('.attn-pop .attn-entry');
  };
  // The answers go to the waiting pane's session, whichever the fake
  // program gave it; the other pane is never typed into here.
  const answers = () => page.evaluate(() => window.__fakeBackend.paneInput().map(([, text]) => text));
  const sentCount = async (n) => {
    try {
      await page.waitForFunction((k) => window.__fakeBackend.paneInput().length >= k, n);
    } catch (err) {
      const toast = await page.evaluate(() => document.querySelector('.toast')?.textContent ?? '');
      throw new Error(`${n} answers were not sent (toast: ${toast}): ${err}`);
    }
  };

  await wait('Do you want to proceed?', Date.now() - 5 * 60_000);
  await page.waitForSelector('.attn-bell.has-unread .attn-count');
  check((await page.textContent('.attn-count')) === '1', 'the bell does not count one waiting pane');
  await ask();
  check((await page.textContent('.attn-group')) === 'Needs you', 'the list has no "Needs you" group');
  await page.screenshot({ path: join(shots, `${name}-attention-list.png`), animations: 'disabled' });
  await page.click('.attn-allow');
  await sentCount(1);
  await page.waitForSelector('.toast.toast-success');
  check((await page.$('.attn-bell .attn-count')) === null, 'an answered pane still counts');

  await wait('Do you want to proceed?', Date.now() - 60_000);
  await ask();
  await page.click('.attn-deny');
  await sentCount(2);

  await wait('Which branch should I use?', Date.now() - 30_000);
  await ask();
  await page.fill('.attn-reply-input', 'main');
  await page.press('.attn-reply-input', 'Enter');
  await sentCount(4);
  const bytes = await answers();
  check(
    JSON.stringify(bytes) === JSON.stringify(['1', '\u001b', 'main', '\r']),
    `the answers sent ${JSON.stringify(bytes)}`,
  );

  await page.keyboard.press('Escape');
  await page.waitForSelector('.attn-pop', { state: 'detached' });

  // The resume card, six seconds after a restore left an offer.
  const saves = (await calls(page, 'save_settings')).length;
  await page.evaluate(({ back, backPane }) => {
    const s = window.__harness.store.getState();
    s.setPane(back, backPane, {
      agentState: undefined,
      agentProc: undefined,
      resumeOffer: { sessionId: 'c1', at: Date.now() - 120_000, cwd: '/work/api' },
    });
    window.__harness.store.setState({ resumeCard: true });
  }, ids);
  await page.waitForSelector('.resume-card .resume-card-cmd.is-agent');
  check((await page.textContent('.resume-card-folder')) === 'api', 'the card does not name the folder');
  await page.screenshot({ path: join(shots, `${name}-resume-card.png`), animations: 'disabled' });
  await page.click('text=Keep asking');
  await page.waitForFunction((n) => window.__fakeBackend.callsOf('save_settings').length > n, saves);
  check(
    (await calls(page, 'save_settings')).at(-1).settings.autoResume === 'off',
    'the choice was not saved',
  );
  await page.click('.resume-card .icon-btn');
  await page.waitForSelector('.resume-card', { state: 'detached' });

  // A pane whose start-up command found no tmux offers to install it.
  await page.waitForFunction(({ front, frontPane }) => {
    const tab = window.__harness.store.getState().tabs.find((t) => t.id === front);
    return tab?.layout.pane?.id === frontPane && tab.layout.pane.status === 'connected';
  }, ids);
  const session = await page.evaluate(
    ({ front }) => window.__harness.store.getState().tabs.find((t) => t.id === front).layout.pane.sessionId,
    ids,
  );
  await page.evaluate(
    ({ front, frontPane }) =>
      window.__harness.store.getState().setPane(front, frontPane, { tmuxMissing: true }),
    ids,
  );
  await page.waitForSelector('.tool-pill');
  await page.screenshot({ path: join(shots, `${name}-tmux-pill.png`), animations: 'disabled' });
  await page.click('text=Install tmux');
  await page.waitForFunction(
    (s) =>
      window.__fakeBackend
        .callsOf('ssh_send')
        .some((c) => c.sessionId === s && atob(c.b64).includes('apt-get install -y tmux')),
    session,
  );
  await page.evaluate(() => {
    const s = window.__harness.store.getState();
    for (const t of [...s.tabs]) s.closeTab?.(t.id);
  });
}

/** The file window's commands on a fake server: a home with three entries and uploads that wait to be let go. */
const SFTP_FAKE = `(() => {
  const fb = window.__fakeBackend;
  const e = (dir, name, isDir, size, mtime) => ({ name, path: dir + '/' + name, isDir, size, mtime });
  const remote = [e('/home/me', 'src', true, 0, 1700000000), e('/home/me', 'big.iso', false, 734003200, 1700000100), e('/home/me', 'notes.txt', false, 2048, 1700000200), e('/home/me', '.profile', false, 90, 1700000000)];
  const local = [e('/home/tester', 'photos', true, 0, 1700000000), e('/home/tester', 'report.pdf', false, 123456, 1700000300)];
  window.__uploads = [];
  fb.on('sftp_connect', () => ({ id: 'S1', home: '/home/me' }));
  fb.on('sftp_list', () => remote);
  fb.on('sftp_disconnect', () => null);
  fb.on('sftp_set_cancel', () => null);
  fb.on('local_drives', () => ['/']);
  fb.on('local_special_dirs', () => ({ home: '/home/tester', desktop: null, downloads: '/home/tester/Downloads' }));
  fb.on('local_list', () => local);
  fb.on('load_config', () => ({ version: 1, settings: {}, folders: [], servers: [{ id: 'srv', name: 'build box', host: 'box' }], snippets: [], projects: [], workspaces: [], recipes: [] }));
  fb.on('sftp_upload', (a) => new Promise((resolve, reject) => {
    window.__uploads.push({ args: a, resolve, reject });
    fb.push('sftp-progress', { id: 'S1', name: 'report.pdf', dir: 'up', done: 40000, total: 123456, index: 1, count: 1 });
  }));
})();`;

/** The file window alone: its two panes side by side, sorting, a drag across with progress and a cancel. */
async function sftpWindow(url, theme, locale) {
  await withBrowser(async (context) => {
    await context.addInitScript({ content: fakeBackendScript({ theme, locale }) });
    await context.addInitScript({ content: SFTP_FAKE });
    const page = context.pages()[0] ?? (await context.newPage());
    page.setDefaultTimeout(60000);
    const errors = [];
    page.on('pageerror', (err) => errors.push(String(err)));
    await page.goto(`${url}?sftp=srv`);
    const remoteRows = '[data-pane=remote] .sftp-row';
    await page.waitForSelector(`${remoteRows}[data-name="notes.txt"]`);
    await page.waitForSelector('[data-pane=local] .sftp-row[data-name="report.pdf"]');
    check(errors.length === 0, `page errors: ${errors.join('; ')}`);

    const box = async (sel) => await page.locator(sel).boundingBox();
    const left = await box('[data-pane=local]');
    const right = await box('[data-pane=remote]');
    check(left.x + left.width <= right.x, 'the local pane is not left of the remote pane');
    check(
      Math.abs(left.width - right.width) < 40,
      `the panes are not even: ${left.width} and ${right.width}`,
    );
    check(left.height > 400 && right.height > 400, 'the panes do not fill the window');
    const title = await page.textContent('[data-pane=remote] .sftp-pane-title');
    check(title.includes('build box'), `the remote title is ${title}`);
    const names = () => page.$$eval(remoteRows, (rows) => rows.map((r) => r.dataset.name));
    check((await names()).join() === 'src,big.iso,notes.txt', `remote rows: ${await names()}`);
    await page.screenshot({ path: join(shots, `web-sftp-${theme}-${locale}.png`), animations: 'disabled' });

    // Size sorts descending first; folders stay on top.
    await page.click('[data-pane=remote] .sftp-col.num');
    check((await names()).join() === 'src,big.iso,notes.txt', `by size: ${await names()}`);
    await page.click('[data-pane=remote] .sftp-col.num');
    check((await names()).join() === 'src,notes.txt,big.iso', `by size ascending: ${await names()}`);
    await page.click('[data-hidden-toggle]');
    await page.waitForSelector(`${remoteRows}[data-name=".profile"]`);

    // A local row dragged onto the remote pane uploads into the remote folder.
    const row = await box('[data-pane=local] .sftp-row[data-name="report.pdf"] .sftp-name');
    await page.mouse.move(row.x + 10, row.y + row.height / 2);
    await page.mouse.down();
    await page.mouse.move(row.x + 40, row.y + 20, { steps: 4 });
    await page.waitForSelector('.sftp-ghost');
    await page.mouse.move(right.x + right.width / 2, right.y + right.height / 2, { steps: 6 });
    await page.waitForSelector('[data-pane=remote].drop-target');
    await page.mouse.up();
    await page.waitForFunction(() => window.__uploads.length === 1);
    const args = await page.evaluate(() => window.__uploads[0].args);
    check(
      args.id === 'S1' && args.local === '/home/tester/report.pdf' && args.remote === '/home/me/report.pdf',
      `upload arguments: ${JSON.stringify(args)}`,
    );
    await page.waitForSelector('[data-progress]');
    const line = await page.textContent('[data-progress]');
    check(line.startsWith('report.pdf — 39.1 KB / 120.6 KB'), `progress line: ${line}`);
    await page.screenshot({
      path: join(shots, `web-sftp-progress-${theme}-${locale}.png`),
      animations: 'disabled',
    });
    await page.click('[data-cancel]');
    await page.waitForFunction(() =>
      window.__fakeBackend.callsOf('sftp_set_cancel').some((c) => c.cancel === true),
    );
    await page.evaluate(() => window.__uploads[0].reject('upload cancelled'));
    const cancelled = await page.evaluate(() => window.__harness.t('sftp.cancelled', { n: 0 }));
    await page.waitForFunction(
      (text) => document.querySelector('[data-status]')?.textContent === text,
      cancelled,
    );
  });
}

async function main() {
  const dist = join(web, 'dist');
  if (!existsSync(join(dist, 'index.html'))) throw new Error('web/dist is missing: run npm run build first');
  // CORVELLA_WEB_E2E=review (or relay, assistant, peers) runs those scenarios alone, for working on them.
  const only = process.env.CORVELLA_WEB_E2E;
  const reviewOnly = only === 'review' || only === 'relay' || only === 'assistant' || only === 'peers';
  if (!reviewOnly) await builtPage(dist);

  const harnessOut = mkdtempSync(join(tmpdir(), 'corvella-harness-'));
  try {
    await build({
      root: web,
      configFile: join(web, 'vite.config.ts'),
      logLevel: 'warn',
      build: {
        outDir: harnessOut,
        emptyOutDir: true,
        rollupOptions: { input: join(web, 'e2e/harness.html') },
      },
    });
    const server = await serve(harnessOut);
    try {
      for (const [theme, locale] of reviewOnly
        ? []
        : [
            ['midnight', 'ko'],
            ['paper', 'en'],
            ['gruvbox', 'ko'],
          ]) {
        await scenario(`${server.url}/e2e/harness.html`, theme, locale);
        console.log(`ok ${theme} ${locale}`);
      }
      for (const [theme, locale] of reviewOnly
        ? []
        : [
            ['midnight', 'ko'],
            ['paper', 'en'],
          ]) {
        await sftpWindow(`${server.url}/e2e/harness.html`, theme, locale);
        console.log(`ok sftp window ${theme} ${locale}`);
      }
      if (!only || only === 'review') {
        await reviewScenarios({
          url: `${server.url}/e2e/harness.html`,
          withBrowser,
          fakeBackendScript,
          check,
          shots,
        });
        console.log('ok review panel and window');
      }
      if (!only || only === 'relay') {
        await relayScenarios({
          url: `${server.url}/e2e/harness.html`,
          withBrowser,
          fakeBackendScript,
          check,
          shots,
        });
        console.log('ok errand list and talk panel');
      }
      if (!only || only === 'assistant') {
        await assistantScenarios({
          url: `${server.url}/e2e/harness.html`,
          withBrowser,
          fakeBackendScript,
          check,
        });
        console.log('ok assistant chats across a reload');
        await assistantPanelScenarios({
          url: `${server.url}/e2e/harness.html`,
          withBrowser,
          fakeBackendScript,
          check,
        });
        console.log('ok assistant panel: ways in, cards, what chat text draws');
      }
      if (!only || only === 'peers') {
        await peerScenarios({
          url: `${server.url}/e2e/harness.html`,
          withBrowser,
          fakeBackendScript,
          check,
          shots,
        });
        console.log('ok linking PCs: dialog, join ask, sidebar rows and screen viewer');
      }
    } finally {
      server.stop();
    }
  } finally {
    rmSync(harnessOut, { recursive: true, force: true });
  }
  console.log(`screenshots in ${shots}`);
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
