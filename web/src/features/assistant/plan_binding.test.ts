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
