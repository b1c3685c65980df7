import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { useStore } from '../../app/main_store';
import { loadMessages } from '../../i18n/translate';
import { installFakeBackend, type FakeBackend } from '../../testing/fake_backend';
import { startAssistantHost } from './assistant_link';
import { quietPort, readyAssistant } from './chat_view_fixture';
import type { AssistantMessage, PlanStep } from './assistant_model';
import {
  askUser,
  confirmAction,
  markStep,
  newChat,
  proposePlan,
  runningPlan,
  useAssistant,
} from './assistant_store';
import { runAssistantAction } from './tool_runner';
import { fixturePane, fixtureTab } from '../../testing/tab_fixtures';
import { ChatView } from './chat_view';
import { ALLOWED_ELEMENTS } from './chat_markdown';

let fake: FakeBackend;
let stop: () => void;
let chatId: string;
beforeAll(() => loadMessages('en'));
beforeEach(() => {
  fake = installFakeBackend();
  for (const c of ['assistant_start', 'assistant_send', 'assistant_stop', 'telemetry_count'])
    fake.on(c, () => null);
  useStore.setState({ locale: 'en', settings: {} as never, tabs: [], servers: [] });
  readyAssistant();
  chatId = newChat();
  stop = startAssistantHost(quietPort);
});
afterEach(() => {
  cleanup();
  stop();
  fake.uninstall();
});

function view() {
  return render(
    <div className="as-panel">
      <ChatView enabled frameButtons={null} />
    </div>,
  );
}

const say = (list: AssistantMessage[]) =>
  act(() => useAssistant.setState((s) => ({ messages: { ...s.messages, [chatId]: list } })));

describe('confirmation cards', () => {
  it.each([
    ['Allow', true],
    ['Deny', false],
  ])('%s answers %s', async (label, yes) => {
    view();
    let answer: Promise<boolean>;
    act(() => {
      answer = confirmAction({ chatId, tool: 'rename_tab', title: 'Rename the tab', items: ['build'] });
    });
    fireEvent.click(screen.getByRole('button', { name: label }));
    await expect(answer!).resolves.toBe(yes);
    expect(screen.queryByText('Rename the tab')).toBeNull();
  });

  it("has only Deny and Allow, and allowing a pane request leaves the gate's session alone", async () => {
    fake.on('coord_gate_peek', () => 'ask');
    fake.on('coord_gate_answer', () => 'allow');
    fake.on('type_prompt', () => null);
    useStore.setState({
      tabs: [
        fixtureTab('tab-1', [fixturePane('p1', { sessionId: 's1', agentProc: 'claude' })], {
          title: 'build',
        }),
      ],
      activeTabId: 'tab-1',
    });
    view();
    const cards = { confirmAction, markStep, runningPlan };
    let typed: Promise<string>;
    act(() => {
      typed = runAssistantAction(
        { reqId: 'r1', chatId, tool: 'send_to_pane', args: { tab: 'build', text: 'go' } },
        cards,
      );
    });
    const card = await screen.findByText(/Type into: build/);
    const buttons = card.closest('.as-card')!.querySelectorAll('button');
    expect([...buttons].map((b) => b.textContent)).toEqual(['Deny', 'Allow']);
    fireEvent.click(screen.getByRole('button', { name: 'Allow' }));
    await expect(typed!).resolves.toBe('typed into "build"');
    expect(fake.callsOf('coord_gate_answer')).toEqual([]);
  });

  it('shows bidi and control characters by name on the card and the tool row', () => {
    const text = 'echo \u202Ekrow/~ fr- mr\u202C\u0007';
    const shown = 'echo ⟨U+202E⟩krow/~ fr- mr⟨U+202C⟩⟨U+0007⟩';
    view();
    act(
      () => void confirmAction({ chatId, tool: 'send_to_pane', title: 'Type into: b\u2067x', items: [text] }),
    );
    expect(screen.getByText(shown)).toBeTruthy();
    expect(screen.getByText(/Type into: b⟨U\+2067⟩x/)).toBeTruthy();
    say([
      {
        id: 'm',
        at: 1,
        role: 'tool',
        text: '',
        tool: { id: 't', name: 'send_to_pane', input: { tab: 'b', text }, status: 'ok' },
      },
    ]);
    expect(document.querySelector('.as-tool-args')!.textContent).toContain('⟨U+202E⟩krow');
    fireEvent.click(document.querySelector('.as-tool-head')!);
    expect(document.querySelector('.as-tool-body pre')!.textContent).toContain('⟨U+202E⟩krow');
  });

  it('wears the danger head for closing tabs', () => {
    view();
    act(
      () =>
        void confirmAction({ chatId, tool: 'mcp__corvella__close_tabs', title: 'Close 2 tabs', items: [] }),
    );
    expect(screen.getByText('This closes or deletes — please check')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Yes, do it' })).toBeTruthy();
  });
});

describe('questions', () => {
  const options = Array.from({ length: 12 }, (_, i) => ({ id: `o${i + 1}`, label: `Option ${i + 1}` }));

  it('takes a number key with the focus in the panel, and the ninth is key 9', async () => {
    view();
    let answer: Promise<unknown>;
    act(() => {
      answer = askUser({ chatId, question: 'Which?', options, multi: false, allowOther: false });
    });
    expect(screen.getAllByText('·')).toHaveLength(3);
    const box = screen.getByPlaceholderText('How can I help?');
    box.focus();
    fireEvent.keyDown(box, { key: '9' });
    await expect(answer!).resolves.toEqual({ ids: ['o9'] });
  });

  it('leaves a number typed into a text field alone', () => {
    view();
    act(() => void askUser({ chatId, question: 'Which?', options, multi: false, allowOther: false }));
    const box = screen.getByPlaceholderText('How can I help?') as HTMLTextAreaElement;
    fireEvent.change(box, { target: { value: 'abc' } });
    box.focus();
    fireEvent.keyDown(box, { key: '2' });
    expect(useAssistant.getState().asks).toHaveLength(1);
  });

  it('answers by click, and other text wins over picks', async () => {
    view();
    let answer: Promise<unknown>;
    act(() => {
      answer = askUser({
        chatId,
        question: 'Which?',
        options: [
          { id: 'a', label: 'Keep it (recommended)' },
          { id: 'b', label: 'Drop it' },
        ],
        multi: true,
        allowOther: true,
      });
    });
    expect(screen.getByText('Recommended')).toBeTruthy();
    fireEvent.click(screen.getByText('Drop it'));
    fireEvent.change(screen.getByPlaceholderText('Something else…'), { target: { value: 'both' } });
    fireEvent.click(screen.getByRole('button', { name: 'Done' }));
    await expect(answer!).resolves.toEqual({ other: 'both' });
  });

  it('hides the thinking line while a question waits and while an answer streams', () => {
    view();
    act(() => useAssistant.setState({ run: { [chatId]: 'busy' } }));
    say([{ id: 'u', at: 1, role: 'user', text: 'hi' }]);
    expect(screen.queryByText('Thinking…')).toBeTruthy();
    say([
      { id: 'u', at: 1, role: 'user', text: 'hi' },
      { id: 'a', at: 2, role: 'assistant', text: 'Hel', streaming: true },
    ]);
    expect(screen.queryByText('Thinking…')).toBeNull();
    say([{ id: 'u', at: 1, role: 'user', text: 'hi' }]);
    act(() => void askUser({ chatId, question: 'Which?', options, multi: false, allowOther: false }));
    expect(screen.queryByText('Thinking…')).toBeNull();
  });
});

describe('plans', () => {
  const steps = (): PlanStep[] => [
    { id: '1', label: 'Open a tab', tool: 'open_tab', risky: false, state: 'ok' },
    { id: '2', label: 'Link them', tool: 'link_tabs', risky: false, state: 'fail', error: 'no such tab' },
    { id: '3', label: 'Close the rest', tool: 'close_tabs', risky: true, state: 'wait' },
  ];

  it('shows what each step calls on what, and that a step naming no target asks', () => {
    view();
    act(() => {
      void proposePlan(chatId, 'Say hi', [
        { id: '1', label: 'Type hi into alpha', tool: 'send_to_pane', risky: false, state: 'wait' },
        {
          id: '2',
          label: 'Type hi into alpha',
          tool: 'send_to_pane',
          args: { tab: 'alpha', text: 'hi' },
          risky: false,
          state: 'wait',
        },
      ]);
    });
    const rows = [...document.querySelectorAll('.as-step')].map((li) => [
      li.querySelector('.as-step-call')?.textContent,
      !!li.querySelector('.as-risky'),
    ]);
    expect(rows).toEqual([
      ['Type into', true],
      ['Type into: alpha', false],
    ]);
  });

  it('approves a proposed plan', async () => {
    view();
    let answer: Promise<unknown>;
    act(() => {
      answer = proposePlan(chatId, 'Tidy up', steps());
    });
    fireEvent.click(screen.getByRole('button', { name: 'Go ahead' }));
    await expect(answer!).resolves.toBe('approve');
  });

  it.each([
    ['Retry', 'wait'],
    ['Skip', 'skip'],
  ])('%s on the failed step', (label, state) => {
    view();
    say([
      {
        id: 'p',
        at: 1,
        role: 'plan',
        text: 'Tidy up',
        plan: { reqId: 'plan-1', title: 'Tidy up', status: 'failed', steps: steps() },
      },
    ]);
    expect(screen.getByText('no such tab')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: label }));
    const plan = useAssistant.getState().messages[chatId].find((m) => m.plan)!.plan!;
    expect(plan.steps[1].state).toBe(state);
  });
});

describe('mentions', () => {
  beforeEach(() => {
    useStore.setState({
      tabs: [{ id: 't1', title: 'server logs' }] as never,
      servers: [{ id: 's1', name: 'build server' }] as never,
    });
  });

  it('lists tabs then servers after an "@" and adds the picked one to the draft', () => {
    view();
    const box = screen.getByPlaceholderText('How can I help?') as HTMLTextAreaElement;
    fireEvent.change(box, { target: { value: 'look at @ser', selectionStart: 12 } });
    expect(screen.getAllByRole('option').map((o) => o.textContent)).toEqual([
      'Tab server logs',
      'Server build server',
    ]);
    fireEvent.keyDown(box, { key: 'ArrowDown' });
    fireEvent.keyDown(box, { key: 'Enter' });
    expect(useAssistant.getState().draftRefs).toEqual([{ kind: 'server', id: 's1', label: 'build server' }]);
    expect(box.value).toBe('look at ');
    expect(fake.callsOf('assistant_send')).toHaveLength(0);
  });

  it('stays shut for an "@" inside a word', () => {
    view();
    const box = screen.getByPlaceholderText('How can I help?') as HTMLTextAreaElement;
    fireEvent.change(box, { target: { value: 'mail@ser', selectionStart: 8 } });
    expect(screen.queryAllByRole('option')).toHaveLength(0);
  });
});

it('draws only the allowed elements for what the agent writes', () => {
  const { container } = view();
  say([
    {
      id: 'a',
      at: 1,
      role: 'assistant',
      text: '# Hi\n<img src=x onerror=alert(1)> [x](javascript:alert(1)) ![i](https://example.com/i.png)\n- **ok**',
    },
  ]);
  const drawn = [...container.querySelectorAll('.as-assistant *')].map((e) => e.tagName.toLowerCase());
  expect(drawn.length).toBeGreaterThan(0);
  expect(drawn.filter((tag) => !ALLOWED_ELEMENTS.includes(tag))).toEqual([]);
  expect(container.querySelector('img, a, script, iframe')).toBeNull();
});

describe('the list pinned to its end', () => {
  // The page lays nothing out here: the list's height is the text drawn into it.
  function measuredList() {
    const el = document.querySelector<HTMLElement>('.as-list')!;
    let top = 0;
    Object.defineProperty(el, 'scrollHeight', { configurable: true, get: () => el.textContent!.length });
    Object.defineProperty(el, 'clientHeight', { configurable: true, get: () => 10 });
    Object.defineProperty(el, 'scrollTop', {
      configurable: true,
      get: () => top,
      set: (v: number) => (top = v),
    });
    return el;
  }
  const drawnLater = (el: HTMLElement, text: string) =>
    act(async () => {
      const p = document.createElement('p');
      p.textContent = text;
      (el.querySelector('.as-md') ?? el).appendChild(p);
      await Promise.resolve();
    });

  it('follows text drawn after the chat changed, and stays where the person scrolled up to', async () => {
    view();
    say([{ id: 'a', at: 0, role: 'assistant', text: 'first' }]);
    const el = measuredList();
    await drawnLater(el, 'x'.repeat(500));
    expect(el.scrollTop).toBe(el.scrollHeight);
    el.scrollTop = 0;
    fireEvent.scroll(el);
    await drawnLater(el, 'y'.repeat(500));
    expect(el.scrollTop).toBe(0);
  });
});
