// The assistant's chats in Chromium with the fake desktop program: a
// reload in the middle of an answer, after the quit flush, brings the chat
// back with what had arrived, the answer ended and the running tool
// interrupted, and the next message resumes the conversation; storage
// that throws on every use breaks nothing.

const SESSION = '0f8e2d4c-1b3a-4c5d-9e8f-a1b2c3d4e5f6';

// Installed after the fake program: its assistant commands.
const ASSISTANT_FAKE = `(() => {
  const fb = window.__fakeBackend;
  fb.on('assistant_status', () => ({ installed: true, path: '/usr/bin/claude', version: '2.0.1', loggedIn: true, reason: '' }));
  for (const cmd of ['assistant_start', 'assistant_send', 'assistant_stop', 'assistant_action_reply', 'telemetry_count'])
    fb.on(cmd, () => null);
})();`;

const THROWING_STORAGE = `(() => {
  for (const name of ['getItem', 'setItem', 'removeItem'])
    Storage.prototype[name] = () => { throw new Error('storage is switched off'); };
})();`;

async function open(context, url, errors) {
  const page = context.pages()[0] ?? (await context.newPage());
  page.setDefaultTimeout(60000);
  page.on('pageerror', (err) => errors.push(String(err)));
  await page.goto(url);
  await waitReady(page);
  return page;
}

async function waitReady(page) {
  await page.waitForFunction(
    () => !!window.__harness && window.__fakeBackend.listenerCount('assistant://event') > 0,
  );
}

const push = (page, payload) =>
  page.evaluate((p) => window.__fakeBackend.push('assistant://event', p), payload);

export async function assistantScenarios({ url, withBrowser, fakeBackendScript, check }) {
  await withBrowser(async (context) => {
    await context.addInitScript({ content: fakeBackendScript({ theme: 'midnight', locale: 'en' }) });
    await context.addInitScript({ content: ASSISTANT_FAKE });
    const errors = [];
    const page = await open(context, url, errors);
    const chatId = await page.evaluate(async () => {
      const a = window.__harness.assistant;
      await a.sendMessage('list my tabs');
      return a.store.getState().activeChatId;
    });
    for (const e of [
      { kind: 'session', sessionId: SESSION, model: 'm' },
      { kind: 'tool_use', id: 't1', name: 'list_tabs', input: {} },
      { kind: 'delta', text: 'You have two ta' },
    ])
      await push(page, { chatId, ...e });
    await page.waitForFunction(
      (id) => window.__harness.assistant.store.getState().messages[id]?.at(-1)?.text === 'You have two ta',
      chatId,
    );
    await page.evaluate(() => window.__harness.assistant.flushBeforeClose());

    await page.reload();
    await waitReady(page);
    const back = await page.evaluate((id) => {
      const a = window.__harness.assistant;
      a.openChat(id);
      const s = a.store.getState();
      return { chat: s.chats.find((c) => c.id === id), messages: s.messages[id] };
    }, chatId);
    check(
      back.chat?.sessionId === SESSION,
      `the chat came back with its session: ${JSON.stringify(back.chat)}`,
    );
    const shape = back.messages.map((m) => [
      m.role,
      m.text,
      m.streaming ?? null,
      m.tool?.status ?? null,
      m.tool?.result ?? null,
    ]);
    check(
      JSON.stringify(shape) ===
        JSON.stringify([
          ['user', 'list my tabs', null, null, null],
          ['tool', '', null, 'error', 'interrupted'],
          ['assistant', 'You have two ta', null, null, null],
        ]),
      `the messages after the reload: ${JSON.stringify(shape)}`,
    );
    await page.evaluate(() => window.__harness.assistant.sendMessage('go on'));
    const starts = await page.evaluate(() => window.__fakeBackend.callsOf('assistant_start'));
    check(
      starts.length === 1 && starts[0].resumeSessionId === SESSION,
      `the next start resumes: ${JSON.stringify(starts)}`,
    );
    check(errors.length === 0, `page errors: ${errors.join('; ')}`);
  });

  await withBrowser(async (context) => {
    await context.addInitScript({ content: fakeBackendScript({ theme: 'midnight', locale: 'en' }) });
    await context.addInitScript({ content: ASSISTANT_FAKE });
    await context.addInitScript({ content: THROWING_STORAGE });
    const errors = [];
    const page = await open(context, url, errors);
    const chatId = await page.evaluate(async () => {
      const a = window.__harness.assistant;
      await a.sendMessage('hello');
      return a.store.getState().activeChatId;
    });
    await push(page, { chatId, kind: 'text', text: 'hi there' });
    await push(page, { chatId, kind: 'done', sessionId: SESSION, isError: false, result: '' });
    await page.waitForFunction(
      (id) => window.__harness.assistant.store.getState().messages[id]?.length === 2,
      chatId,
    );
    await page.evaluate(() => window.__harness.assistant.flushBeforeClose());
    check(errors.length === 0, `page errors with throwing storage: ${errors.join('; ')}`);
  });
}
