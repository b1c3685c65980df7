import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import type { Pane } from '../../store/tab_types';
import { fixtureTab } from '../../testing/tab_fixtures';
import {
  cancelErrand,
  errandKey,
  errandMarks,
  errandPass,
  errandRefusal,
  openErrandList,
  resetErrandsForTests,
  sendErrand,
} from './errand_store';
import { loadErrands, useErrandStore, type Errand } from './errand_state';
import { agentPane, fakeRelay, T0, threeTabs, type FakeRelay } from './relay_fixture';
import { resetTalksForTests, type Talk } from './talk_store';

let f: FakeRelay;
const only = () => useErrandStore.getState().errands[0];
const talkOf = (a: string, b: string, status: Talk['status'] = 'running'): Talk =>
  ({ id: 'talk-x1234', a, b, status, log: [], notes: {} }) as unknown as Talk;

/** Moves the clock and runs one engine pass. */
async function pass(ms = 1500) {
  f.clock.now += ms;
  await errandPass();
}

beforeEach(() => {
  f = fakeRelay(threeTabs());
  resetErrandsForTests();
  resetTalksForTests();
});
afterEach(() => localStorage.clear());

describe('refusals', () => {
  test.each<[string, (f: FakeRelay) => void, string, string, string | null]>([
    ['the same tab', () => {}, 'A', 'A', 'errand.err.pick'],
    ['a missing tab', () => {}, 'A', 'Z', 'errand.err.pick'],
    [
      'the asking pane talks',
      () => resetTalksForTests([talkOf('pa', 'pc')]),
      'A',
      'B',
      'errand.err.fromTalk',
    ],
    [
      'a talk of the asker comes before a target that is not connected',
      (x) => {
        resetTalksForTests([talkOf('pa', 'pc')]);
        x.setPane('pb', { status: 'closed' });
      },
      'A',
      'B',
      'errand.err.fromTalk',
    ],
    [
      'the target is not connected',
      (x) => x.setPane('pb', { status: 'connecting' }),
      'A',
      'B',
      'errand.err.connect',
    ],
    [
      'no agent in the target',
      (x) => x.setPane('pb', { agentProc: undefined, agentSession: undefined }),
      'A',
      'B',
      'errand.err.agent',
    ],
    [
      'an agent seen long ago is not live',
      (x) => x.setPane('pb', { agentProc: undefined, sawAgent: true, agentLiveAt: T0 - 60_000 }),
      'A',
      'B',
      'errand.err.agent',
    ],
    ['the target talks', () => resetTalksForTests([talkOf('pc', 'pb')]), 'A', 'B', 'errand.err.talk'],
    [
      'a finished talk is no obstacle',
      () => resetTalksForTests([talkOf('pc', 'pb', 'done')]),
      'A',
      'B',
      null,
    ],
    [
      'the target already does one',
      () => resetErrandsForTests([{ id: 'errand-1', from: 'pc', to: 'pb', status: 'running' } as Errand]),
      'A',
      'B',
      'errand.err.busy',
    ],
    [
      'an answer on its way back does not make the target busy',
      () => resetErrandsForTests([{ id: 'errand-1', from: 'pb', to: 'pc', status: 'returning' } as Errand]),
      'A',
      'B',
      null,
    ],
  ])('%s', (_what, setup, from, to, want) => {
    setup(f);
    expect(errandRefusal(f.deps, from, to)).toBe(want);
  });

  test('an empty task is refused before anything else', () => {
    expect(sendErrand('A', 'A', '  ')).toBe('errand.err.empty');
    expect(useErrandStore.getState().errands).toEqual([]);
  });
});

describe('an errand from A to B', () => {
  test('is typed at once, read twice alike, and typed back into A', async () => {
    expect(sendErrand('A', 'B', '  List the files  ')).toBeNull();
    const e = only();
    const key = errandKey(e.id);
    expect(e).toMatchObject({ status: 'running', from: 'pa', to: 'pb', fromName: 'Tab a', toName: 'Tab b' });
    expect(f.typed).toEqual([
      { sessionId: 's-pb', text: f.t('errand.agent.task', { key, from: 'Tab a' }) + '\n\nList the files' },
    ]);
    expect(f.toasts.at(-1)?.text).toBe("📨 Errand sent to 'Tab b'");

    // Too early to read, then working: nothing is read.
    f.replies.set(`pb|${key}`, 'two files');
    await pass(1000);
    f.setPane('pb', { agentState: 'working' });
    await pass();
    expect(only().status).toBe('running');
    f.setPane('pb', { agentState: 'done' });
    await pass();
    expect(only().status).toBe('running');
    // The answer grew between two passes: not taken until it reads the same twice.
    f.replies.set(`pb|${key}`, '[⇄ x] two files: a, b\r\n');
    await pass();
    expect(only().status).toBe('running');
    await pass();
    expect(only()).toMatchObject({
      status: 'done',
      delivered: true,
      seen: true,
      result: 'two files: a, b',
      fromScreen: false,
    });
    expect(f.typed[1]).toEqual({
      sessionId: 's-pa',
      text: [
        "[Corvella 📨 errand result] The task given to the 'Tab b' tab is done.",
        'Task: List the files',
        '--- answer from Tab b ---',
        'two files: a, b',
      ].join('\n'),
    });
    expect(f.toasts.at(-1)?.text).toBe("📨 'Tab b' answered — handed to 'Tab a'");
  });

  test('waits while B is not ready, then while B asks the person, without counting that time', async () => {
    f.setPane('pb', { agentState: 'waiting' });
    sendErrand('A', 'B', 'task');
    expect(only().status).toBe('queued');
    expect(f.typed).toEqual([]);
    f.setPane('pb', { agentState: 'idle' });
    await pass();
    expect(only().status).toBe('running');
    f.setPane('pb', { agentState: 'waiting' });
    for (let i = 0; i < 60; i++) await pass();
    expect(only().status).toBe('running');
    f.setPane('pb', { agentState: 'done' });
    for (let i = 0; i < 30; i++) await pass();
    expect(only().status).toBe('running');
    await pass(2000);
    expect(only()).toMatchObject({ status: 'failed', reason: 'talk.reason.noReply' });
    expect(f.notices.at(-1)).toEqual({
      title: 'Errand',
      body: "Tab a → Tab b: No reply found in Tab b's conversation — check that tab in case the message is still sitting in its input box, and press Continue once it answers",
      tag: `errand:${only().id}`,
    });
  });

  test('an SSH target whose screen shows no agent input is not typed into', async () => {
    f.setPane('pb', { kind: 'ssh', agentProc: undefined, agentLiveAt: T0 - 60_000 });
    f.notReady.add('pb');
    sendErrand('A', 'B', 'rm -rf build');
    await pass();
    expect(only().status).toBe('queued');
    expect(f.typed).toEqual([]);
    f.notReady.delete('pb');
    await pass();
    expect(only().status).toBe('running');
  });

  test('stuck without a conversation answer, it takes the answer from the screen', async () => {
    sendErrand('A', 'B', 'List the files');
    const key = errandKey(only().id);
    f.screens.set('pb', [
      `> [Corvella 📨 errand ${key}] …`,
      '● a.txt and b.txt',
      '╭────╮',
      '│ >  │',
      '╰────╯',
    ]);
    for (let i = 0; i < 33; i++) await pass();
    expect(only()).toMatchObject({
      status: 'done',
      fromScreen: true,
      result: '● a.txt and b.txt',
      delivered: true,
    });
    expect(f.typed[1].text).toContain('(its conversation could not be read; this is the last of its screen)');
  });

  test.each<[string, Partial<Pane>, string]>([
    [
      'an SSH pane without hook',
      { kind: 'ssh', agentSession: undefined, agentProc: undefined, agentLiveAt: T0 },
      'talk.reason.noHook',
    ],
    [
      'a local pane without its conversation id',
      { agentSession: undefined, sessionId: 's-pb' },
      'talk.reason.noId',
    ],
  ])('stuck with no screen answer and no conversation: %s', async (_what, patch, reason) => {
    sendErrand('A', 'B', 'task');
    f.setPane('pb', patch);
    for (let i = 0; i < 33; i++) {
      f.setPane('pb', { agentLiveAt: f.clock.now });
      await pass();
    }
    expect(only()).toMatchObject({ status: 'failed', reason });
  });

  test('an answer for an asker without agent is kept; an asker doing an errand gets it afterwards', async () => {
    sendErrand('A', 'B', 'task');
    const key = errandKey(only().id);
    f.replies.set(`pb|${key}`, 'the answer');
    f.setPane('pa', { agentProc: undefined, agentSession: undefined });
    await pass(3000);
    await pass();
    expect(only()).toMatchObject({ status: 'done', delivered: false });
    expect(f.toasts.at(-1)?.text).toBe(
      "📨 'Tab b' finished the errand — click the 📨 mark to see the answer",
    );
    expect(f.notices.at(-1)?.body).toBe('Tab b: the answer');
    expect(errandMarks(f.tabs).answered).toEqual(new Set(['A']));
    openErrandList();
    expect(errandMarks(f.tabs).answered).toEqual(new Set());

    resetErrandsForTests();
    f.setPane('pa', { agentProc: 'claude' });
    sendErrand('A', 'B', 'first');
    sendErrand('C', 'A', 'meanwhile');
    const first = useErrandStore.getState().errands[0];
    f.replies.set(`pb|${errandKey(first.id)}`, 'answer one');
    await pass(3000);
    await pass();
    expect(useErrandStore.getState().errands[0].status).toBe('returning');
    expect(errandMarks(f.tabs).doing).toEqual(new Set(['A']));
    cancelErrand(useErrandStore.getState().errands[1].id);
    await pass();
    expect(useErrandStore.getState().errands.map((e) => e.status)).toEqual(['done', 'failed']);
  });

  test('a cancel during the read wins', async () => {
    sendErrand('A', 'B', 'task');
    const id = only().id;
    f.deps.backend.sessionReplyLocal = async () => {
      cancelErrand(id);
      return 'late';
    };
    await pass(3000);
    await pass();
    expect(only()).toMatchObject({ status: 'failed', reason: 'errand.reason.byYou', seen: true });
  });

  test('a target closed meanwhile fails the errand with its name', async () => {
    sendErrand('A', 'B', 'task');
    f.setPane('pb', { status: 'closed' });
    await pass();
    expect(only()).toMatchObject({ status: 'failed', reason: 'errand.reason.gone' });
    expect(f.toasts.at(-1)).toEqual({ text: "📨 'Tab b' was closed or disconnected", kind: 'warn' });
  });
});

describe('stored errands', () => {
  const stored = (status: string, extra = {}) => ({
    id: `errand-${status}`,
    from: 'pa',
    to: 'pb',
    fromName: 'A',
    toName: 'B',
    task: 't',
    status,
    at: 1,
    ...extra,
  });

  test.each([
    ['queued is cut off', 'queued', { status: 'failed', reason: 'errand.reason.restart' }],
    ['running is cut off', 'running', { status: 'failed', reason: 'errand.reason.restart' }],
    ['an answer on its way is kept', 'returning', { status: 'done', delivered: false }],
    ['done stays', 'done', { status: 'done' }],
  ])('%s', (_what, status, want) => expect(loadErrands([stored(status)])[0]).toMatchObject(want));

  test('unreadable entries are dropped and only the last 30 are kept', () => {
    const many = Array.from({ length: 40 }, (_, i) => stored('done', { id: `errand-${i}` }));
    const loaded = loadErrands([null, 'x', { id: 'no-status' }, ...many]);
    expect(loaded.map((e) => e.id)).toEqual(many.slice(10).map((e) => e.id));
  });

  test('every change is saved, the last 30 only', () => {
    for (let i = 0; i < 31; i++) {
      f.tabs = [...f.tabs, fixtureTab(`T${i}`, [agentPane(`q${i}`)])];
      sendErrand('A', `T${i}`, `task ${i}`);
    }
    const saved = JSON.parse(localStorage.getItem('corvella.errands.v1') ?? '[]') as Errand[];
    expect(saved).toHaveLength(30);
    expect(saved[29].task).toBe('task 30');
    expect(useErrandStore.getState().errands).toHaveLength(30);
  });
});
