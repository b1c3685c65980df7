import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { Pane } from '../../store/tab_types';
import { fixtureTab } from '../../testing/tab_fixtures';
import { resetErrandsForTests } from './errand_store';
import { type Errand } from './errand_state';
import { agentPane, fakeRelay, threeTabs, type FakeRelay } from './relay_fixture';
import {
  cannotTalk,
  loadTalks,
  normalisePreset,
  noteTalk,
  offerSavedTalk,
  pauseTalk,
  resetTalksForTests,
  resumeTalk,
  sameFolder,
  startTalk,
  stopTalk,
  talkMarkdown,
  talkPass,
  talkTag,
  useTalkStore,
  type Talk,
} from './talk_store';

let f: FakeRelay;
const talk = () => useTalkStore.getState().talks[0];

async function pass(ms = 1500) {
  f.clock.now += ms;
  await talkPass();
}

/** The awaited side answers message `seq`; two passes later it is taken. */
async function reply(text: string) {
  const t = talk();
  f.replies.set(`${t.waitingOn === 'a' ? t.a : t.b}|${talkTag(t, t.seq)}`, text);
  await pass(3000);
  await pass();
}

const start = (over: Partial<Parameters<typeof startTalk>[0]> = {}) =>
  startTalk({
    aTab: 'A',
    bTab: 'B',
    topic: ' Pick a cache ',
    style: 'review',
    talkOnly: true,
    maxMsgs: 12,
    ...over,
  });

beforeEach(() => {
  f = fakeRelay(threeTabs());
  resetTalksForTests();
  resetErrandsForTests();
});
afterEach(() => localStorage.clear());

describe('refusals', () => {
  test.each<[string, (f: FakeRelay) => void, string | null]>([
    ['two tabs with agents', () => {}, null],
    ['a side not connected', (x) => x.setPane('pb', { status: 'error' }), 'talk.err.connect'],
    [
      'a side without agent',
      (x) => x.setPane('pa', { agentProc: undefined, agentSession: undefined }),
      'talk.err.agent',
    ],
    [
      'a side in a talk',
      () => resetTalksForTests([{ id: 'talk-0', a: 'pb', b: 'pc', status: 'paused' } as Talk]),
      'talk.err.busy',
    ],
    [
      'a side waiting for an errand answer',
      () => resetErrandsForTests([{ id: 'errand-0', from: 'pa', to: 'pc', status: 'returning' } as Errand]),
      'talk.err.errand',
    ],
  ])('%s', (_what, setup, want) => {
    setup(f);
    expect(cannotTalk(f.deps, 'A', 'B')).toBe(want);
  });

  test('the same tab is no pair', () => expect(cannotTalk(f.deps, 'A', 'A')).toBe('talk.err.pick'));
});

describe('a talk', () => {
  test('types the opening, relays each reply with its tag, and ends on [done] near the end', async () => {
    expect(start()).toBeNull();
    const t = talk();
    const h = (n: number) => `${n}/12 ${talkTag(t, n)}`;
    expect(f.typed[0]).toEqual({
      sessionId: 's-pa',
      text: [
        `[Corvella ⇄ talk ${h(1)}] You are now talking, as equals, with another AI agent in the 'Tab b' tab. Corvella passes your reply to it exactly as you write it, and its replies reach you in this form. You don't need to send it anything yourself.`,
        [
          'Topic: Pick a cache',
          'Role: you are the author. Propose, then revise based on the review you get.',
          'During this conversation, do not edit files or run commands that change anything — read and discuss only.',
          'Rules: write your reply to the other agent, concise and to the point. This conversation has at most 12 messages. When you agree or the work is done, put [DONE] on the last line of your reply.',
        ].join('\n'),
        'Please write the first message.',
      ].join('\n\n'),
    });

    await reply('Use an LRU.');
    expect(talk()).toMatchObject({ seq: 2, waitingOn: 'b' });
    expect(f.typed[1].sessionId).toBe('s-pb');
    expect(f.typed[1].text.split('\n\n')).toEqual([
      `[Corvella ⇄ talk ${h(2)}] Another AI agent, in the 'Tab a' tab, has started a conversation with you. Corvella passes your reply to it exactly as you write it. You don't need to send it anything yourself.`,
      expect.stringContaining('Role: you are the reviewer.'),
      '--- Message from Tab a ---',
      'Use an LRU.',
    ]);

    await reply('[⇄ 2/12 x] LRU evicts hot keys under scans.');
    expect(f.typed[2].text).toBe(
      `[⇄ ${h(3)}] --- Message from Tab b ---\n\nLRU evicts hot keys under scans.`,
    );

    // "[DONE]" further back than the last 400 characters does not end it.
    await reply(`[DONE] ${'x'.repeat(400)}`);
    expect(talk().status).toBe('running');
    await reply('Agreed: use 2Q.\n[done]');
    expect(talk()).toMatchObject({ status: 'done', reason: 'agreed' });
    expect(f.toasts.at(-1)).toEqual({ text: '⇄ The agents agreed and finished', kind: 'success' });
    expect(talk().log.map((e) => e.from)).toEqual(['a', 'b', 'a', 'b']);
  });

  test.each([
    ['a side repeating itself ends it', ['one', 'two', 'ONE  '], 'repeat', 3],
    ['the message limit ends it after the last reply', ['one', 'two', 'three', 'four'], 'max', 4],
  ])('%s', async (_what, replies, reason, typed) => {
    start({ maxMsgs: 4 });
    for (const text of replies) await reply(text);
    expect(talk()).toMatchObject({ status: 'done', reason });
    expect(f.typed).toHaveLength(typed);
    if (reason === 'max')
      expect(f.typed[3].text.endsWith('(This is the last turn. Please wrap up with a conclusion.)')).toBe(
        true,
      );
  });

  test('a note while running goes with the next message; a note while paused resumes at once', async () => {
    start();
    noteTalk(talk().id, 'b', '  keep it short ');
    expect(f.typed).toHaveLength(1);
    await reply('first');
    expect(f.typed[1].text.endsWith('\n\n[Note from the human] keep it short')).toBe(true);
    expect(talk().notes).toEqual({});

    pauseTalk(talk().id);
    noteTalk(talk().id, 'a', 'check the tests');
    expect(talk()).toMatchObject({ status: 'running', waitingOn: 'a', seq: 2 });
    expect(f.typed[2]).toEqual({
      sessionId: 's-pa',
      text: `[⇄ 2/12 ${talkTag(talk(), 2)}] [Note from the human] check the tests`,
    });
    expect(
      talk()
        .log.filter((e) => e.from === 'human')
        .map((e) => e.to),
    ).toEqual(['b', 'a']);
  });

  test('a note to a paused side without agent is kept for later', () => {
    start();
    pauseTalk(talk().id);
    f.setPane('pb', { agentProc: undefined, agentSession: undefined });
    noteTalk(talk().id, 'b', 'later');
    expect(talk()).toMatchObject({ status: 'paused', reason: 'noAgent', notes: { b: 'later' } });
  });

  test('a side asking the person blocks without counting towards the 45 s', async () => {
    start();
    f.setPane('pa', { agentState: 'waiting' });
    for (let i = 0; i < 40; i++) await pass();
    expect(talk()).toMatchObject({ status: 'running', blocked: true });
    expect(f.toasts.filter((x) => x.text.includes('is waiting for you'))).toHaveLength(1);
    f.setPane('pa', { agentState: 'idle' });
    for (let i = 0; i < 30; i++) await pass();
    expect(talk()).toMatchObject({ status: 'running', blocked: false });
    for (let i = 0; i < 2; i++) await pass();
    expect(talk()).toMatchObject({ status: 'paused', reason: 'noReply' });
  });

  test('a side without agent pauses the talk with its message pending; Continue sends it', async () => {
    f.setPane('pb', { agentProc: undefined, sawAgent: true, agentLiveAt: 0 });
    f.tabs = [...f.tabs];
    start({ aTab: 'A', bTab: 'C' });
    f.setPane('pc', { agentProc: undefined, sawAgent: true, agentLiveAt: 0 });
    await reply('hello');
    expect(talk()).toMatchObject({
      status: 'paused',
      reason: 'noAgent',
      pending: { to: 'b', body: 'hello' },
    });
    f.setPane('pc', { agentProc: 'codex' });
    resumeTalk(talk().id);
    expect(talk()).toMatchObject({ status: 'running', waitingOn: 'b' });
    expect(talk().pending).toBeUndefined();
    expect(f.typed.at(-1)?.sessionId).toBe('s-pc');
  });

  test('an SSH side whose screen shows no agent input gets its message only once it does', async () => {
    start();
    f.setPane('pb', { kind: 'ssh', agentProc: undefined, agentLiveAt: f.clock.now });
    f.notReady.add('pb');
    await reply('hello');
    expect(talk()).toMatchObject({ status: 'running', waitingOn: 'b', pending: { to: 'b', body: 'hello' } });
    await pass();
    expect(f.typed).toHaveLength(1);
    f.notReady.delete('pb');
    await pass();
    expect(f.typed.at(-1)?.sessionId).toBe('s-pb');
    expect(talk().pending).toBeUndefined();
  });

  test('after a restart a running talk is paused; Continue waits for the last reply without typing again', async () => {
    start();
    const saved = JSON.parse(localStorage.getItem('corvella.talks.v1') ?? '[]');
    const loaded = loadTalks(saved);
    expect(loaded.talks[0]).toMatchObject({ status: 'paused', reason: 'restart' });
    expect(loaded.openId).toBe(loaded.talks[0].id);
    resetTalksForTests(loaded.talks);
    resumeTalk(talk().id);
    expect(f.typed).toHaveLength(1);
    await reply('hello');
    expect(f.typed).toHaveLength(2);
  });

  test('stop ends it; the Markdown names speakers and notes', async () => {
    start();
    await reply('Use an LRU.');
    noteTalk(talk().id, 'b', 'be kind');
    stopTalk(talk().id);
    expect(talk()).toMatchObject({ status: 'done', reason: 'byYou' });
    expect(talkMarkdown(talk(), f.t)).toBe(
      '# Tab a ⇄ Tab b\n\n**Topic:** Pick a cache\n\n### Tab a\n\nUse an LRU.\n\n### You → Tab b\n\nbe kind\n',
    );
  });
});

describe('start dialog helpers', () => {
  test.each([
    [{ maxMsgs: 10 }, 12, 'free'],
    [{ maxMsgs: 7 }, 6, 'free'],
    [{ maxMsgs: 14 }, 12, 'free'],
    [{ maxMsgs: 18 }, 16, 'free'],
    [{ maxMsgs: 35 }, 30, 'free'],
    [{ maxMsgs: 100, style: 'debate' }, 40, 'debate'],
    [{ maxMsgs: 1, style: 'shouting' }, 4, 'free'],
  ])('preset %j gets limit %i and style %s', (preset, limit, style) =>
    expect(normalisePreset(preset)).toMatchObject({ maxMsgs: limit, style }),
  );

  const folderTabs = (a: Partial<Pane>, b: Partial<Pane>) => {
    f.tabs = [fixtureTab('A', [agentPane('pa', a)]), fixtureTab('B', [agentPane('pb', b)])];
    return sameFolder(f.deps, 'A', 'B');
  };
  const noConv = { agentSession: undefined };
  test.each<[string, Partial<Pane>, Partial<Pane>, boolean]>([
    [
      'backslashes, case and a trailing slash aside',
      { ...noConv, cwd: 'C:\\Work\\App\\' },
      { ...noConv, cwd: 'c:/work/app' },
      true,
    ],
    [
      'the conversation folder wins over cwd',
      { agentSession: { sessionId: 'x', at: 0, cwd: '/w' }, cwd: '/other' },
      { ...noConv, cwd: '/w' },
      true,
    ],
    ['launch folder as the last resort', { ...noConv, launchCwd: '/w' }, { ...noConv, cwd: '/w/' }, true],
    [
      'other servers',
      { ...noConv, kind: 'ssh', serverId: 's1', cwd: '/w' },
      { ...noConv, kind: 'ssh', serverId: 's2', cwd: '/w' },
      false,
    ],
    ['local and SSH', { ...noConv, cwd: '/w' }, { ...noConv, kind: 'ssh', serverId: 's1', cwd: '/w' }, false],
    ['no folder known', noConv, noConv, false],
  ])('same folder: %s', (_what, a, b, want) => expect(folderTabs(a, b)).toBe(want));
});

describe('a talk saved with a project', () => {
  afterEach(() => vi.useRealTimers());

  test('opens the start dialog with its settings once both agents run, and gives up after five minutes', () => {
    vi.useFakeTimers();
    f.setPane('pb', { agentProc: undefined, agentSession: undefined });
    const tabAt = (i: number) => ['A', 'B'][i];
    offerSavedTalk({ a: 0, b: 1, topic: 'Plan', style: 'debate', talkOnly: true, maxMsgs: 9 }, tabAt);
    vi.advanceTimersByTime(3000);
    expect(useTalkStore.getState().draft).toBeNull();
    f.setPane('pb', { agentProc: 'codex' });
    vi.advanceTimersByTime(1500);
    expect(useTalkStore.getState().draft).toEqual({
      a: 'A',
      b: 'B',
      preset: { topic: 'Plan', style: 'debate', talkOnly: true, maxMsgs: 8 },
    });

    resetTalksForTests();
    f.setPane('pb', { agentProc: undefined });
    offerSavedTalk({ a: 0, b: 1, topic: 'Later' }, tabAt);
    f.clock.now += 5 * 60_000;
    vi.advanceTimersByTime(1500);
    f.setPane('pb', { agentProc: 'codex' });
    vi.advanceTimersByTime(3000);
    expect(useTalkStore.getState().draft).toBeNull();
  });
});
