import { afterEach, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { useStore } from '../../app/main_store';
import { loadMessages } from '../../i18n/translate';
import type { FakeBackend } from '../../testing/fake_backend';
import { fakeCards, installToolBackend, runTool } from './tool_cards_fixture';

beforeAll(() => loadMessages('en'));

const SNIPPETS = [
  { id: 'sn-1', name: 'build', body: 'npm run build', kind: 'term' },
  {
    id: 'sn-2',
    name: 'nightly',
    body: 'run the tests',
    kind: 'agent',
    schedule: {
      enabled: true,
      freq: 'weekly',
      time: '02:00',
      days: [1, 3],
      host: 'srv',
      graceMin: 30,
      minute: 0,
    },
  },
];

describe('the snippet and automation tools', () => {
  let fake: FakeBackend;
  let saved: { id: string; name: string; [k: string]: unknown }[][];
  beforeEach(() => {
    ({ fake } = installToolBackend('never', { automations: false }));
    saved = [];
    fake.on('save_snippets', ({ snippets }) => {
      saved.push(snippets);
      return null;
    });
    fake.on('load_config', () => ({ snippets: saved.at(-1) ?? SNIPPETS }));
    useStore.setState({
      servers: [{ id: 'srv', kind: 'ssh', name: 'build box', host: 'b' }] as never,
      snippets: structuredClone(SNIPPETS) as never,
    });
  });
  afterEach(() => fake.uninstall());

  test('lists snippets and automations, each in its own way', async () => {
    const { cards } = fakeCards(false);
    await expect(runTool('list_snippets', {}, cards)).resolves.toBe(
      'sn-1 "build" · term · npm run build\nsn-2 "nightly" · agent · scheduled (on) · run the tests',
    );
    await expect(runTool('list_automations', {}, cards)).resolves.toBe(
      'sn-2 "nightly" · weekly 02:00 days 1,3 · on build box · on',
    );
  });

  test('an automation gets 09:00 when no time is given, and a time must be HH:MM', async () => {
    const { cards } = fakeCards(true);
    await expect(
      runTool(
        'add_automation',
        { name: 'w', body: 'b', freq: 'weekly', host: 'build box', time: '9:00' },
        cards,
      ),
    ).rejects.toThrow('time must be HH:MM, not "9:00"');
    expect(saved).toEqual([]);
    await expect(
      runTool(
        'add_automation',
        { name: 'w', body: 'b', freq: 'weekly', host: 'build box', days: [0, 7, 6] },
        cards,
      ),
    ).resolves.toMatch(/^saved automation sn-\w+ "w" — note: automations are switched off in settings$/);
    const added = saved[0].at(-1)!;
    expect(added.schedule).toMatchObject({
      enabled: true,
      freq: 'weekly',
      time: '09:00',
      days: [0, 6],
      host: 'srv',
    });
    expect(added.sendEnter).toBe(true);
  });

  test('edit finds only plain snippets; delete finds scheduled ones too', async () => {
    const yes = fakeCards(true);
    await expect(
      runTool('edit_snippet', { snippet: 'nightly', changes: { name: 'x' } }, yes.cards),
    ).rejects.toThrow(/^no snippet called 'nightly'/);
    await expect(
      runTool('edit_snippet', { snippet: 'build', changes: { body: 'make', kind: 'weird' } }, yes.cards),
    ).resolves.toBe('updated snippet "build"');
    expect(saved[0][0]).toMatchObject({ id: 'sn-1', body: 'make', kind: 'term' });

    useStore.setState({ settings: { assistantConfirm: 'risky' } as never });
    const no = fakeCards(false);
    await expect(runTool('delete_snippet', { snippet: 'nightly' }, no.cards)).rejects.toThrow(
      /^user declined$/,
    );
    expect(no.asked[0]).toMatchObject({ items: ['nightly'], warn: "This can't be undone" });
    expect(saved).toHaveLength(1);
    await expect(runTool('delete_snippet', { snippet: 'nightly' }, yes.cards)).resolves.toBe(
      'deleted snippet "nightly"',
    );
    expect(saved[1].map((s) => s.id)).toEqual(['sn-1']);
  });

  test('a snippet needs a name and a body, and a file that refuses it is an error', async () => {
    const { cards } = fakeCards(true);
    await expect(runTool('add_snippet', { body: 'x' }, cards)).rejects.toThrow('name is required');
    await expect(runTool('add_snippet', { name: 'x', body: '' }, cards)).rejects.toThrow('body is required');
    fake.on('save_snippets', () => {
      throw new Error('disk full');
    });
    await expect(runTool('add_snippet', { name: 'x', body: 'y' }, cards)).rejects.toThrow(/disk full/);
  });
});
