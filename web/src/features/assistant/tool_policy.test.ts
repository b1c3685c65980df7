import { describe, expect, test } from 'vitest';
import { READ_TOOLS, RISKY_TOOLS } from './tool_defs';
import {
  ALWAYS_ASKED,
  NEVER_ASKED,
  confirmDecision,
  planStepFor,
  stepCovers,
  stepNamesTarget,
  riskyCall,
  type CallFacts,
  type ConfirmInput,
  type ToolAct,
} from './tool_policy';

const refusal = 'refused — you chose to always refuse this for this session';

function decide(
  tool: string,
  setting: string | undefined,
  more: { facts?: CallFacts; inPlan?: boolean; act?: ToolAct; gate?: string } = {},
) {
  const input: ConfirmInput = {
    tool,
    setting,
    facts: more.facts,
    inPlan: more.inPlan ?? false,
    act: more.act ?? 'app',
    gate: more.gate,
  };
  return confirmDecision(input).kind;
}

describe('the name sets', () => {
  test('hold the agreed tools, none in two sets', () => {
    expect([READ_TOOLS.size, RISKY_TOOLS.size, ALWAYS_ASKED.size, NEVER_ASKED.size]).toEqual([39, 47, 17, 5]);
    for (const name of READ_TOOLS) {
      expect(RISKY_TOOLS.has(name), name).toBe(false);
      expect(ALWAYS_ASKED.has(name), name).toBe(false);
    }
    for (const name of NEVER_ASKED) expect(RISKY_TOOLS.has(name) || ALWAYS_ASKED.has(name), name).toBe(false);
    expect([...ALWAYS_ASKED].filter((n) => RISKY_TOOLS.has(n))).toHaveLength(11);
  });
});

describe('confirmDecision', () => {
  test.each([
    // reading and showing never asks, whatever the setting or gate
    ['list_tabs', 'always', {}, 'run'],
    ['propose_plan', 'always', {}, 'run'],
    ['run_recipe', 'always', { gate: 'ask', act: 'spawn' }, 'run'],
    // the fixed asks hold under "never" and inside a plan
    ['delete_server', 'never', {}, 'ask'],
    ['delete_snippet', 'risky', { inPlan: true }, 'ask'],
    ['revert_file', 'never', {}, 'ask'],
    ['set_settings', 'never', { facts: { sensitive: true } }, 'ask'],
    ['set_settings', 'never', { facts: { sensitive: false } }, 'run'],
    ['close_tabs', 'never', { facts: { agentRunning: true }, act: 'close', gate: 'allow' }, 'ask'],
    ['close_pane', 'never', { facts: { agentRunning: false }, act: 'close', gate: 'allow' }, 'run'],
    ['send_to_pane', 'never', { facts: { intoShell: true }, act: 'prompt', gate: 'allow' }, 'ask'],
    ['edit_server', 'never', { facts: { moves: true }, inPlan: true }, 'ask'],
    ['run_command', 'never', { facts: { risk: 'delete' } }, 'ask'],
    // palette commands: only their risk counts
    ['run_command', 'risky', { facts: { risk: 'risky' } }, 'ask'],
    ['run_command', 'risky', {}, 'run'],
    ['run_command', undefined, { facts: { risk: 'risky' } }, 'ask'],
    // an approved plan covers its risky steps
    ['send_errand', 'risky', { inPlan: true }, 'run'],
    ['send_to_pane', 'always', { inPlan: true, act: 'prompt', gate: 'ask' }, 'run'],
    // the gate asks for coordination acts whatever the setting says
    ['send_to_pane', 'never', { act: 'prompt', gate: 'ask' }, 'ask'],
    ['transfer_file', 'never', { act: 'send', gate: 'ask' }, 'ask'],
    ['open_tab', 'never', { act: 'spawn', gate: 'ask' }, 'ask'],
    ['spawn_agent', 'risky', { act: 'spawn', gate: 'ask' }, 'ask'],
    ['sftp_mkdir', 'risky', { act: 'send', gate: 'ask' }, 'ask'],
    // ...but not for the app's other changes, which the setting decides
    ['add_snippet', 'never', { act: 'app', gate: 'ask' }, 'run'],
    ['pin_server', 'risky', { act: 'app', gate: 'ask' }, 'run'],
    // what the gate lets through, the setting decides
    ['spawn_agent', 'risky', { act: 'spawn', gate: 'allow' }, 'run'],
    ['send_to_pane', 'risky', { act: 'prompt', gate: 'allow' }, 'ask'],
    ['send_to_pane', 'never', { act: 'prompt', gate: 'allow' }, 'run'],
    ['rename_tab', 'always', { act: 'none' }, 'ask'],
    ['rename_tab', 'risky', { act: 'none' }, 'run'],
    ['rename_tab', 'whatever', { act: 'none' }, 'run'],
    ['add_snippet', undefined, {}, 'ask'],
  ] as const)('%s under %s with %o: %s', (tool, setting, more, want) => {
    expect(decide(tool, setting, more)).toBe(want);
  });

  test('a standing refusal is the answer, before any card', () => {
    for (const tool of ['send_to_pane', 'delete_server', 'add_snippet']) {
      expect(
        confirmDecision({ tool, setting: 'never', facts: {}, inPlan: true, act: 'prompt', gate: refusal }),
      ).toEqual({ kind: 'refused', error: refusal });
    }
    // reading is never refused by the gate
    expect(decide('read_pane', 'risky', { gate: refusal, act: 'none' })).toBe('run');
  });
});

describe('riskyCall', () => {
  test.each([
    ['send_to_pane', undefined, true],
    ['revert_file', undefined, true],
    ['rewind', undefined, true],
    ['pick_result', undefined, true],
    ['close_background_session', undefined, true],
    ['run_command', { risk: 'delete' }, true],
    ['run_command', { risk: 'risky' }, true],
    ['run_command', {}, false],
    ['list_tabs', undefined, false],
    ['rename_tab', undefined, false],
  ] as const)('%s %o: %s', (tool, facts, want) => {
    expect(riskyCall(tool, facts)).toBe(want);
  });
});

describe('planStepFor', () => {
  const steps = [
    { id: '1', tool: 'send_to_pane', args: { tab: 'A', text: 'go' }, state: 'ok' },
    { id: '2', tool: 'send_to_pane', args: { tab: 'A' }, state: 'wait' },
    { id: '3', tool: 'open_tab', args: { target: 'srv', startup: { cmd: ['claude'] } }, state: 'fail' },
    { id: '4', tool: 'focus_tab', state: 'run' },
    { id: '5', tool: 'close_pane', args: { tab: 'B' }, state: 'skip' },
  ];
  test.each([
    ['send_to_pane', { tab: 'A', text: 'anything' }, '2'],
    ['send_to_pane', { tab: 'B', text: 'go' }, null],
    ['send_to_pane', { text: 'go' }, null],
    ['open_tab', { target: 'srv', startup: { cmd: ['claude'] }, name: 'x' }, '3'],
    ['open_tab', { target: 'srv', startup: { cmd: ['rm'] } }, null],
    ['open_tab', { target: 'srv' }, null],
    ['focus_tab', { tab: 'anything' }, '4'],
    ['close_pane', { tab: 'B' }, null],
    ['rename_tab', {}, null],
  ] as const)('%s %o: step %s', (tool, args, want) => {
    expect(planStepFor(steps, tool, args)?.id ?? null).toBe(want);
  });
});

describe('stepCovers', () => {
  test.each([
    // an acting step covers the targets it names, and no other
    ['send_to_pane', undefined, { tab: 'A', text: 'hi' }, false],
    ['send_to_pane', { text: 'hi' }, { tab: 'A', text: 'hi' }, false],
    ['send_to_pane', { tab: 'A' }, { tab: 'A', text: 'hi', submit: false }, true],
    ['transfer_file', { from: 'a', paths: ['/x'] }, { from: 'a', to: 'b', paths: ['/x'] }, false],
    ['transfer_file', { from: 'a', to: 'b', paths: ['/x'] }, { from: 'a', to: 'b', paths: ['/x'] }, true],
    ['close_tabs', {}, {}, false],
    ['close_tabs', { where: 'done' }, { where: 'done' }, true],
    // a tool without target arguments is named by what its arguments say
    ['set_broadcast', {}, { on: true }, false],
    ['set_broadcast', { on: true }, { on: true }, true],
    ['check_update', undefined, {}, false],
    // reading and the tools that show their own card need no target
    ['read_pane', undefined, { tab: 'A' }, true],
    ['run_recipe', undefined, { recipe: 'r' }, true],
  ] as const)('%s step %o, call %o: %s', (tool, step, call, want) => {
    expect(stepCovers(tool, step, call)).toBe(want);
    if (want) expect(stepNamesTarget(tool, step)).toBe(true);
  });
});
