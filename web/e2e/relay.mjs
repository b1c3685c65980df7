// The errand list and the talk panel in Chromium with the fake desktop
// program: records as the stores keep them, drawn in English, with the
// statuses and log the person reads; screenshots of both.

import { join } from 'node:path';

const AT = Date.UTC(2026, 0, 5, 9, 30);

export async function relayScenarios({ url, withBrowser, fakeBackendScript, check, shots }) {
  await withBrowser(async (context) => {
    await context.addInitScript({ content: fakeBackendScript({ theme: 'midnight', locale: 'en' }) });
    const page = context.pages()[0] ?? (await context.newPage());
    page.setDefaultTimeout(60000);
    const errors = [];
    page.on('pageerror', (err) => errors.push(String(err)));
    await page.goto(url);
    await page.waitForFunction(() => !!window.__harness);

    await page.evaluate((at) => {
      const { errands, openErrandList } = window.__harness.relay;
      const base = {
        from: 'p1',
        to: 'p2',
        fromName: 'Writer',
        toName: 'Reviewer',
        at,
        sentAt: at,
        doneAt: at + 60000,
      };
      errands.setState({
        errands: [
          {
            ...base,
            id: 'errand-aaaa1',
            task: 'Check the cache layer for races',
            status: 'failed',
            reason: 'errand.reason.restart',
          },
          {
            ...base,
            id: 'errand-bbbb2',
            task: 'List the endpoints without tests',
            status: 'done',
            delivered: false,
            result: 'GET /users\nPOST /orders',
          },
        ],
      });
      openErrandList();
    }, AT);
    // The list is drawn by the window's later layers, which may still be on their way.
    await page.locator('.errand-row').nth(1).waitFor();
    const rows = await page.locator('.errand-row').allTextContents();
    check(rows.length === 2, `two errand rows: ${JSON.stringify(rows)}`);
    check(
      rows[0].includes('Writer → Reviewer') && rows[0].includes('Done — the answer is here'),
      `newest first: ${rows[0]}`,
    );
    check(
      (await page.locator('.errand-result').textContent()) === 'GET /users\nPOST /orders',
      'the newest answer is open',
    );
    check(rows[1].includes('Not done'), `the failed row: ${rows[1]}`);
    await page.screenshot({ path: join(shots, 'relay-errand-list.png'), animations: 'disabled' });
    await page.keyboard.press('Escape');

    await page.evaluate((at) => {
      const { talks } = window.__harness.relay;
      talks.setState({
        talks: [
          {
            id: 'talk-mfx1abcd',
            a: 'p1',
            b: 'p2',
            aName: 'Writer',
            bName: 'Reviewer',
            topic: 'Which cache?',
            style: 'review',
            talkOnly: true,
            maxMsgs: 12,
            status: 'done',
            waitingOn: 'b',
            seq: 2,
            sentAt: at,
            log: [
              { from: 'a', text: 'Let us use a write-through cache.', at },
              { from: 'human', to: 'b', text: 'Mind the eviction policy.', at },
              { from: 'b', text: 'Agreed, with LRU eviction.\n[DONE]', at },
            ],
            notes: {},
            reason: 'agreed',
          },
        ],
        openId: 'talk-mfx1abcd',
        panelMin: false,
      });
    }, AT);
    const panel = page.locator('.talk-panel');
    check(
      (await panel.locator('.talk-status').textContent()) === 'The agents agreed and finished',
      'the talk status',
    );
    check((await panel.locator('.talk-count').textContent()) === '2/12', 'replies out of the limit');
    check(
      (await panel.locator('.talk-speaker').allTextContents()).join('|') === 'Writer|You → Reviewer|Reviewer',
      'speakers with the note',
    );
    await panel.screenshot({ path: join(shots, 'relay-talk-panel.png'), animations: 'disabled' });
    await panel.locator('button[title="Minimise"]').click();
    check((await page.locator('.talk-pill').textContent()) === '⇄ 2/12', 'the minimised pill');
    check(errors.length === 0, `page errors: ${errors.join('; ')}`);
  });
}
