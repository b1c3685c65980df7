// Linking PCs in Chromium with the fake desktop program: the dialog from the
// sidebar's button through a pasted code to its preview, the join ask with
// Deny focused and Escape denying, the sidebar's linked-PC rows and the
// read-only screen viewer; in two themes and two languages, with screenshots.

import { join } from 'node:path';

const CODE = 'corvella-join:AAAAB3NzaC1lZDI1NTE5AAAAIHelloWorldThisIsATestCodeOnly';

async function onePass(context, { url, fakeBackendScript, check, shots }, theme, locale) {
  await context.addInitScript({ content: fakeBackendScript({ theme, locale }) });
  const page = context.pages()[0] ?? (await context.newPage());
  page.setDefaultTimeout(60000);
  const errors = [];
  page.on('pageerror', (err) => errors.push(String(err)));
  await page.goto(url);
  await page.waitForFunction(() => !!window.__harness);
  await page.waitForSelector('.welcome');
  const name = `peers-${theme}-${locale}`;
  const t = (key, params) => page.evaluate(([k, p]) => window.__harness.t(k, p), [key, params]);
  await page.evaluate((expiresAt) => {
    const fb = window.__fakeBackend;
    fb.on('peer_join_preview', () => ({
      hostName: 'desk',
      leadName: 'api',
      serverName: 'build box',
      lanOnly: true,
      lanAddr: '192.168.1.20',
      expiresAt,
      expired: false,
      mouse: true,
    }));
    fb.on('local_home_dir', () => '/home/dev');
    fb.on('claude_sessions_local', () => []);
    fb.on('peer_join_answer', () => null);
    fb.on('peer_list', () => window.__harness.peers.store.getState().peers);
    fb.on('peer_screen', () => '$ make test\n' + '─'.repeat(30) + '\n  14 passed\n');
  }, Date.now() + 600000);

  // The start page offers the dialog too, once the feature is in the page.
  await page.locator('.welcome button', { hasText: await t('start.peer') }).waitFor();

  // The dialog, from the sidebar's button, then the join tab with a pasted code.
  await page.locator('.side-foot button', { hasText: await t('connect.peer') }).click();
  await page.waitForSelector('.peer-dialog[data-peer-dialog="invite"]');
  check(
    (await page.textContent('.peer-dialog')).includes(await t('peer.needServer')),
    'without a tab the invite tab says there is nothing to lead from',
  );
  await page.screenshot({ path: join(shots, `${name}-invite.png`), animations: 'disabled' });
  await page.click('[data-peer-mode="join"]');
  await page.waitForSelector('.peer-dialog[data-peer-dialog="join"]');
  await page.fill('.peer-code-box', 'hello');
  await page.waitForSelector('.peer-error');
  check(
    (await page.textContent('.peer-error')).includes(await t('peer.notCode')),
    'a text without the prefix',
  );
  await page.fill('.peer-code-box', CODE);
  await page.waitForSelector('.peer-preview');
  check((await page.textContent('.peer-preview')).includes('desk'), 'the preview names the host');
  check(!(await page.isChecked('.peer-skip')), 'the helper asks before acting at first');
  await page.screenshot({ path: join(shots, `${name}-join.png`), animations: 'disabled' });
  await page.keyboard.press('Escape');
  await page.waitForSelector('.peer-dialog', { state: 'detached' });

  // The join ask: Deny has the focus, and Escape denies.
  await page.evaluate(() =>
    window.__fakeBackend.push('peer-join-ask', {
      linkId: 'L1',
      guestName: 'laptop',
      emoji: ['🐙', '🍋', '🚲'],
      os: 'linux',
    }),
  );
  await page.waitForSelector('.peer-ask');
  check(
    await page.evaluate(() => document.activeElement?.classList.contains('peer-deny')),
    'Deny has the focus',
  );
  await page.screenshot({ path: join(shots, `${name}-ask.png`), animations: 'disabled' });
  await page.keyboard.press('Escape');
  await page.waitForSelector('.peer-ask', { state: 'detached' });
  const answers = await page.evaluate(() => window.__fakeBackend.callsOf('peer_join_answer'));
  check(answers.length === 1 && answers[0].allow === false, `Escape denied: ${JSON.stringify(answers)}`);

  // The sidebar's rows of linked PCs, and the viewer of one of their tabs.
  await page.evaluate(() => {
    const { fixtureLink } = window.__harness.peers;
    const link = (linkId, name, extra) =>
      fixtureLink(linkId, name, { lastSeen: Date.now() - 120000, route: 'lan', leadName: 'api', ...extra });
    window.__harness.peers.store.setState({
      peers: [
        link('L2', 'laptop', {
          panes: [
            { sid: 's1', name: 'helper', state: 'working', agent: true },
            { sid: 's2', name: 'shell', state: 'waiting', agent: false },
          ],
        }),
        link('L3', 'attic', { status: 'offline', serverName: 'build box' }),
      ],
    });
  });
  await page.waitForSelector('[data-peer-row="L3"]');
  check(
    (await page.textContent('[data-peer-row="L3"]')).includes(await t('peer.via', { server: 'build box' })),
    'an offline row names its road',
  );
  await page.screenshot({ path: join(shots, `${name}-sidebar.png`), animations: 'disabled' });
  await page.click('[data-peer-pane="s1"]');
  await page.waitForSelector('.peer-viewer-rule');
  check((await page.textContent('.peer-viewer-body')).includes('14 passed'), 'the viewer shows the screen');
  await page.screenshot({ path: join(shots, `${name}-viewer.png`), animations: 'disabled' });
  await page.keyboard.press('Escape');
  await page.waitForSelector('.peer-viewer', { state: 'detached' });

  // A helper tab's band stands above its terminal, folded or not: the
  // terminal starts below the band rather than under it.
  await page.evaluate(() => {
    const st = window.__harness.store;
    const id = st.getState().openLocalTab('helper');
    st.setState((s) => ({
      tabs: s.tabs.map((x) => (x.id === id ? { ...x, peerHelper: { linkId: 'L2', hostName: 'desk', leadName: 'api' } } : x)),
    }));
  });
  for (const state of ['folded', 'open']) {
    if (state === 'open') await page.click('.peer-band.folded');
    await page.waitForSelector(state === 'open' ? '.peer-band:not(.folded)' : '.peer-band.folded');
    const boxes = await page.evaluate(() => {
      const layout = [...document.querySelectorAll('.tab-layout')].find((e) => e.style.display !== 'none');
      const box = (sel) => layout.querySelector(sel).getBoundingClientRect();
      return { band: box('.peer-band-row'), terminal: box('.pane-area'), layout: layout.getBoundingClientRect() };
    });
    check(
      boxes.band.top >= boxes.layout.top && boxes.band.bottom <= boxes.terminal.top + 0.5 && boxes.band.height > 0,
      `the ${state} band above the terminal: ${JSON.stringify(boxes)}`,
    );
  }
  await page.screenshot({ path: join(shots, `${name}-band.png`), animations: 'disabled' });
  check(errors.length === 0, `page errors: ${errors.join('; ')}`);
}

export async function peerScenarios(deps) {
  for (const [theme, locale] of [
    ['midnight', 'ko'],
    ['paper', 'en'],
  ])
    await deps.withBrowser((context) => onePass(context, deps, theme, locale));
}
