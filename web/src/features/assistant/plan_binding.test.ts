import { afterEach, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { useStore } from '../../app/main_store';
import { loadMessages } from '../../i18n/translate';
import { installFakeBackend, type FakeBackend } from '../../testing/fake_backend';
import { fixturePane, fixtureTab } from '../../testing/tab_fixtures';
import type { AssistantPlan } from './assistant_model';
import { answerPlan, proposePlan, runningPlan, useAssistant } from './assistant_store';
import { boundToSameTabs, tabBinding } from './plan_binding';
import { fakeCards, runTool } from './tool_cards_fixture';
import { TOOL_DEFS } from './tool_defs';

beforeAll(() => loadMessages('en'));

let fake: FakeBackend;
beforeEach(() => {
  fake = installFakeBackend();
  fake.on('coord_gate_peek', () => 'allow');
  fake.on('type_prompt', () => null);
  useStore.setState({
    locale: 'en' as never,
    settings: { assistantConfirm: 'risky' } as never,
    tabs: [
      fixtureTab('tab-1', [fixturePane('p1', { sessionId: 's-1', agentProc: 'claude' })], { title: 'alpha' }),
      fixtureTab('tab-2', [fixturePane('p2', { sessionId: 's-2', agentProc: 'claude' })], { title: 'beta' }),
    ],
    activeTabId: 'tab-1',
  });
});
afterEach(() => fake.uninstall());

const rename = (id: string, title: string) =>
  useStore.setState((s) => ({ tabs: s.tabs.map((t) => (t.id === id ? { ...t, title } : t)) }));

const CHANGED_NAMES = 'alpha renamed "old-alpha" and beta renamed "alpha"';

// What may happen between the approval and the call without a question.
const CHANGES: Record<string, () => void> = {
  [CHANGED_NAMES]: () => {
    rename('tab-1', 'old-alpha');
    rename('tab-2', 'alpha');
  },
  'beta focused': () => useStore.setState({ activeTabId: 'tab-2' }),
  'alpha closed and beta renamed "alpha"': () => {
    useStore.setState((s) => ({ tabs: s.tabs.filter((t) => t.id !== 'tab-1') }));
    rename('tab-2', 'alpha');
  },
};

/** A running plan of one step that types into `tab`. */
const typingPlan = (tab: string): AssistantPlan => ({
  reqId: 'plan-1',
  title: 'say hi',
  status: 'running',
  steps: [
    { id: '1', label: `Type into: ${tab}`, tool: 'send_to_pane', args: { tab }, risky: false, state: 'wait' },
  ],
});

// Every tool argument that may name a tab, with "alpha" and with "current".
const ARGS = TOOL_DEFS.flatMap((d) =>
  Object.keys(tabBinding(d.name, {})).flatMap((key) =>
    ['alpha', 'current'].map((value) => [d.name, key, value] as const),
  ),
);

describe('an approved step is bound to the tabs the person saw', () => {
  test.each(ARGS)('%s with %s %j covers the same tab, unchanged', (tool, key, value) => {
    const args = { [key]: key === 'tabs' || key === 'helpers' ? [value] : value };
    expect(boundToSameTabs(tabBinding(tool, args), tool, args)).toBe(true);
  });

  test.each(Object.keys(CHANGES).flatMap((change) => ARGS.map((a) => [change, ...a] as const)))(
    'after %s, %s with %s %j covers nothing it did not',
    (change, tool, key, value) => {
      const args = { [key]: key === 'tabs' || key === 'helpers' ? [value] : value };
      const bound = tabBinding(tool, args);
      CHANGES[change]();
      const before = JSON.stringify(bound);
      const same = boundToSameTabs(bound, tool, args);
      // Only a change that leaves every named tab as it was may still be covered.
      expect(same).toBe(JSON.stringify(tabBinding(tool, args)) === before);
      // A name now on another tab, and "current" once another tab is focused, are no longer covered.
      if (value === 'alpha' && change !== 'beta focused') expect(same).toBe(false);
      if (value === 'current' && change !== CHANGED_NAMES) expect(same).toBe(false);
    },
  );

  test('a step never bound covers nothing', () => {
    expect(boundToSameTabs(undefined, 'send_to_pane', { tab: 'alpha' })).toBe(false);
  });

  test.each(Object.keys(CHANGES).flatMap((change) => ['alpha', 'current'].map((tab) => [change, tab])))(
    'after %s, a step typing into %j types unasked only into the tab it was approved for',
    async (change, tab) => {
      const { cards, asked } = fakeCards(false, typingPlan(tab));
      CHANGES[change]();
      const outcome = await runTool('send_to_pane', { tab, text: 'hi' }, cards).catch(
        (e: Error) => e.message,
      );
      const typed = fake.callsOf('type_prompt').map((a: { sessionId: string }) => a.sessionId);
      const moved = tab === 'alpha' ? change !== 'beta focused' : change !== CHANGED_NAMES;
      if (moved) {
        // A "current" with no tab left to be it fails before anything is typed.
        expect(['user declined', 'there is no current tab']).toContain(outcome);
        expect(asked.length).toBe(outcome === 'user declined' ? 1 : 0);
        expect(typed).toEqual([]);
      } else {
        // The step's own tab, whatever it is called now, is still covered.
        expect(asked).toEqual([]);
        expect(typed).toEqual(['s-1']);
      }
    },
  );

  test('with nothing changed, the approved step types unasked into its tab', async () => {
    const { cards, asked } = fakeCards(false, typingPlan('alpha'));
    await expect(runTool('send_to_pane', { tab: 'alpha', text: 'hi' }, cards)).resolves.toBe(
      'typed into "alpha"',
    );
    expect(asked).toEqual([]);
  });

  test('the approval binds each step to the tabs its names meant then', async () => {
    useAssistant.setState({ messages: {} });
    const answered = proposePlan('c1', 'say hi', [
      { id: '1', label: 'type', tool: 'send_to_pane', args: { tab: 'beta' }, risky: false, state: 'wait' },
      { id: '2', label: 'type', tool: 'send_to_pane', args: { tab: 'current' }, risky: false, state: 'wait' },
    ]);
    answerPlan(runningPlanId('c1'), 'approve');
    await answered;
    expect(runningPlan('c1')?.steps.map((s) => s.bound)).toEqual([{ tab: ['tab-2'] }, { tab: ['tab-1'] }]);
  });
});

function runningPlanId(chatId: string): string {
  const m = (useAssistant.getState().messages[chatId] ?? []).find((x) => x.plan?.status === 'proposed');
  return m!.plan!.reqId;
}

describe('a plan binds what its card shows when the card is drawn', () => {
  // Every selector the tools accept, and the tabs it picks with alpha current.
  const SELECTORS: [string, string, Record<string, unknown>][] = [
    ['a name', 'send_to_pane', { tab: 'alpha' }],
    ['"current"', 'send_to_pane', { tab: 'current' }],
    ['no tab (the current one)', 'send_to_pane', {}],
    ['an id', 'send_to_pane', { tab: 'tab-1' }],
    ['a list of names', 'close_tabs', { tabs: ['alpha', 'beta'] }],
    ['where: all-but-current', 'close_tabs', { where: 'all-but-current' }],
    ['where: idle', 'close_tabs', { where: 'idle' }],
    ['where: done', 'close_tabs', { where: 'done' }],
  ];
  const close = (id: string) => () => useStore.setState((s) => ({ tabs: s.tabs.filter((t) => t.id !== id) }));
  const BETWEEN: Record<string, () => void> = {
    nothing: () => {},
    'alpha renamed': () => rename('tab-1', 'old-alpha'),
    'beta renamed': () => rename('tab-2', 'gamma'),
    [CHANGED_NAMES]: CHANGES[CHANGED_NAMES],
    'beta focused': () => useStore.setState({ activeTabId: 'tab-2' }),
    'alpha closed': close('tab-1'),
    'beta closed': close('tab-2'),
  };
  // Whether the card no longer names its tabs as the strip does: a tab it
  // was drawn for was renamed or closed. A focus change moves no card: its
  // tabs were picked when it was drawn, and they are still what it shows.
  const MOVED: Record<string, string[]> = {
    nothing: [],
    'alpha renamed': ['a name', '"current"', 'no tab (the current one)', 'an id', 'a list of names'],
    'beta renamed': ['a list of names', 'where: all-but-current'],
    [CHANGED_NAMES]: ['a name', '"current"', 'no tab (the current one)', 'an id', 'a list of names', 'where: all-but-current'],
    'beta focused': [],
    'alpha closed': ['a name', '"current"', 'no tab (the current one)', 'an id', 'a list of names'],
    'beta closed': ['a list of names', 'where: all-but-current'],
  };
  const titleOf = (id: string) => useStore.getState().tabs.find((t) => t.id === id)?.title;

  test.each(
    SELECTORS.flatMap(([what, tool, args]) =>
      Object.keys(BETWEEN).map((c) => [what, tool, args, c] as const),
    ),
  )('%s (%s %j), %s between drawing and Go ahead', async (what, tool, args, change) => {
    useAssistant.setState({ messages: {} });
    const answered = proposePlan('c1', 'do it', [
      { id: '1', label: 'step', tool, args, risky: false, state: 'wait' },
    ]);
    const reqId = runningPlanId('c1');
    const drawn = (useAssistant.getState().messages.c1 ?? []).find((m) => m.plan?.reqId === reqId)!.plan!;
    const drawnTitles = drawn.steps[0].shown;
    BETWEEN[change]();
    answerPlan(reqId, 'approve');
    const moved = MOVED[change].includes(what);
    const after = (useAssistant.getState().messages.c1 ?? []).find((m) => m.plan?.reqId === reqId)!.plan!;
    if (moved) {
      // Nothing approved: the card is drawn again with what its tabs are now.
      expect(after.status).toBe('proposed');
      const ids = [...new Set(Object.values(after.steps[0].bound ?? {}).flat())];
      expect(after.steps[0].shown).toEqual(ids.flatMap((id) => (id && titleOf(id) ? [titleOf(id)] : [])));
      answerPlan(reqId, 'approve');
    } else {
      // What is approved is the card as it was drawn.
      expect(after.steps[0].shown).toEqual(drawnTitles);
    }
    await answered;
    const plan = runningPlan('c1');
    expect(plan?.status).toBe('running');
    const step = plan!.steps[0];
    // Bound once, as the card was first drawn: drawn again, it only renames them.
    expect(step.bound).toEqual(drawn.steps[0].bound);
    // The approved step acts unasked on the tabs its card showed last and
    // on no other: a call whose arguments mean other tabs now is asked
    // afresh, and one naming no tab fails with nothing acted on.
    const meansBound = boundToSameTabs(step.bound, tool, args);
    const { cards, asked } = fakeCards(true, plan);
    const before = useStore.getState().tabs.map((t) => t.title);
    const outcome = await runTool(tool, { text: 'hi', ...args }, cards).catch((e: Error) => e.message);
    const tabOfSession = (sid: string) =>
      useStore.getState().tabs.find((t) => t.layout.type === 'pane' && t.layout.pane.sessionId === sid)?.title;
    const acted =
      tool === 'send_to_pane'
        ? fake.callsOf('type_prompt').map((a: { sessionId: string }) => tabOfSession(a.sessionId))
        : before.filter((t) => !useStore.getState().tabs.some((x) => x.title === t));
    if (asked.length === 0) expect(acted).toEqual(meansBound ? (step.shown ?? []) : []);
    // Typing into the tabs it was bound to needs no card (closing a running agent always asks).
    if (tool === 'send_to_pane' && Object.keys(args).length > 0 && meansBound) expect(asked).toEqual([]);
    if (acted.length === 0 && asked.length === 0)
      expect(outcome).toMatch(/^no tab called|^there is no current tab|^no tabs match$/);
  });
});
