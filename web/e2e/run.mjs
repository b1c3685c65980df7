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
    localStorage.setItem('corvella.theme', config.theme);
    localStorage.setItem('corvella.locale', config.locale);
    const settings = { snippetSeed: 1, notifyDefaults: 1, defaultsVersion: 1, gatewayEnabled: true, gatewayPort: 9625, fontSize: 14 };
    window.__fakeBackend = exports.installFakeBackend({
      commands: {
        load_config: () => ({ version: 1, settings, folders: [], servers: [], snippets: [], projects: [], workspaces: [], recipes: [] }),
        local_default_shell: () => 'bash',
        save_settings: () => null,
        gateway_configure: ({ enabled, port }) => ({ running: false, port, url: '', errorCode: enabled ? 'inUse' : null, error: null }),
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
  const first = await page.evaluate(() => window.__fakeBackend.calls[0]?.cmd);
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

    await settingsPanel(page, name);
  });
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
  await page.fill('[data-key="search"]', 'zzz');
  await page.waitForSelector('.settings-none');
  await page.focus('[data-key="search"]');
  await page.keyboard.press('Escape');
  await page.waitForSelector('.settings-panel', { state: 'detached' });
}

async function main() {
  const dist = join(web, 'dist');
  if (!existsSync(join(dist, 'index.html'))) throw new Error('web/dist is missing: run npm run build first');
  await builtPage(dist);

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
      for (const [theme, locale] of [
        ['midnight', 'ko'],
        ['paper', 'en'],
        ['gruvbox', 'ko'],
      ]) {
        await scenario(`${server.url}/e2e/harness.html`, theme, locale);
        console.log(`ok ${theme} ${locale}`);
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
