// The assistant's panel in Chromium with the fake desktop program: each
// way in (a dropped tab, a saved project's menu and the briefing among
// them) opens it, its cards take a click and the number keys, a mention
// puts a tab in the draft, a failed plan step is retried or skipped, and
// what the agent writes draws only plain elements and fetches nothing.

const FAKE = `(() => {
  const fb = window.__fakeBackend;
  fb.on('assistant_status', () => ({ installed: true, path: '/usr/bin/claude', version: '2.0.1', loggedIn: true, reason: '' }));
  for (const cmd of ['assistant_start', 'assistant_send', 'assistant_stop', 'assistant_action_reply', 'telemetry_count'])
    fb.on(cmd, () => null);
})();`;

const PANEL = '[data-testid="assistant-panel"]';

async function fresh(context, url, errors) {
  const page = context.pages()[0] ?? (await context.newPage());
  page.setDefaultTimeout(60000);
  page.on('pageerror', (err) => errors.push(String(err)));
  await page.goto(url);
  await page.waitForFunction(() => !!window.__harness);
  return page;
}

const closePanel = async (page) => {
  await page.evaluate(() => window.__harness.assistant.store.setState({ panelOpen: false }));
  await page.waitForSelector(PANEL, { state: 'detached' });
};

export async function assistantPanelScenarios({ url, withBrowser, fakeBackendScript, check }) {
  await withBrowser(async (context) => {
    await context.addInitScript({ content: fakeBackendScript({ theme: 'midnight', locale: 'en' }) });
    await context.addInitScript({ content: FAKE });
    const errors = [];
    const page = await fresh(context, url, errors);

    // The status bar's ✦ opens the panel, and closes it again.
    await page.click('.assist-item');
    await page.waitForSelector(PANEL);
    await page.click('.assist-item');
    await page.waitForSelector(PANEL, { state: 'detached' });

    // The start card's ✦.
    await page.click('.srv-start-ask');
    await page.waitForSelector(PANEL);
    await closePanel(page);

    // The home screen's ✦, there while no tab is open.
    await page.click('.home-ask');
    await page.waitForSelector(PANEL);
    await closePanel(page);

    // The key binding, with the focus outside any terminal. Its default
    // chord is the chief board's too, which takes it first; a chord of the
    // person's own reaches the assistant.
    await page.evaluate(() => {
      const s = window.__harness.store.getState();
      window.__harness.store.setState({ settings: { ...s.settings, keybinds: { assistant: 'ctrl+alt+j' } } });
      document.activeElement?.blur();
    });
    await page.keyboard.press('Control+Alt+KeyJ');
    await page.waitForSelector(PANEL);
    await closePanel(page);

    // A tab dragged onto the status bar's ✦ opens the panel with that tab in the draft.
    const tabId = await page.evaluate(() => window.__harness.store.getState().openLocalTab('dragged'));
    // The drag starts where the new tab has settled: in a full run the tab
    // bar can still be laying out the new tab when it is first measured, and
    // a press beside it would drag nothing.
    const settled = async (css) => {
      let last = null;
      for (let tries = 0; tries < 100; tries++) {
        const box = await page.locator(css).boundingBox();
        if (box && last && JSON.stringify(box) === JSON.stringify(last)) return box;
        last = box;
        await page.waitForTimeout(100);
      }
      return last;
    };
    const centre = (box) => ({ x: box.x + box.width / 2, y: box.y + box.height / 2 });
    const from = centre(await settled(`[data-reorder-id="${tabId}"]`));
    let to = centre(await settled('.assist-item'));
    const step = (i) =>
      page.mouse.move(from.x + ((to.x - from.x) * i) / 10, from.y + ((to.y - from.y) * i) / 10);
    await page.mouse.move(from.x, from.y);
    // The press and the drag's first step go to the page together: a press
    // whose next step comes later than the tab bar's hold time (a busy
    // machine can hold it back that long) arms a link instead of a drag.
    await Promise.all([page.mouse.down(), step(1)]);
    for (let i = 2; i <= 10; i++) await step(i);
    // The status bar can still change while the tab is dragged (the new
    // tab's pane reports its size beside the ✦ and moves it), so the pointer
    // follows the ✦ until it is under the pointer, and the tab is dropped
    // once, there.
    const deadline = Date.now() + 60000;
    for (;;) {
      to = centre(await settled('.assist-item'));
      await page.mouse.move(to.x, to.y);
      const over = await page.evaluate(
        ({ x, y }) => !!document.elementFromPoint(x, y)?.closest('.assist-item'),
        to,
      );
      if (over) break;
      check(Date.now() < deadline, 'the ✦ did not stay under the pointer');
    }
    await page.mouse.up();
    await page.waitForSelector(PANEL);
    const draft = await page.evaluate(() => window.__harness.assistant.store.getState().draftRefs);
    check(
      draft.some((r) => r.kind === 'tab' && r.id === tabId),
      `the dropped tab is in the draft: ${JSON.stringify(draft)}`,
    );
    await closePanel(page);

    // The palette row.
    await page.evaluate(() => window.__harness.store.getState().togglePalette(true));
    await page.keyboard.type('Open AI assistant');
    await page.waitForFunction(() =>
      [...document.querySelectorAll('.palette-backdrop *')].some(
        (e) => e.textContent === 'Open AI assistant',
      ),
    );
    await page.keyboard.press('Enter');
    await page.waitForSelector(PANEL);

    // A confirmation answered by a click.
    const confirmed = page.evaluate(() => {
      const a = window.__harness.assistant;
      const chatId = a.newChat();
      return a.confirmAction({ chatId, tool: 'rename_tab', title: 'Rename the tab', items: ['build'] });
    });
    await page.waitForSelector('.as-confirm');
    await page.getByRole('button', { name: 'Allow', exact: true }).click();
    check((await confirmed) === true, 'a click on Allow answers yes');

    // A question answered by a number key, with the focus in the panel: the
    // key n picks the n-th option, up to the ninth.
    for (const [key, count] of [
      ['2', 3],
      ['9', 9],
    ]) {
      const asked = page.evaluate((n) => {
        const a = window.__harness.assistant;
        return a.askUser({
          chatId: a.store.getState().activeChatId,
          question: `Which of ${n}?`,
          options: Array.from({ length: n }, (_, i) => ({ id: `o${i + 1}`, label: `Option ${i + 1}` })),
          multi: false,
          allowOther: false,
        });
      }, count);
      await page.waitForSelector('.as-ask');
      await page.click('.as-composer textarea');
      await page.keyboard.press(key);
      check(
        JSON.stringify(await asked) === JSON.stringify({ ids: [`o${key}`] }),
        `the key ${key} picks option ${key} of ${count}`,
      );
      await page.waitForSelector('.as-ask', { state: 'detached' });
    }

    // A mention: "@" and part of a tab's name offer the tab, Enter puts it in the draft.
    const target = await page.evaluate(() =>
      window.__harness.store.getState().openLocalTab('mention target'),
    );
    await page.click('.as-composer textarea');
    await page.keyboard.type('look at @mention');
    await page.waitForSelector('.as-mention');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.as-mention', { state: 'detached' });
    const drafted = await page.evaluate(() => ({
      refs: window.__harness.assistant.store.getState().draftRefs,
      text: document.querySelector('.as-composer textarea').value,
    }));
    check(
      drafted.refs.some((r) => r.kind === 'tab' && r.id === target) && drafted.text === 'look at ',
      `the mention in the draft: ${JSON.stringify(drafted)}`,
    );

    // A plan goes ahead by its button; a failed step offers Retry and Skip,
    // and each tells the agent which step to try again or leave.
    const sends = () =>
      page.evaluate(() => window.__fakeBackend.callsOf('assistant_send').map((c) => c.text));
    const planId = await page.evaluate(() => {
      const a = window.__harness.assistant;
      const chatId = a.store.getState().activeChatId;
      const step = (id, label) => ({ id, label, tool: 'list_tabs', risky: false, state: 'wait' });
      void a.proposePlan(chatId, 'Two steps', [step('1', 'Look around'), step('2', 'Look again')]);
      return a.store.getState().messages[chatId].at(-1).plan.reqId;
    });
    const planCard = `.as-plan[data-plan="${planId}"]`;
    await page.locator(planCard).getByRole('button', { name: 'Go ahead', exact: true }).click();
    for (const [button, line] of [
      ['Retry', '[Plan] Try step 1 "Look around" again'],
      ['Skip', '[Plan] Skip step 1 "Look around" and go on'],
    ]) {
      await page.evaluate((id) => window.__harness.assistant.markStep(id, '1', 'fail', 'it broke'), planId);
      const before = (await sends()).length;
      await page.locator(planCard).getByRole('button', { name: button, exact: true }).click();
      await page.waitForFunction((n) => window.__fakeBackend.callsOf('assistant_send').length > n, before);
      const sent = (await sends()).at(-1);
      check(sent === line, `${button} tells the agent: ${JSON.stringify(sent)}`);
    }
    const steps = await page.evaluate(
      (id) =>
        Object.values(window.__harness.assistant.store.getState().messages)
          .flat()
          .find((m) => m.plan?.reqId === id)
          .plan.steps.map((st) => st.state),
      planId,
    );
    check(JSON.stringify(steps) === JSON.stringify(['skip', 'wait']), `the plan's steps: ${steps}`);

    // What the agent writes: plain elements only, and no request leaves the page.
    const requests = [];
    page.on('request', (r) => requests.push(r.url()));
    await page.evaluate(() => {
      const a = window.__harness.assistant;
      const s = a.store.getState();
      const id = s.activeChatId;
      const text = [
        '# Heading',
        '<img src="https://example.com/x.png" onerror="window.__pwned=1">',
        '<script>window.__pwned=1</script>',
        '[click](javascript:window.__pwned=1) and ![pic](https://example.com/pic.png)',
        '<https://example.com/auto> **bold** `code`',
        '- item',
      ].join('\n');
      a.store.setState({
        messages: {
          ...s.messages,
          [id]: [...(s.messages[id] ?? []), { id: 'inj', at: 1, role: 'assistant', text }],
        },
      });
    });
    await page.waitForSelector('.as-assistant strong');
    const allowed = ['p', 'br', 'strong', 'code', 'pre', 'h1', 'h2', 'h3', 'h4', 'ul', 'ol', 'li'];
    const tags = await page.$$eval('.as-assistant *', (els) => els.map((e) => e.tagName.toLowerCase()));
    const outside = tags.filter((t) => !allowed.includes(t));
    check(outside.length === 0, `elements outside the allowed set: ${outside.join(', ')}`);
    check(!(await page.evaluate(() => window.__pwned)), 'no script from the chat ran');
    check(
      !requests.some((u) => u.includes('example.com')),
      `chat text caused requests: ${requests.join(', ')}`,
    );

    // A saved project's menu shows the chat saved with it.
    const saved = await page.evaluate(() => window.__harness.assistant.store.getState().activeChatId);
    await page.evaluate(() => window.__harness.assistant.newChat());
    await closePanel(page);
    await page.evaluate((chatId) => {
      window.__harness.store.setState({
        workspaces: [{ id: 'ws-chat', name: 'with chat', tabs: [], chatId }],
      });
    }, saved);
    await page.click('[data-project-row="ws-chat"]', { button: 'right' });
    await page.getByText('Show the assistant chat', { exact: true }).click();
    await page.waitForSelector(PANEL);
    check(
      (await page.evaluate(() => window.__harness.assistant.store.getState().activeChatId)) === saved,
      "the project's chat is the one shown",
    );
    await closePanel(page);

    // The briefing's ✦ asks a new chat to sum it up.
    const before = await page.evaluate(() => window.__harness.assistant.store.getState().chats.length);
    await page.evaluate(() =>
      window.__harness.limits.setState({
        briefing: { since: null, finished: [], waiting: [], trouble: [], plans: [] },
      }),
    );
    await page.getByRole('button', { name: '✦ Ask the assistant to sum up' }).click();
    await page.waitForSelector(PANEL);
    await page.waitForSelector('.brief-card', { state: 'detached' });
    const asked = await page.evaluate(() => {
      const st = window.__harness.assistant.store.getState();
      return { chats: st.chats.length, messages: st.messages[st.activeChatId].map((m) => m.text) };
    });
    check(
      asked.chats === before + 1 &&
        JSON.stringify(asked.messages) === JSON.stringify(['Sum up the briefing']),
      `the briefing's question: ${JSON.stringify(asked)}`,
    );

    check(errors.length === 0, `page errors: ${errors.join('; ')}`);
  });
}
