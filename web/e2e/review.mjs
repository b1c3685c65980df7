// The change review in Chromium with the fake desktop program: where the
// panel sits, a 20,000-line diff drawing only the rows near the view, the
// side-by-side pairing, and two pages (the main window and review=1) whose
// window events travel over a relay: pop-out, the hello and the whole
// state, forwarded calls, and closing from either side.

import { join } from 'node:path';

/** Canned answers of review_git, by the first words of each command. */
const REVIEW_FAKE = `(() => {
  const fb = window.__fakeBackend;
  const big = '@@ -1,20000 +1,20000 @@\\n' + Array.from({ length: 20000 }, (_, i) => '-old ' + i + '\\n+new ' + i).join('\\n') + '\\n';
  const pairs = '@@ -1,5 +1,3 @@\\n a\\n-b\\n-c\\n-d\\n+B\\n e\\n';
  const raw = ':100644 100644 1111111 2222222 M\\0big.txt\\0:100644 100644 1111111 2222222 M\\0pairs.c\\0' +
    '20000\\t20000\\tbig.txt\\0' + '1\\t3\\tpairs.c\\0';
  const answers = {
    'rev-parse --show-toplevel': '/repo\\n', 'rev-parse --abbrev-ref': 'main\\n', 'rev-parse --verify': 'a'.repeat(40) + '\\n',
    'for-each-ref --format=%(refname:short)': 'main\\n', 'diff --raw': raw, 'ls-files --others': '', 'status --porcelain': '',
  };
  window.__reviewGitCalls = [];
  fb.on('review_git', ({ cmds }) => {
    window.__reviewGitCalls.push(cmds);
    return cmds.map((c) => {
      const key = c.slice(0, 2).join(' ');
      if (c[0] === 'diff' && c[1] === '--no-color') return { code: 0, out: c.includes('big.txt') ? big : pairs, err: '', cut: false };
      if (c[0] === 'symbolic-ref') return { code: 1, out: '', err: '', cut: false };
      return { code: 0, out: answers[key] ?? '', err: '', cut: false };
    });
  });
  fb.on('telemetry_count', () => null);
})();`;

export async function reviewScenarios({ url, withBrowser, fakeBackendScript, check, shots }) {
  await withBrowser(async (context) => {
    const pages = { main: null, review: null };
    let opened = 0;
    await context.exposeBinding('__relay', async (_src, to, event, payload) => {
      const target = pages[to];
      if (!target || target.isClosed()) return;
      // A window still loading its page, or closing, has nobody listening
      // yet or any more: as in the program, the event is not delivered.
      await target.evaluate(([e, p]) => window.__fakeBackend.push(e, p), [event, payload]).catch((err) => {
        if (!/Execution context was destroyed|has been closed/.test(String(err))) throw err;
      });
    });
    await context.exposeBinding('__openReviewWindow', async () => {
      if (pages.review && !pages.review.isClosed()) return false;
      opened++;
      const page = await context.newPage();
      page.setDefaultTimeout(60000);
      pages.review = page;
      // Not awaited: the command answers while the page is still loading, as the program does.
      void page.goto(`${url}?review=1`);
      return true;
    });
    await context.exposeBinding('__reviewClosed', async ({ page }) => {
      pages.review = null;
      await page.close();
      const main = pages.main;
      if (main) await main.evaluate(() => window.__fakeBackend.push('rv:gone', null));
    });
    await context.addInitScript({ content: fakeBackendScript({ theme: 'midnight', locale: 'en' }) });
    await context.addInitScript({ content: REVIEW_FAKE });
    // Window events between the two pages go through the test, as the desktop program carries them.
    await context.addInitScript({
      content: `(() => {
        const label = location.search.includes('review=1') ? 'review' : 'main';
        const fb = window.__fakeBackend;
        fb.on('plugin:event|emit_to', (a) => {
          const to = a.target && a.target.label;
          if (to === label) fb.push(a.event, a.payload);
          else window.__relay(to, a.event, a.payload);
          return null;
        });
        fb.on('open_review_window', (a) => window.__openReviewWindow(a));
        if (label === 'review') fb.on('plugin:window|close', () => { window.__reviewClosed(); return null; });
      })();`,
    });
    const main = context.pages()[0] ?? (await context.newPage());
    pages.main = main;
    main.setDefaultTimeout(60000);
    const errors = [];
    main.on('pageerror', (err) => errors.push(String(err)));
    await main.goto(url);
    await main.waitForSelector('.welcome');
    await main.evaluate(async () => {
      const s = window.__harness.store.getState();
      const tabId = await s.openLocalTab('work', { cwd: '/repo' });
      const tab = window.__harness.store.getState().tabs.find((t) => t.id === tabId);
      window.__harness.store.getState().setPane(tabId, tab.activePaneId, { cwd: '/repo' });
      localStorage.removeItem('corvella.review.rect');
    });

    // With nothing stored the first opening is maximized.
    await main.evaluate(() => window.__harness.review.openReview());
    await main.waitForSelector('.review-panel.rv-max .rv-filerow');
    check(errors.length === 0, `page errors: ${errors.join('; ')}`);
    await main.screenshot({ path: join(shots, 'web-review-max.png'), animations: 'disabled' });
    check(
      (await main.textContent('.rv-head')).includes('work'),
      'the main window header lacks the tab title',
    );

    // Restoring gives the centred default rectangle: 0.75 x 1280 by 0.8 x 800.
    await main.click('.rv-head button[title="Restore"]');
    await main.waitForSelector('.review-panel.rv-floating');
    const box = await main.locator('.review-panel').boundingBox();
    check(
      box.width === 960 && box.height === 640 && box.x === 160 && box.y === 80,
      `default rect ${JSON.stringify(box)}`,
    );

    // A stored rect larger than the window and off screen is shrunk and pulled back.
    await main.evaluate(() => {
      window.__harness.review.closeReview();
      localStorage.setItem(
        'corvella.review.rect',
        JSON.stringify({ rect: { x: -5000, y: 5000, w: 5000, h: 300 }, max: false }),
      );
    });
    await main.waitForSelector('.review-panel', { state: 'detached' });
    await main.evaluate(() => window.__harness.review.openReview());
    await main.waitForSelector('.review-panel.rv-floating');
    const pulled = await main.locator('.review-panel').boundingBox();
    check(
      pulled.width === 1272 && pulled.height === 360 && pulled.x === 160 - 1272 && pulled.y === 800 - 56,
      `fitted rect ${JSON.stringify(pulled)}`,
    );
    await main.evaluate(() => {
      window.__harness.review.closeReview();
      localStorage.setItem(
        'corvella.review.rect',
        JSON.stringify({ rect: { x: 20, y: 20, w: 1200, h: 740 }, max: false }),
      );
    });
    await main.evaluate(() => window.__harness.review.openReview());

    // A 20,000-line diff draws a bounded number of rows, wherever it is scrolled.
    await main.click('.rv-filerow[title="big.txt"]');
    await main.waitForSelector('.rv-rows[data-rows]');
    const rowsDrawn = () => main.$$eval('.rv-rows .rv-row', (r) => r.length);
    const total = await main.getAttribute('.rv-rows', 'data-rows');
    check(Number(total) === 20001, `big diff has ${total} rows`);
    check((await rowsDrawn()) < 120, `drawn at the top: ${await rowsDrawn()}`);
    await main.evaluate(() => {
      const el = document.querySelector('.rv-scroll');
      el.scrollTop = 20 * 10000;
      el.dispatchEvent(new Event('scroll'));
    });
    await main.waitForFunction(() => document.querySelector('.rv-rows')?.textContent.includes('new 10000'));
    check((await rowsDrawn()) < 120, `drawn in the middle: ${await rowsDrawn()}`);
    check((await main.textContent('.rv-file-head')).includes('40000 lines'), 'the big tag is missing');

    // Side by side: three removed lines and one added give three rows, two with an empty right side.
    await main.click('.rv-filerow[title="pairs.c"]');
    await main.waitForFunction(() => document.querySelector('.rv-rows')?.getAttribute('data-rows') === '6');
    const pairs = await main.$$eval('.rv-rows .rv-row.pair', (rows) =>
      rows.map((r) =>
        [...r.querySelectorAll('.rv-cell')].map((c) =>
          c.classList.contains('empty') ? '' : c.querySelector('.rv-code').textContent,
        ),
      ),
    );
    check(
      JSON.stringify(pairs) ===
        JSON.stringify([
          ['a', 'a'],
          ['b', 'B'],
          ['c', ''],
          ['d', ''],
          ['e', 'e'],
        ]),
      `pairs ${JSON.stringify(pairs)}`,
    );
    await main.screenshot({ path: join(shots, 'web-review-split.png'), animations: 'disabled' });

    // Pop-out: a second page gets the whole state after its hello; the main window draws no panel.
    await main.click('.rv-popout');
    await main.waitForFunction(() => !document.querySelector('.review-panel'));
    const review = () => pages.review;
    for (let i = 0; i < 600 && !review(); i++) await main.waitForTimeout(100);
    check(review(), 'no review window was opened');
    await review().waitForSelector('.review-panel.rv-window .rv-filerow[title="pairs.c"]');
    check(
      (await review().textContent('.rv-head')).includes('work'),
      'the review window does not show the tab title',
    );
    await review().screenshot({ path: join(shots, 'web-review-window.png'), animations: 'disabled' });

    // A comment written in the review window is made by the main window.
    await review().waitForSelector('.rv-row.pair .rv-add', { state: 'attached' });
    await review().locator('.rv-row.pair').nth(1).locator('.rv-add').nth(1).click({ force: true });
    await review().fill('.rv-editor textarea', 'Keep the lower case');
    await review().keyboard.press('Control+Enter');
    await main.waitForFunction(() => window.__harness.review.store.getState().comments.length === 1);
    const comment = await main.evaluate(() => window.__harness.review.store.getState().comments[0]);
    check(
      comment.file === 'pairs.c' && comment.side === 'new' && comment.line === 2 && comment.lineText === 'B',
      `comment ${JSON.stringify(comment)}`,
    );
    await review().waitForSelector('.rv-note');

    // Closing from the review window closes the review.
    await review().click('.rv-close');
    await main.waitForFunction(() => window.__harness.review.store.getState().open === false);
    check(!review(), 'the review window stayed open');

    // The pop-out preference opens the window again; closing the review in the main window closes it.
    await main.evaluate(() => window.__harness.review.openReview());
    for (let i = 0; i < 600 && !review(); i++) await main.waitForTimeout(100);
    await review().waitForSelector('.review-panel.rv-window');
    await main.evaluate(() => window.__harness.review.closeReview());
    for (let i = 0; i < 600 && review(); i++) await main.waitForTimeout(100);
    check(!review(), 'closing the review left its window open');
    check(opened === 2, `windows opened: ${opened}`);
    check(errors.length === 0, `page errors: ${errors.join('; ')}`);
  });
}
