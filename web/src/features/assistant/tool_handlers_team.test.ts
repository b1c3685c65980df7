import { afterEach, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { useStore } from '../../app/main_store';
import { loadMessages } from '../../i18n/translate';
import type { FakeBackend } from '../../testing/fake_backend';
import { fixturePane, fixtureTab } from '../../testing/tab_fixtures';
import { useErrandStore } from '../relay/errand_state';
import { resetErrandsForTests } from '../relay/errand_store';
import { resetTalksForTests, useTalkStore, type Talk } from '../relay/talk_store';
import { talkFor } from './tool_handlers_team';
import { fakeCards, installToolBackend, runTool } from './tool_cards_fixture';

beforeAll(() => loadMessages('en'));

const talk = (id: string, a: string, b: string, extra: Partial<Talk> = {}): Talk => ({
  id,
  a,
  b,
  aName: a.toUpperCase(),
  bName: b.toUpperCase(),
  topic: 't',
  style: 'free',
  talkOnly: true,
  maxMsgs: 12,
  status: 'running',
  waitingOn: 'a',
  seq: 1,
  sentAt: 0,
  log: [],
  notes: {},
  ...extra,
});

describe('the errand and peer talk tools', () => {
  let fake: FakeBackend;
  let gate: Record<string, string>;
  beforeEach(() => {
    ({ fake, gate } = installToolBackend('never'));
    useStore.setState({
      tabs: [
        fixtureTab('tab-a', [fixturePane('pa', { sessionId: 's-a', agentProc: 'claude' })], { title: 'one' }),
        fixtureTab('tab-b', [fixturePane('pb', { sessionId: 's-b', agentProc: 'codex' })], { title: 'two' }),
        fixtureTab('tab-c', [fixturePane('pc', { sessionId: 's-c' })], { title: 'three' }),
      ],
      activeTabId: 'tab-a',
    });
    resetTalksForTests([]);
    resetErrandsForTests([]);
  });
  afterEach(() => {
    resetTalksForTests([]);
    resetErrandsForTests([]);
    fake.uninstall();
  });

  test('a talk is found by a tab taking part, or is the only one', () => {
    const one = talk('talk-1', 'pa', 'pb');
    const two = talk('talk-2', 'pc', 'pb');
    expect(talkFor('', [one])).toBe(one);
    expect(talkFor('three', [one, two])).toBe(two);
    expect(talkFor('two', [one, two])).toBe(two);
    expect(() => talkFor('', [])).toThrow('there is no peer talk');
    expect(() => talkFor(undefined, [one, two])).toThrow(
      'there is more than one peer talk — name a tab taking part',
    );
    expect(() => talkFor('three', [one])).toThrow('"three" takes part in no peer talk');
  });

  test('stopping asks as risky and ends the talk; clearing also forgets it, with a warning', async () => {
    useStore.setState({ settings: { assistantConfirm: 'risky' } as never });
    resetTalksForTests([talk('talk-1', 'pa', 'pb')]);
    const no = fakeCards(false);
    await expect(runTool('stop_talk', {}, no.cards)).rejects.toThrow(/^user declined$/);
    expect(no.asked[0].items).toEqual(['PA ⇄ PB']);
    expect(useTalkStore.getState().talks[0].status).toBe('running');
    await expect(runTool('stop_talk', { tab: 'one' }, fakeCards(true).cards)).resolves.toBe(
      'stopped PA ⇄ PB',
    );
    expect(useTalkStore.getState().talks[0].status).toBe('done');
    await expect(runTool('pause_talk', {}, fakeCards(true).cards)).rejects.toThrow('there is no peer talk');
    const clear = fakeCards(true);
    await expect(runTool('clear_talk', {}, clear.cards)).resolves.toBe('removed PA ⇄ PB');
    expect(clear.asked[0].warn).toBe("This can't be undone");
    expect(useTalkStore.getState().talks).toEqual([]);
  });

  test('a talk needs a topic, checked once the person has agreed', async () => {
    gate['prompt:s-a'] = 'ask';
    const yes = fakeCards(true);
    await expect(runTool('start_talk', { a: 'one', b: 'two', topic: ' ' }, yes.cards)).rejects.toThrow(
      'topic is required',
    );
    expect(yes.asked[0].items).toEqual(['one ⇄ two', '']);
    expect(useTalkStore.getState().talks).toEqual([]);
  });

  test('errands: a task is required, unknown ids are refused, and the list shows newest first', async () => {
    const { cards } = fakeCards(true);
    await expect(runTool('send_errand', { from: 'one', to: 'two', task: ' ' }, cards)).rejects.toThrow(
      'task is required',
    );
    await expect(runTool('cancel_errand', { id: 'errand-x' }, cards)).rejects.toThrow(
      'no errand errand-x — list_errands shows them',
    );
    useErrandStore.setState({
      errands: [
        {
          id: 'e1',
          from: 'pa',
          to: 'pb',
          fromName: 'one',
          toName: 'two',
          task: 'a',
          status: 'done',
          at: 1,
          result: 'ok',
        },
        {
          id: 'e2',
          from: 'pa',
          to: 'pc',
          fromName: 'one',
          toName: 'three',
          task: 'b',
          status: 'failed',
          at: 2,
          reason: 'errand.reason.byYou',
        },
      ],
    });
    await expect(runTool('list_errands', {}, cards)).resolves.toBe(
      [
        'e2 · one → three · failed (You stopped waiting)',
        '  task: b',
        'e1 · one → two · done',
        '  task: a',
        '  answer: ok',
      ].join('\n'),
    );
  });
});
