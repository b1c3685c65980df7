// @vitest-environment node
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, expect, test, vi } from 'vitest';
import type { Pane, Tab } from '../../store/tab_types';
import { fixturePane, fixtureTab } from '../../testing/tab_fixtures';
import { agent_command_line, type SpawnRequest } from '../coord/coord_spawn';
import { claudePaneOf, cleanAnswer, handOverToCodex, handoverTask, type HandoverDeps } from './handover';

const pane = fixturePane;
const tab = (id: string, panes: Pane[]) => fixtureTab(id, panes, { title: `tab ${id}` });
const claude = (id: string, at: number, extra: Partial<Pane> = {}) =>
  pane(id, { agentProc: 'claude', agentStateAt: at, ...extra });

describe('which pane hands over', () => {
  test.each([
    [
      'the active pane when Claude runs in it',
      [tab('a', [claude('p1', 1)]), tab('b', [claude('p2', 9)])],
      'a',
      'p1',
    ],
    [
      'else the Claude pane that changed state last',
      [tab('a', [pane('p1')]), tab('b', [claude('p2', 5), claude('p3', 9)])],
      'a',
      'p3',
    ],
    [
      'a Claude conversation seen live over SSH counts',
      [
        tab('a', [
          pane('p1', {
            kind: 'ssh',
            serverId: 's',
            agentLive: true,
            agentSession: { sessionId: 'x', at: 1 },
          }),
        ]),
      ],
      'a',
      'p1',
    ],
    ['a disconnected Claude pane does not', [tab('a', [claude('p1', 9, { status: 'closed' })])], 'a', null],
    [
      'an SSH pane without a saved server cannot be reached',
      [
        tab('a', [
          claude('p1', 9, {
            kind: 'ssh',
            agentLive: true,
            agentSession: { sessionId: 'x', at: 1 },
            agentProc: undefined,
          }),
        ]),
      ],
      'a',
      null,
    ],
    ['Codex panes are not Claude', [tab('a', [pane('p1', { agentProc: 'codex' })])], 'a', null],
  ] as const)('%s', (_name, tabs, active, expected) => {
    expect(claudePaneOf(tabs as unknown as Tab[], active)?.pane.id ?? null).toBe(expected);
  });
});

describe("Claude's answer as Codex's first message", () => {
  test.each([
    ['Windows command-line characters become blanks', 'say "hi" 100% now! a^b `x`', 'say hi 100 now a b x'],
    [
      'control characters and runs of white space become one blank',
      'one\n\ttwo\u0007\u009b three  ',
      'one two three',
    ],
    ['shell words stay as text', "run $(rm -rf ~); echo $HOME 'q'", "run $(rm -rf ~); echo $HOME 'q'"],
    ['exactly 800 characters stay whole', 'a'.repeat(800), 'a'.repeat(800)],
    ['longer ones are cut to 799 and an ellipsis', 'a'.repeat(801), `${'a'.repeat(799)}…`],
    ['the cut counts characters, not UTF-16 units', '😀'.repeat(900), `${'😀'.repeat(799)}…`],
  ])('%s', (_name, answer, cleaned) => {
    expect(cleanAnswer(answer)).toBe(cleaned);
  });

  test('the task with and without an answer', () => {
    const head =
      'Carry on with the work Claude Code was doing in this folder (handed over because of its usage limit).';
    expect(handoverTask('done X')).toBe(`${head} Claude's last answer: done X`);
    expect(handoverTask('')).toBe(
      `${head} First look at git status and the recent changes and tell me where it got to.`,
    );
  });

  test('in the helper pane the task is one word for a POSIX shell: nothing in the answer runs', () => {
    const dir = mkdtempSync(join(tmpdir(), 'handover-'));
    try {
      const task = handoverTask(cleanAnswer(`$(touch ${dir}/ran) ; touch ${dir}/ran2 'x' \\ $HOME`));
      const line = agent_command_line('codex', task, 'posix') ?? '';
      const printed = execFileSync('sh', ['-c', line.replace(/^codex /, "printf '%s' ")], {
        encoding: 'utf8',
      });
      expect(printed).toBe(task);
      expect(readdirSync(dir)).toEqual([]);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});

describe('the hand-over', () => {
  function deps(tabs: Tab[], over: Partial<HandoverDeps> = {}) {
    const spawned: SpawnRequest[] = [];
    const toasts: string[] = [];
    const asked: string[] = [];
    const d: HandoverDeps = {
      tabs: () => tabs,
      activeTabId: () => tabs[0]?.id ?? null,
      confirm: async (text) => {
        asked.push(text);
        return true;
      },
      paneResult: async () => 'All tests pass.',
      spawn: async (request) => void spawned.push(request),
      toast: (text) => void toasts.push(text),
      now: () => 1234,
      t: (key, params) => `${key}${params ? ` ${JSON.stringify(params)}` : ''}`,
      ...over,
    };
    return { d, spawned, toasts, asked };
  }

  test('a local Claude pane: asked, its answer read, Codex spawned on this PC', async () => {
    const paneResult = vi.fn(async () => 'All tests pass.');
    const s = deps(
      [tab('a', [claude('p', 1, { cwd: '/w/app', agentSession: { sessionId: 'conv', at: 1 } })])],
      {
        paneResult,
      },
    );
    expect(await handOverToCodex(s.d)).toBe(true);
    expect(s.asked).toEqual(['limit.handoverAsk {"tab":"tab a","cwd":"/w/app"}']);
    expect(paneResult).toHaveBeenCalledWith({
      kind: 'local',
      serverId: '',
      agent: 'claude',
      agentSession: 'conv',
      cwd: '/w/app',
    });
    expect(s.spawned).toEqual([
      {
        reqId: 'limit-1234',
        from: '',
        agent: 'codex',
        cwd: '/w/app',
        branch: '',
        remote: 'local',
        task: handoverTask('All tests pass.'),
        name: '',
        admin: false,
      },
    ]);
  });

  // Every mix of a shell's report, the agent's own folder and the opening folder,
  // with Claude running: "cd wk && claude" on one line leaves the shell's report at home.
  const SHELL = [undefined, '/home/me', '/w/old'];
  const AGENT = [undefined, '/home/me/wk'];
  const OPENED = [undefined, '/w/start'];
  test.each(
    SHELL.flatMap((cwd) =>
      AGENT.flatMap((agentCwd) => OPENED.map((launchCwd) => ({ cwd, agentCwd, launchCwd }))),
    ),
  )(
    "the folder offered and used for %j is the agent's own when known",
    async ({ cwd, agentCwd, launchCwd }) => {
      const fields: Partial<Pane> = { agentSession: { sessionId: 'conv', at: 1, cwd: agentCwd } };
      if (cwd) fields.cwd = cwd;
      if (launchCwd) fields.launchCwd = launchCwd;
      const s = deps([tab('a', [claude('p', 1, fields)])]);
      expect(await handOverToCodex(s.d)).toBe(true);
      const expected = agentCwd ?? cwd ?? launchCwd ?? '';
      expect(s.asked).toEqual([`limit.handoverAsk ${JSON.stringify({ tab: 'tab a', cwd: expected })}`]);
      expect(s.spawned.map((r) => r.cwd)).toEqual([expected]);
    },
  );

  test("a server's pane spawns on its server; an unreadable answer sends the look-around task", async () => {
    const s = deps(
      [
        tab('a', [
          pane('p', {
            kind: 'ssh',
            serverId: 'srv',
            agentLive: true,
            agentSession: { sessionId: 'c', at: 1, cwd: '/srv/app' },
          }),
        ]),
      ],
      {
        paneResult: async () => {
          throw new Error('sftp failed');
        },
      },
    );
    expect(await handOverToCodex(s.d)).toBe(true);
    expect(s.spawned[0]).toMatchObject({ remote: 'srv', cwd: '/srv/app', task: handoverTask('') });
  });

  test('no Claude pane: a toast and nothing else', async () => {
    const s = deps([tab('a', [pane('p')])]);
    expect(await handOverToCodex(s.d)).toBe(false);
    expect(s.toasts).toEqual(['limit.noClaudeTab']);
    expect(s.asked).toEqual([]);
    expect(s.spawned).toEqual([]);
  });

  test('a refusal stops before the answer is read', async () => {
    const paneResult = vi.fn(async () => 'x');
    const s = deps([tab('a', [claude('p', 1)])], { confirm: async () => false, paneResult });
    expect(await handOverToCodex(s.d)).toBe(false);
    expect(paneResult).not.toHaveBeenCalled();
    expect(s.spawned).toEqual([]);
  });
});
