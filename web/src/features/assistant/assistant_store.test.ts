import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { useStore } from '../../app/main_store';
import { flushBeforeClose } from '../../store/quit_flushers';
import { installFakeBackend, type FakeBackend } from '../../testing/fake_backend';
import { translate } from '../../i18n/translate';
import { TOOL_DEFS } from './tool_defs';
import {
  CHATS_KEY,
  MSGS_PREFIX,
  chatTitle,
  refToken,
  attachRefs,
  type AssistantRef,
} from './assistant_model';
import {
  DELTA_FRAME_MS,
  STREAM_WRITE_MS,
  WRITE_DELAY_MS,
  answerAsk,
  answerPlan,
  applyEvent,
  askUser,
  confirmAction,
  deleteChat,
  flushAssistant,
  initAssistant,
  markStep,
  newChat,
  openAssistant,
  openChat,
  proposePlan,
  refreshStatus,
  runState,
  sendMessage,
  stopChat,
  useAssistant,
} from './assistant_store';

const SESSION = '0f8e2d4c-1b3a-4c5d-9e8f-a1b2c3d4e5f6';

function reset() {
  flushAssistant();
  window.localStorage.clear();
  useAssistant.setState({
    status: null,
    panelOpen: false,
    activeChatId: null,
    chats: [],
    messages: {},
    run: {},
    asks: [],
    confirms: [],
    draftRefs: [],
  });
}

const messages = (id: string) => useAssistant.getState().messages[id] ?? [];
const chat = (id: string) => useAssistant.getState().chats.find((c) => c.id === id);
const stored = (key: string) => JSON.parse(window.localStorage.getItem(key) ?? 'null');
const ev = (chatId: string, kind: string, more: Record<string, unknown> = {}) =>
  applyEvent({ chatId, kind, ...more });

describe('the assistant chat store', () => {
  let fake: FakeBackend;
  beforeEach(() => {
    vi.useFakeTimers();
    fake = installFakeBackend();
    fake.on('assistant_start', () => null);
    fake.on('assistant_send', () => null);
    fake.on('assistant_stop', () => null);
    fake.on('telemetry_count', () => null);
    useStore.setState({ settings: { assistantModel: 'opus' } as never, locale: 'en' as never });
    reset();
  });
  afterEach(() => {
    reset();
    fake.uninstall();
    vi.useRealTimers();
  });

  test('a first message makes a chat, starts its program with the saved session, then sends; counted once', async () => {
    const long = 'x'.repeat(50);
    await sendMessage(`  ${long}  `);
    const id = useAssistant.getState().activeChatId!;
    expect(chat(id)?.title).toBe(`${'x'.repeat(39)}…`);
    expect(fake.callsOf('assistant_start')).toEqual([
      { chatId: id, resumeSessionId: null, model: 'opus', locale: 'en', tools: TOOL_DEFS },
    ]);
    expect(fake.callsOf('assistant_send')).toEqual([{ chatId: id, text: long }]);
    expect(runState(id)).toBe('busy');
    expect(fake.callsOf('telemetry_count')).toEqual([{ name: 'assistant_message' }]);
    // The person's message is in storage at once, not after the write delay.
    expect(stored(MSGS_PREFIX + id).map((m: { text: string }) => m.text)).toEqual([long]);

    ev(id, 'session', { sessionId: SESSION, model: 'm' });
    ev(id, 'done', { sessionId: SESSION, isError: false, result: '' });
    expect(runState(id)).toBe('idle');
    await sendMessage('again');
    // A running chat is not started again.
    expect(fake.callsOf('assistant_start')).toHaveLength(1);
    expect(fake.callsOf('telemetry_count')).toHaveLength(2);

    ev(id, 'closed', { code: 0 });
    expect(runState(id)).toBe('off');
    await sendMessage('after a restart of the program');
    expect(fake.callsOf('assistant_start')[1].resumeSessionId).toBe(SESSION);
  });

  test('a failed start or send turns the chat off and shows the error under the kept message', async () => {
    fake.on('assistant_start', () => {
      throw new Error('Claude Code (claude) is not installed on this PC');
    });
    await sendMessage('hello');
    const id = useAssistant.getState().activeChatId!;
    expect(runState(id)).toBe('off');
    expect(messages(id).map((m) => [m.role, m.text])).toEqual([
      ['user', 'hello'],
      ['error', 'Claude Code (claude) is not installed on this PC'],
    ]);
    expect(fake.callsOf('assistant_send')).toHaveLength(0);
  });

  test('every event kind', () => {
    const id = newChat();
    useAssistant.setState({ run: { [id]: 'starting' } });
    ev(id, 'session', { sessionId: 's1', model: 'm' });
    expect(runState(id)).toBe('busy');
    ev(id, 'delta', { text: 'Hel' });
    ev(id, 'delta', { text: 'lo' });
    // The pieces of one frame land together.
    expect(messages(id)).toEqual([]);
    vi.advanceTimersByTime(DELTA_FRAME_MS);
    expect(messages(id).at(-1)).toMatchObject({ role: 'assistant', text: 'Hello', streaming: true });
    ev(id, 'text', { text: 'Hello!' });
    expect(messages(id).at(-1)).toMatchObject({ role: 'assistant', text: 'Hello!', streaming: false });
    ev(id, 'text', { text: 'second block' });
    ev(id, 'delta', { text: 'x' });
    ev(id, 'tool_use', { id: 't1', name: 'list_tabs', input: null });
    ev(id, 'tool_use', { id: 't2', name: 'close_tab', input: { tab: 'a' } });
    ev(id, 'tool_result', { id: 't1', ok: true, text: 'two tabs' });
    ev(id, 'usage', { costUsd: 0.02, totalUsd: 0, inputTokens: 1, outputTokens: 2 });
    ev(id, 'usage', { costUsd: 0.02, totalUsd: 0 });
    expect(chat(id)?.costUsd).toBeCloseTo(0.04);
    ev(id, 'usage', { costUsd: 0.1, totalUsd: 0.31 });
    expect(chat(id)?.costUsd).toBe(0.31);
    ev(id, 'done', { sessionId: '', isError: true, result: '' });
    expect(runState(id)).toBe('idle');
    expect(chat(id)?.sessionId).toBe('s1');
    ev(id, 'done', { sessionId: 's2', isError: true, result: 'error_max_turns' });
    ev(id, 'error', { message: 'Corvella tools did not connect (pending)' });
    ev(id, 'error', { message: 'boom' });
    expect(translate('en', 'assist.toolsMissing', { why: 'pending' })).toContain('(pending)');
    ev(id, 'closed', { code: null });
    expect(runState(id)).toBe('off');
    expect(chat(id)?.sessionId).toBe('s2');
    expect(messages(id).map((m) => [m.role, m.text, m.streaming ?? null, m.tool ?? null])).toEqual([
      ['assistant', 'Hello!', false, null],
      ['assistant', 'second block', null, null],
      ['assistant', 'x', false, null],
      ['tool', '', null, { id: 't1', name: 'list_tabs', input: {}, status: 'ok', result: 'two tabs' }],
      [
        'tool',
        '',
        null,
        { id: 't2', name: 'close_tab', input: { tab: 'a' }, status: 'error', result: 'stopped' },
      ],
      ['error', 'error_max_turns', null, null],
      ['error', translate('en', 'assist.toolsMissing', { why: 'pending' }), null, null],
      ['error', 'boom', null, null],
    ]);
    // Events of chats that are not in the list change nothing.
    const before = useAssistant.getState();
    ev('chat-gone', 'delta', { text: 'x' });
    expect(useAssistant.getState().messages).toBe(before.messages);
  });

  test('done and closed are written at once; other changes wait for the delay', () => {
    const id = newChat();
    flushAssistant();
    ev(id, 'delta', { text: 'partial' });
    expect(stored(MSGS_PREFIX + id)).toEqual([]);
    ev(id, 'done', { sessionId: SESSION, isError: false, result: '' });
    expect(stored(MSGS_PREFIX + id)[0].text).toBe('partial');
    expect(stored(CHATS_KEY)[0].sessionId).toBe(SESSION);
    ev(id, 'delta', { text: 'more' });
    vi.advanceTimersByTime(WRITE_DELAY_MS);
    expect(stored(MSGS_PREFIX + id)[1].text).toBe('more');
    ev(id, 'delta', { text: ' text' });
    ev(id, 'closed', { code: 0 });
    expect(stored(MSGS_PREFIX + id)[1]).toMatchObject({ text: 'more text', streaming: false });
  });

  test('a page that goes mid-answer keeps what arrived: on hide and in the quit flush', async () => {
    const stop = initAssistant();
    const id = newChat();
    flushAssistant();
    ev(id, 'delta', { text: 'half an ans' });
    window.dispatchEvent(new Event('pagehide'));
    expect(stored(MSGS_PREFIX + id)[0].text).toBe('half an ans');
    ev(id, 'delta', { text: 'wer' });
    await flushBeforeClose();
    expect(stored(MSGS_PREFIX + id)[0].text).toBe('half an answer');
    stop();
  });

  // Every write serialises the whole conversation, so while an answer streams the
  // writes of its chat keep their distance however many pieces come and however
  // fast, and whichever way the answer ends, all of its text is stored.
  test.each([
    [1, 3000, 'done'],
    [DELTA_FRAME_MS, 800, 'done'],
    [DELTA_FRAME_MS * 4, 300, 'closed'],
    [100, 200, 'quit'],
  ])(
    'pieces every %i ms, %i of them, then %s: writes while streaming are spaced, the end writes it all',
    async (every, count, end) => {
      const stop = initAssistant();
      const id = newChat();
      flushAssistant();
      const writes: number[] = [];
      const setItem = Storage.prototype.setItem;
      const spy = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(function (this: Storage, k, v) {
        if (k === MSGS_PREFIX + id) writes.push(Date.now());
        setItem.call(this, k, v);
      });
      const piece = (i: number) => `${i} ${'y'.repeat(i % 7)}\n`;
      let whole = '';
      for (let i = 0; i < count; i++) {
        ev(id, 'delta', { text: piece(i) });
        whole += piece(i);
        vi.advanceTimersByTime(every);
      }
      const streamed = writes.slice();
      if (end === 'quit') await flushBeforeClose();
      else ev(id, end, end === 'done' ? { sessionId: SESSION, isError: false, result: '' } : { code: 0 });
      spy.mockRestore();
      stop();
      // Only the first write, before the answer has begun, comes at the usual delay.
      for (let i = 1; i < streamed.length; i++)
        expect(streamed[i] - streamed[i - 1]).toBeGreaterThanOrEqual(STREAM_WRITE_MS);
      expect(streamed.length).toBeLessThan(count);
      expect(stored(MSGS_PREFIX + id).at(-1).text).toBe(whole);
    },
  );

  test('reading back repairs what was under way, and only when the chat is first used', () => {
    window.localStorage.setItem(
      MSGS_PREFIX + 'chat-r',
      JSON.stringify([
        { id: 'm1', at: 1, role: 'assistant', text: 'cut', streaming: true },
        {
          id: 'm2',
          at: 2,
          role: 'tool',
          text: '',
          tool: { id: 't', name: 'n', input: {}, status: 'running' },
        },
        {
          id: 'm3',
          at: 3,
          role: 'plan',
          text: 'p',
          plan: { reqId: 'plan-1', title: 'p', status: 'running', steps: [] },
        },
        {
          id: 'm4',
          at: 4,
          role: 'plan',
          text: 'q',
          plan: { reqId: 'plan-2', title: 'q', status: 'done', steps: [] },
        },
      ]),
    );
    window.localStorage.setItem(MSGS_PREFIX + 'chat-bad', '{not json');
    useAssistant.setState({
      chats: [
        { id: 'chat-r', title: 't', createdAt: 1, updatedAt: 1 },
        { id: 'chat-bad', title: 'u', createdAt: 1, updatedAt: 1 },
      ],
    });
    expect(useAssistant.getState().messages['chat-r']).toBeUndefined();
    openChat('chat-r');
    const list = messages('chat-r');
    expect(list[0].streaming).toBeUndefined();
    expect(list[1].tool).toMatchObject({ status: 'error', result: 'interrupted' });
    expect(list[2].plan?.status).toBe('cancelled');
    expect(list[3].plan?.status).toBe('done');
    openChat('chat-bad');
    expect(messages('chat-bad')).toEqual([]);
  });

  test('storage keeps the first 50 chats and the last 300 messages of each', () => {
    const ids = Array.from({ length: 51 }, () => newChat());
    const last = ids[50];
    useAssistant.setState({
      messages: {
        ...useAssistant.getState().messages,
        [last]: Array.from({ length: 301 }, (_, i) => ({
          id: `m${i}`,
          at: i,
          role: 'info' as const,
          text: `${i}`,
        })),
      },
    });
    ev(last, 'closed', { code: 0 });
    expect(stored(CHATS_KEY)).toHaveLength(50);
    expect(stored(CHATS_KEY)[0].id).toBe(last);
    const kept = stored(MSGS_PREFIX + last);
    expect(kept).toHaveLength(300);
    expect(kept[0].text).toBe('1');
    deleteChat(last);
    expect(window.localStorage.getItem(MSGS_PREFIX + last)).toBeNull();
  });

  // A store of QUOTA characters, as the web view keeps a few megabytes for the
  // page: chats of the sizes given (oldest first, each one message), one more
  // not listed any more, then a new chat of `size` written. The new chat keeps
  // its answer whole when it fits alone, else its latest message that fits;
  // only chats used before it are let go of, the unlisted one and the oldest first.
  const QUOTA = 10_000;
  test.each([
    // older chats' sizes, the new chat's messages' sizes, how many older chats stay (newest ones)
    [[1000, 1000], [500], 2],
    [[4000, 4000], [3000], 1],
    [[4000, 4000], [5000], 1],
    [[4000, 4000], [6000], 0],
    [[2000, 2000, 2000, 2000], [4500, 4500], 0],
    [[1000], [6000, 6000], 0],
    [[1000], [12_000], 0],
  ])('a full store: older chats %j, a new chat of %j: older chats kept %i', (older, sizes, kept) => {
    const setItem = Storage.prototype.setItem;
    const spy = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(function (this: Storage, k, v) {
      let used = 0;
      for (let i = 0; i < this.length; i++) {
        const key = this.key(i)!;
        if (key !== k) used += key.length + (this.getItem(key) ?? '').length;
      }
      if (used + k.length + v.length > QUOTA) throw new DOMException('full', 'QuotaExceededError');
      setItem.call(this, k, v);
    });
    try {
      window.localStorage.setItem(MSGS_PREFIX + 'chat-unlisted', 'u'.repeat(500));
      const text = (n: number, c: string) => c.repeat(n);
      const olderIds = older.map((n, i) => {
        const id = newChat();
        ev(id, 'delta', { text: text(n, String(i)) });
        ev(id, 'closed', { code: 0 });
        return id;
      });
      const id = newChat();
      sizes.forEach((n, i) => {
        ev(id, 'delta', { text: text(n, 'abcdef'[i]) });
        ev(id, 'closed', { code: 0 });
      });
      const have = (stored(MSGS_PREFIX + id) ?? []).map((m: { text: string }) => m.text);
      const fits = (list: number[]) => JSON.stringify(list.map((n) => ({ id: 'm-xxxxxxxx', at: 0, role: 'assistant', text: 'x'.repeat(n) }))).length < QUOTA - 400;
      const whole = fits(sizes);
      if (whole) expect(have).toEqual(sizes.map((n, i) => text(n, 'abcdef'[i])));
      else if (fits(sizes.slice(-1))) expect(have).toEqual([text(sizes.at(-1)!, 'abcdef'[sizes.length - 1])]);
      else expect(have).toEqual([]);
      expect(window.localStorage.getItem(MSGS_PREFIX + 'chat-unlisted')).toBe(
        older.length === kept && whole ? 'u'.repeat(500) : null,
      );
      const stays = olderIds.map((o) => window.localStorage.getItem(MSGS_PREFIX + o) !== null);
      expect(stays).toEqual(olderIds.map((_, i) => i >= older.length - kept));
      // What is let go of on disk stays in this run.
      olderIds.forEach((o, i) => expect(messages(o).at(-1)?.text).toBe(text(older[i], String(i))));
    } finally {
      spy.mockRestore();
    }
  });

  test('storage that throws breaks nothing', async () => {
    const proto = Object.getPrototypeOf(window.localStorage);
    const spies = [
      vi.spyOn(proto, 'setItem').mockImplementation(() => {
        throw new Error('quota');
      }),
      vi.spyOn(proto, 'getItem').mockImplementation(() => {
        throw new Error('denied');
      }),
    ];
    try {
      await sendMessage('still works');
      const id = useAssistant.getState().activeChatId!;
      ev(id, 'delta', { text: 'answer' });
      ev(id, 'done', { sessionId: SESSION, isError: false, result: '' });
      expect(messages(id).map((m) => m.text)).toEqual(['still works', 'answer']);
    } finally {
      for (const s of spies) s.mockRestore();
    }
  });

  test('cards are answered once: closing, stopping and the closed event cancel them', async () => {
    const id = newChat();
    useAssistant.setState({ run: { [id]: 'busy' } });
    const ask = askUser({ chatId: id, question: 'which?', options: [], multi: false, allowOther: false });
    const confirm = confirmAction({ chatId: id, tool: 'close_tab', title: 'close?', items: [] });
    const plan = proposePlan(id, 'three steps', [
      { id: '1', label: 'a', tool: 'x', risky: false, state: 'wait' },
    ]);
    const reqId = useAssistant.getState().asks[0].reqId;
    openAssistant(false);
    await expect(ask).resolves.toBeNull();
    await expect(plan).resolves.toBe('cancel');
    answerAsk(reqId, { ids: ['late'] });
    // A confirmation outlives a closed panel; the stop answers it.
    expect(useAssistant.getState().confirms).toHaveLength(1);
    await stopChat(id);
    await expect(confirm).resolves.toBe(false);
    expect(fake.callsOf('assistant_stop')).toEqual([{ chatId: id }]);
    expect(runState(id)).toBe('off');

    const again = proposePlan(id, 'p', [
      { id: '1', label: 'a', tool: 'x', risky: false, state: 'wait' },
      { id: '2', label: 'b', tool: 'y', risky: false, state: 'wait' },
    ]);
    const planId = messages(id).at(-1)!.plan!.reqId;
    answerPlan(planId, 'approve');
    answerPlan(planId, 'cancel');
    await expect(again).resolves.toBe('approve');
    markStep(planId, '1', 'ok');
    expect(messages(id).at(-1)!.plan!.status).toBe('running');
    markStep(planId, '2', 'fail', 'no such tab');
    expect(messages(id).at(-1)!.plan).toMatchObject({ status: 'failed' });
    markStep(planId, '2', 'skip');
    expect(messages(id).at(-1)!.plan!.status).toBe('done');
  });

  test('references: tokens, the attached line, titles from labels', async () => {
    const refs: AssistantRef[] = [
      { kind: 'tab', id: 't1', label: 'my "tab"\nname' },
      { kind: 'file', host: 'local', path: '/a b', label: 'a b' },
      { kind: 'chat', agent: 'claude', sessionId: 's', label: 'old', cwd: '/w' },
    ];
    expect(refs.map(refToken)).toEqual([
      'tab:t1 "my tab name"',
      'file:local:/a b "a b"',
      'chat:claude:s "old" (cwd /w)',
    ]);
    expect(attachRefs(refs.slice(0, 1), '')).toBe('[참조] tab:t1 "my tab name"\n');
    expect(chatTitle('  a \n b ')).toBe('a b');
    await sendMessage('', [{ kind: 'server', id: 'srv', label: 'prod' }]);
    const id = useAssistant.getState().activeChatId!;
    expect(chat(id)?.title).toBe('@prod');
    expect(fake.callsOf('assistant_send')[0].text).toBe('[참조] server:srv "prod"\n');
  });

  test('the status: a failing call becomes an unavailable status with its reason', async () => {
    fake.on('assistant_status', () => {
      throw new Error('broken');
    });
    expect(await refreshStatus()).toEqual({
      installed: false,
      path: '',
      version: '',
      loggedIn: false,
      reason: 'broken',
    });
    fake.on('assistant_status', () => ({
      installed: true,
      path: '/c',
      version: '2',
      loggedIn: true,
      reason: '',
    }));
    await refreshStatus();
    expect(useAssistant.getState().status?.installed).toBe(true);
  });
});
