import { afterEach, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { useStore } from '../../app/main_store';
import { loadMessages } from '../../i18n/translate';
import type { FakeBackend } from '../../testing/fake_backend';
import { fixturePane, fixtureTab } from '../../testing/tab_fixtures';
import type { AskAnswer, AssistantAsk, AssistantHandoff, PlanStep } from './assistant_model';
import type { PlanAnswer } from './assistant_store';
import { planSteps } from './tool_handlers_cards';
import { fakeCards, installToolBackend, runTool } from './tool_cards_fixture';

beforeAll(() => loadMessages('en'));

function chatCards(answers: { ask?: AskAnswer; plan?: PlanAnswer } = {}) {
  const base = fakeCards(true);
  const asks: Omit<AssistantAsk, 'reqId'>[] = [];
  const plans: { title: string; steps: PlanStep[] }[] = [];
  const handoffs: AssistantHandoff[] = [];
  const infos: string[] = [];
  base.cards.askUser = async (a) => {
    asks.push(a);
    return answers.ask ?? null;
  };
  base.cards.proposePlan = async (_chat, title, steps) => {
    plans.push({ title, steps });
    return answers.plan ?? 'cancel';
  };
  base.cards.pushHandoff = (_chat, h) => handoffs.push(h);
  base.cards.pushInfo = (_chat, text) => infos.push(text);
  return { ...base, asks, plans, handoffs, infos };
}

describe('the chat card tools', () => {
  let fake: FakeBackend;
  beforeEach(() => {
    ({ fake } = installToolBackend('always', { notifyEnabled: false }));
    useStore.setState({
      tabs: [
        fixtureTab('tab-a', [fixturePane('p1', { agentProc: 'claude', agentState: 'working' })], {
          title: 'lead',
        }),
        fixtureTab('tab-b', [fixturePane('p2')], { title: 'help' }),
      ],
      activeTabId: 'tab-a',
    });
  });
  afterEach(() => fake.uninstall());

  test('a question shows at most nine usable options and answers what was picked', async () => {
    const options = Array.from({ length: 12 }, (_, i) => ({
      id: ` o${i} `,
      label: `L${i}`,
      hint: i ? '' : ' why ',
    }));
    const card = chatCards({ ask: { ids: ['o1', 'o3'] } });
    await expect(runTool('ask_user', { question: 'Which?', options, multi: true }, card.cards)).resolves.toBe(
      'o1, o3',
    );
    expect(card.asks[0].options).toHaveLength(9);
    expect(card.asks[0].options.slice(0, 2)).toEqual([
      { id: 'o0', label: 'L0', hint: 'why' },
      { id: 'o1', label: 'L1' },
    ]);
    expect([card.asks[0].multi, card.asks[0].allowOther]).toEqual([true, true]);
    expect(card.asked).toEqual([]);

    const answers: [AskAnswer, string][] = [
      [null, 'cancelled'],
      [{ other: 'neither' }, 'other: neither'],
    ];
    for (const [ask, text] of answers)
      await expect(runTool('ask_user', { question: 'Q', options }, chatCards({ ask }).cards)).resolves.toBe(
        text,
      );

    const none = chatCards();
    await expect(
      runTool('ask_user', { question: 'Q', options: [{ id: 'a' }, { id: 'b', label: ' ' }] }, none.cards),
    ).rejects.toThrow('give at least one option with id and label');
    await expect(runTool('ask_user', { options }, none.cards)).rejects.toThrow('question is required');
    expect(none.asks).toEqual([]);
  });

  test('plan steps are numbered, made unique, and must name real tools', async () => {
    expect(
      planSteps([
        { label: 'a', tool: 'open_tab' },
        { id: '1', label: 'b', tool: 'link_tabs', args: { lead: 'x' }, risky: 'yes' },
        { label: 'c', tool: 'focus_tab', risky: true },
        { label: ' ', tool: 'x' },
        'junk',
      ]).map((s) => [s.id, s.label, s.args, s.risky, s.state]),
    ).toEqual([
      ['1', 'a', undefined, false, 'wait'],
      ["1'", 'b', { lead: 'x' }, false, 'wait'],
      ['3', 'c', undefined, true, 'wait'],
    ]);
    const card = chatCards({ plan: 'approve' });
    await expect(
      runTool(
        'propose_plan',
        {
          title: 'x',
          steps: [
            { label: 'a', tool: 'make_coffee' },
            { label: 'b', tool: 'constructor' },
            { label: 'c', tool: 'focus_tab' },
          ],
        },
        card.cards,
      ),
    ).rejects.toThrow(/^no such tool: make_coffee, constructor$/);
    await expect(runTool('propose_plan', { title: 'x', steps: [] }, card.cards)).rejects.toThrow(
      'a plan needs steps with label and tool',
    );
    await expect(
      runTool('propose_plan', { steps: [{ label: 'a', tool: 'open_tab' }] }, card.cards),
    ).resolves.toMatch(/^approved — carry out the steps in order/);
    expect(card.plans.map((p) => p.title)).toEqual(['Plan']);
    await expect(
      runTool(
        'propose_plan',
        { steps: [{ label: 'a', tool: 'open_tab' }] },
        chatCards({ plan: 'edit' }).cards,
      ),
    ).resolves.toBe('the person wants to change the plan — ask what to change, then propose it again');
  });

  test('the hand-off names the tabs it resolved', async () => {
    const card = chatCards();
    await expect(
      runTool(
        'handoff',
        { lead: { tab: 'lead', role: 'dev' }, helpers: ['help'], summary: 'ready' },
        card.cards,
      ),
    ).resolves.toBe('shown');
    expect(card.handoffs).toEqual([
      {
        lead: { tab: 'tab-a', name: 'lead', role: 'dev' },
        helpers: [{ tab: 'tab-b', name: 'help' }],
        summary: 'ready',
      },
    ]);
    await expect(runTool('handoff', { lead: 'nope', summary: 's' }, card.cards)).rejects.toThrow(
      /^no tab called 'nope'/,
    );
  });

  test('a finish is told once the agent at work finishes, or after its next piece of work', async () => {
    const card = chatCards();
    await expect(runTool('notify_when_done', { tab: 'lead' }, card.cards)).resolves.toBe(
      'will tell the person when "lead" finishes',
    );
    await expect(runTool('notify_when_done', { tab: 'help' }, card.cards)).resolves.toBe(
      '"help" is not working now; will tell the person when its next piece of work finishes',
    );
    const set = useStore.getState().setPane;
    set('tab-b', 'p2', { agentState: 'idle' });
    set('tab-a', 'p1', { agentState: 'done' });
    expect(card.infos).toEqual(["'lead' has finished"]);
    set('tab-b', 'p2', { agentState: 'working' });
    set('tab-b', 'p2', { agentState: 'idle' });
    set('tab-b', 'p2', { agentState: 'working' });
    set('tab-b', 'p2', { agentState: 'done' });
    expect(card.infos).toEqual(["'lead' has finished", "'help' has finished"]);
  });

  test('without a chat the card tools refuse', async () => {
    await expect(
      runTool('ask_user', { question: 'Q', options: [{ id: 'a', label: 'A' }] }, fakeCards(true).cards),
    ).rejects.toThrow('this tool works only in an assistant chat');
  });
});
