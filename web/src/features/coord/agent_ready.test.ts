import { describe, expect, test } from 'vitest';
import { fixturePane, fixtureTab } from '../../testing/tab_fixtures';
import { agentReadyForTyping } from './agent_ready';

const claudeInput = ['● Done.', '╭──────────╮', '│ >        │', '╰──────────╯', '  ? for shortcuts'];
const quitToShell = [...claudeInput, 'user@host:~/app$ '];
const tabs = [fixtureTab('T1', [fixturePane('local'), fixturePane('ssh', { kind: 'ssh', serverId: 's' })])];

describe('typing into an agent on the window’s own', () => {
  test.each<[string, string, string[] | null, boolean]>([
    ['a local pane: its process table decides elsewhere', 'local', null, true],
    ['SSH with the agent’s input area last', 'ssh', claudeInput, true],
    ['SSH where the agent quit to the shell', 'ssh', quitToShell, false],
    ['SSH showing only a shell', 'ssh', ['$ ls', 'a b', 'user@host:~$'], false],
    ['SSH without a terminal view', 'ssh', null, false],
    ['a pane that is gone', 'nope', claudeInput, false],
  ])('%s', (_what, paneId, rows, want) =>
    expect(agentReadyForTyping(paneId, { tabs: () => tabs, screenLines: () => rows })).toBe(want),
  );
});
