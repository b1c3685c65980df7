import { describe, expect, test } from 'vitest';
import type { AgentState, Pane } from '../../store/tab_types';
import {
  AgentStateMachine,
  isAgentLive,
  readyForPrompt,
  type AgentSettings,
  type AgentViewDeps,
  type HookSignals,
} from './agent_state';
import { attentionKind, stateSummary, unreadAttention, attentionStamp } from './attention';

const T0 = 1_000_000_000;
const bytes = (text: string) => new TextEncoder().encode(text);
const idleInput = ['● Done.', '╭────╮', '│ >  │', '╰────╯', '  ? for shortcuts'];
const question = ['Do you want to proceed?', '❯ 1. Yes', '  2. No'];

function view(panePatch: Partial<Pane> = {}, settings: AgentSettings = {}) {
  const h = {
    pane: {
      id: 'p1',
      kind: 'local',
      title: 'p1',
      status: 'connected',
      sessionId: 's1',
      ...panePatch,
    } as Pane,
    screen: [] as string[],
    hook: { hookState: undefined, hookAt: 0 } as HookSignals,
    settings,
    promptAt: 0,
    focused: false,
    active: false,
    notified: [] as string[][],
    webhooks: [] as string[],
    typed: [] as string[],
    forgotten: [] as string[],
    /** Each state the machine set, in order. */
    set: [] as Array<AgentState | undefined>,
    machine: undefined as unknown as AgentStateMachine,
  };
  const deps: AgentViewDeps = {
    paneId: 'p1',
    pane: () => h.pane,
    setPane: (patch) => {
      if ('agentState' in patch) h.set.push(patch.agentState);
      h.pane = { ...h.pane, ...patch };
    },
    screenRows: () => h.screen,
    hook: h.hook,
    settings: () => h.settings,
    promptAt: () => h.promptAt,
    forgetPrompt: (s) => h.forgotten.push(`prompt:${s}`),
    coordForget: (s) => h.forgotten.push(`coord:${s}`),
    isTyping: () => false,
    typePrompt: (_s, text) => h.typed.push(text),
    windowFocused: () => h.focused,
    tabActive: () => h.active,
    tabTitle: () => 'Tab',
    alertText: (kind) => kind.toUpperCase(),
    notify: (title, body, tag) => h.notified.push([title, body, tag]),
    queueWebhook: (url, text) => h.webhooks.push(`${url} ${text}`),
  };
  h.machine = new AgentStateMachine(deps);
  return h;
}

/** The states the ticks at the given times decide. */
function states(h: ReturnType<typeof view>, times: number[]): Array<AgentState | undefined> {
  return times.map((t) => {
    h.machine.tick(t);
    return h.pane.agentState;
  });
}

describe('decisions', () => {
  test('a fresh hook wins over the output; after 10 minutes of silence the output decides again', () => {
    const h = view();
    h.machine.onOutput(bytes('✻ Working (esc to interrupt)'), T0);
    h.hook.hookState = 'waiting';
    h.hook.hookAt = T0;
    expect(states(h, [T0 + 1000])).toEqual(['waiting']);
    h.machine.onOutput(bytes('(esc to interrupt)'), T0 + 600_000);
    expect(states(h, [T0 + 600_000])).toEqual(['working']);
  });

  test('a hook that says working for two minutes without news is stalled', () => {
    const h = view();
    h.hook.hookState = 'working';
    h.hook.hookAt = T0;
    h.machine.onHookStatus('working', T0);
    expect(states(h, [T0 + 60_000, T0 + 120_001])).toEqual(['working', 'stalled']);
  });

  test('a hook task begun and ended between two decisions passes through working to done, once', () => {
    const h = view();
    const hook = (state: 'working' | 'done', at: number) => {
      h.hook.hookState = state;
      h.hook.hookAt = at;
      h.machine.onHookStatus(state, at);
    };
    hook('done', T0);
    states(h, [T0 + 100]);
    hook('working', T0 + 200);
    hook('done', T0 + 1200);
    states(h, [T0 + 1600, T0 + 3100]);
    expect(h.set).toEqual(['done', 'working', 'done']);
    expect(h.notified).toEqual([['DONE', 'Tab', 'done-p1']]);
  });

  test('prompted, worked, then quiet for 8 s: done; quiet for 2 minutes without a prompt: stalled', () => {
    const h = view();
    h.promptAt = T0;
    h.machine.onOutput(bytes('✻ Thinking… (esc to interrupt)'), T0 + 1000);
    expect(states(h, [T0 + 2000, T0 + 6000, T0 + 9000])).toEqual(['working', 'working', 'done']);

    const quiet = view();
    quiet.machine.onOutput(bytes('(esc to interrupt)'), T0);
    expect(states(quiet, [T0 + 3000, T0 + 100_000, T0 + 120_001])).toEqual(['working', 'idle', 'stalled']);
    quiet.screen = idleInput;
    expect(states(quiet, [T0 + 121_500])).toEqual(['idle']);
  });

  test('a waiting verdict with only the idle input box on screen is done', () => {
    const h = view();
    h.machine.onOutput(bytes('Do you want to proceed?'), T0);
    h.screen = question;
    expect(states(h, [T0 + 5000])).toEqual(['waiting']);
    h.screen = idleInput;
    expect(states(h, [T0 + 6500])).toEqual(['done']);
    expect(h.machine.waitingFlag).toBe(false);
  });

  test('a choice menu on screen is waiting once an agent was seen', () => {
    const h = view();
    h.screen = question;
    expect(states(h, [T0])).toEqual([undefined]);
    h.machine.onOutput(bytes('(esc to interrupt)'), T0);
    expect(states(h, [T0 + 5000])).toEqual(['waiting']);
    expect(h.pane.agentLastLine).toBe('Do you want to proceed?');
  });

  test('user input empties the windows and drops a hook that waited', () => {
    const h = view();
    h.machine.onOutput(bytes('Allow this command? (y/n)'), T0);
    h.hook.hookState = 'waiting';
    h.machine.onUserInput(T0 + 100);
    expect(h.machine.rawWindow).toBe('');
    expect(h.machine.waitingFlag).toBe(false);
    expect(h.hook.hookState).toBeUndefined();
  });

  // How the pane got to each state before a quick-reply or stall button is pressed.
  const reach: Record<string, (h: ReturnType<typeof view>) => void> = {
    waiting: (h) => {
      h.machine.onOutput(bytes('Do you want to proceed?'), T0);
      h.screen = question;
      states(h, [T0 + 1000]);
    },
    stalled: (h) => {
      h.machine.onOutput(bytes('(esc to interrupt)'), T0 - 121_000);
      states(h, [T0 + 1000]);
    },
    done: (h) => {
      h.promptAt = T0 - 20_000;
      h.machine.onOutput(bytes('✻ Thinking… (esc to interrupt)'), T0 - 10_000);
      states(h, [T0 + 1000]);
    },
  };
  test.each([
    ['waiting', 'working'],
    ['stalled', 'working'],
    ['done', 'done'],
  ])('a button pressed while %s leaves the pane %s, with the windows emptied', (before, after) => {
    const h = view();
    reach[before](h);
    expect(h.pane.agentState).toBe(before);
    h.machine.onQuickReply(T0 + 2000);
    expect(h.pane.agentState).toBe(after);
    expect(h.machine.viewState).toBe(after);
    expect(h.machine.waitingFlag).toBe(false);
    expect([h.machine.rawWindow, h.machine.squeezedWindow]).toEqual(['', '']);
    expect(h.machine.lastWorkingAt).toBe(T0 + 2000);
  });

  test('after a quick reply the agent works, and its next question brings the bar back', () => {
    const h = view();
    reach.waiting(h);
    h.machine.onQuickReply(T0 + 2000);
    h.screen = [];
    expect(states(h, [T0 + 3000])).toEqual(['working']);
    h.machine.onOutput(bytes('Allow this command? (y/n)'), T0 + 9000);
    h.screen = ['Allow this command? (y/n)'];
    expect(states(h, [T0 + 10_000])).toEqual(['waiting']);
  });

  test('a character split between two chunks is decoded whole', () => {
    const h = view();
    const glyph = bytes('✻');
    h.machine.onOutput(glyph.slice(0, 2), T0);
    expect(h.machine.sawTuiHere).toBe(false);
    h.machine.onOutput(glyph.slice(2), T0);
    expect(h.machine.sawTuiHere).toBe(true);
    expect(h.pane.sawTui).toBe(true);
  });

  test('with detection off the pane goes back to idle and its state is cleared', () => {
    const h = view();
    h.machine.onOutput(bytes('(esc to interrupt)'), T0);
    states(h, [T0 + 100]);
    h.settings = { agentDetect: false };
    expect(states(h, [T0 + 1600])).toEqual([undefined]);
    expect(h.machine.viewState).toBe('idle');
  });

  test('a pane that is no longer connected forgets its coordination session', () => {
    const h = view();
    h.machine.tick(T0);
    h.pane = { ...h.pane, status: 'closed' };
    h.machine.tick(T0 + 1500);
    expect(h.forgotten).toEqual(['coord:s1', 'prompt:s1']);
  });
});

describe('prompts typed for the user', () => {
  test('a queued prompt is typed when the agent is done, not while it waits', () => {
    const h = view({ queuedPrompt: 'next task', agentLiveAt: T0 });
    h.machine.onOutput(bytes('Do you want to proceed?'), T0);
    h.screen = question;
    states(h, [T0 + 1000]);
    expect(h.typed).toEqual([]);
    h.screen = idleInput;
    states(h, [T0 + 2500]);
    expect(h.typed).toEqual(['next task']);
    expect(h.pane.queuedPrompt).toBeUndefined();
  });

  // On a server an agent counts as live for minutes after its last sign; a
  // held prompt goes in only while its input area shows, never into a shell.
  test.each([
    ['the input area shows', ['answer', ...idleInput], ['later']],
    ['the agent quit to the shell prompt', ['answer', 'user@host:~/app$ '], []],
    [
      'the input area scrolled away under shell output',
      [...idleInput, 'bash: later: command not found', '$'],
      [],
    ],
  ])('a held prompt on a server pane, done, where %s', (_what, rows, typed) => {
    const h = view({ kind: 'ssh', queuedPrompt: 'later', agentLiveAt: T0 - 300_000 });
    h.hook.hookState = 'done';
    h.hook.hookAt = T0;
    h.screen = rows;
    states(h, [T0 + 1000]);
    expect(h.typed).toEqual(typed);
    expect(h.pane.queuedPrompt).toBe(typed.length ? undefined : 'later');
  });

  test('a coordination brief waits until the agent is ready', () => {
    const h = view({ coordBrief: 'brief', agentProc: 'gemini', agentProcAt: T0 });
    h.machine.onOutput(bytes('(esc to interrupt)'), T0 + 6000);
    states(h, [T0 + 6000]);
    expect(h.typed).toEqual([]);
    states(h, [T0 + 20_000]);
    expect(h.typed).toEqual(['brief']);
  });

  test.each([
    ['a shell prompt after the agent quit', ['answer', 'user@box:~$ '], []],
    ['output with neither', ['building…', 'done'], []],
    ["the agent's input area", idleInput, ['brief']],
  ])('an SSH pane marked live gets its brief only with its agent on screen: %s', (_, screen, typed) => {
    const h = view({ kind: 'ssh', coordBrief: 'brief', agentLiveAt: T0 });
    h.screen = screen;
    states(h, [T0 + 1000]);
    expect(h.typed).toEqual(typed);
    expect(h.pane.coordBrief).toBe(typed.length ? undefined : 'brief');
  });
});

describe('notifications and webhooks', () => {
  function waitingView(settings: AgentSettings = {}) {
    const h = view({}, settings);
    h.machine.onOutput(bytes('(esc to interrupt)'), T0);
    h.machine.onOutput(bytes('Do you want to proceed?'), T0 + 10);
    h.screen = question;
    return h;
  }

  test('entering waiting twice in a row notifies once', () => {
    const h = waitingView();
    states(h, [T0 + 1000, T0 + 2500, T0 + 4000]);
    expect(h.notified).toEqual([['WAITING', 'Tab — Do you want to proceed?', 'wait-p1']]);
  });

  test('no alert while the window has the focus on this tab', () => {
    const h = waitingView();
    h.focused = true;
    h.active = true;
    states(h, [T0 + 1000]);
    expect(h.notified).toEqual([]);
  });

  test('done from working notifies and sends the webhook at once', () => {
    const h = view({}, { webhookUrl: ' https://hook ' });
    h.promptAt = T0;
    h.machine.onOutput(bytes('(esc to interrupt)'), T0 + 1);
    states(h, [T0 + 1000, T0 + 9001]);
    expect(h.notified).toEqual([['DONE', 'Tab', 'done-p1']]);
    expect(h.webhooks).toEqual(['https://hook [Corvella] Tab — DONE']);
  });

  test('one webhook per episode without repeats, sent once the window loses the focus', () => {
    const h = waitingView({ webhookUrl: 'https://hook', webhookDelayMin: 5 });
    h.focused = true;
    states(h, [T0 + 1000, T0 + 360_000]);
    expect(h.webhooks).toEqual([]);
    h.focused = false;
    states(h, [T0 + 361_500, T0 + 363_000]);
    expect(h.webhooks).toEqual(['https://hook [Corvella] Tab — WAITING']);
  });

  test('waiting then stalled is one episode: no second first webhook, the repeat follows the last one', () => {
    const h = view({ sawAgent: true }, { webhookUrl: 'https://hook', webhookRepeatMin: 10 });
    h.hook.hookState = 'waiting';
    h.hook.hookAt = T0;
    expect(states(h, [T0 + 1000])).toEqual(['waiting']);
    h.hook.hookState = 'working';
    h.hook.hookAt = T0 + 2000;
    h.machine.onHookStatus('working', T0 + 2000);
    expect(states(h, [T0 + 122_001, T0 + 600_999])).toEqual(['stalled', 'stalled']);
    expect(h.webhooks).toEqual(['https://hook [Corvella] Tab — WAITING']);
    expect(states(h, [T0 + 601_000])).toEqual(['stalled']);
    expect(h.webhooks).toEqual([
      'https://hook [Corvella] Tab — WAITING',
      'https://hook [Corvella] Tab — STALLED',
    ]);
  });

  test('muted panes and panes without an agent raise nothing', () => {
    const muted = waitingView({ webhookUrl: 'https://hook' });
    muted.pane = { ...muted.pane, muteNotify: true };
    states(muted, [T0 + 1000]);
    expect([muted.notified, muted.webhooks]).toEqual([[], []]);

    const plain = view({}, { webhookUrl: 'https://hook' });
    plain.machine.onOutput(bytes('Overwrite? (y/n)'), T0);
    states(plain, [T0 + 1000]);
    expect(plain.pane.agentState).toBe('waiting');
    expect([plain.notified, plain.webhooks]).toEqual([[], []]);
  });
});

describe('live marks and probes', () => {
  test('a banner marks a local pane live at most every 3 s and takes over a pending resume offer', () => {
    const offer = { sessionId: 'conv-123456', at: 1, agent: 'claude' };
    const h = view({ resumeOffer: offer });
    h.machine.onOutput(bytes('Welcome to Claude Code'), T0);
    expect(h.pane).toMatchObject({
      agentLiveAt: T0,
      sawAgent: true,
      agentSession: offer,
      resumeOffer: undefined,
    });
    h.machine.onOutput(bytes('Welcome to Claude Code'), T0 + 2000);
    expect(h.pane.agentLiveAt).toBe(T0);
  });

  test('a shell prompt on a probed local pane ends the live mark', () => {
    const h = view();
    h.screen = idleInput;
    h.machine.probeScreen(T0);
    expect(h.pane.agentLiveAt).toBe(T0);
    h.screen = ['user@host:~$'];
    h.machine.probeScreen(T0 + 4000);
    expect(h.pane.agentLiveAt).toBeUndefined();
  });
});

describe('pane tests', () => {
  const local = (extra: Partial<Pane>): Pane => ({
    id: 'p',
    kind: 'local',
    title: '',
    status: 'connected',
    ...extra,
  });
  test.each<[string, Pane, boolean]>([
    ['process found 5 s ago', local({ agentProc: 'claude', agentProcAt: T0 - 5000 }), true],
    ['process found just now', local({ agentProc: 'claude', agentProcAt: T0 - 100 }), false],
    ['live mark 19 s old', local({ agentLiveAt: T0 - 19_999 }), true],
    ['live mark 20 s old', local({ agentLiveAt: T0 - 20_000 }), false],
    ['ssh mark 9 minutes old', { ...local({ agentLiveAt: T0 - 540_000 }), kind: 'ssh' }, true],
  ])('isAgentLive: %s', (_what, pane, live) => expect(isAgentLive(pane, T0)).toBe(live));

  test.each<[string, AgentState, boolean]>([
    ['claude', 'working', true],
    ['gemini', 'working', false],
    ['gemini', 'done', true],
    ['gemini', 'waiting', false],
  ])('readyForPrompt: %s %s', (agent, state, ready) =>
    expect(readyForPrompt(local({ agentProc: agent, agentProcAt: T0 - 6000 }), state, T0)).toBe(ready),
  );

  test('attention marks stay until the state is read', () => {
    const pane = local({ agentState: 'stalled', agentStateAt: 5, sawAgent: true });
    expect(attentionKind(pane, true)).toBe('need');
    expect(attentionKind({ ...pane, sawAgent: false }, true)).toBeNull();
    expect(unreadAttention(pane, true, { p: attentionStamp(pane) })).toBeNull();
    expect(unreadAttention({ ...pane, agentState: 'done', agentStateAt: 6 }, true, { p: 'stalled@5' })).toBe(
      'done',
    );
    expect(
      ['working', 'waiting', 'stalled', 'done', 'idle', undefined].map((s) => stateSummary(s as AgentState)),
    ).toEqual(['working', 'need', 'need', 'review', 'idle', 'idle']);
  });
});
