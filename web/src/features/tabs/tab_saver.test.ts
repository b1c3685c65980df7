import { afterEach, describe, expect, test } from 'vitest';
import type { ConversationRef, Pane, Tab } from '../../store/tab_types';
import { knownAgentRef } from './tab_saver';

afterEach(() => localStorage.clear());

const ref = (sessionId: string, at: number, flags = ''): ConversationRef => ({ sessionId, at, flags });
const tabOf = (id: string, fields: Partial<Pane>): Tab => ({
  id,
  title: id,
  activePaneId: `${id}-p`,
  layout: { type: 'pane', pane: { id: `${id}-p`, kind: 'local', title: id, status: 'connected', ...fields } },
});

describe('the last known conversation reference', () => {
  const saved = [
    {
      title: 's',
      layout: { type: 'pane', id: 'pane-9', kind: 'local', agent: ref('conv-1', 50, '--saved') },
    },
    { title: 'broken', layout: { type: 'split' } },
  ];

  test.each<[string, Tab[], unknown, string | null]>([
    [
      'the newest of the open panes, offers included',
      [
        tabOf('a', { agentSession: ref('conv-1', 10, '--old') }),
        tabOf('b', { resumeOffer: ref('conv-1', 20, '--new') }),
      ],
      saved,
      '--new',
    ],
    [
      'the saved tabs when no open pane knows it',
      [tabOf('a', { agentSession: ref('conv-2', 99) })],
      saved,
      '--saved',
    ],
    ['nobody knows it', [tabOf('a', { agentSession: ref('conv-2', 99) })], [], null],
    ['saved tabs that do not parse', [], '{not a list', null],
  ])('%s', (_, tabs, stored, flags) => {
    localStorage.setItem('corvella.tabs', typeof stored === 'string' ? stored : JSON.stringify(stored));
    expect(knownAgentRef(tabs, 'conv-1')?.flags ?? null).toBe(flags);
  });
});
