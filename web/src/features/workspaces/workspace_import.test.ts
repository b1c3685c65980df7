// @vitest-environment node
import { describe, expect, test } from 'vitest';
import { mergeWorkspaces, sanitizeWorkspace } from './workspace_import';

const pane = (extra: object = {}) => ({ type: 'pane', kind: 'local', id: 'pane-1', ...extra });
const split = (a: object, b: object, extra: object = {}) => ({
  type: 'split',
  dir: 'row',
  ratio: 0.3,
  a,
  b,
  ...extra,
});
const workspace = (tabs: object[], extra: object = {}) => ({
  id: 'ws-1',
  name: ' web ',
  at: 5,
  tabs,
  ...extra,
});

/** A chain of splits `levels` deep whose deepest pane lies at depth `levels`. */
function nested(levels: number): object {
  let node: object = pane({ id: 'deep' });
  for (let i = 0; i < levels; i++) node = split(pane({ id: `p${i}` }), node);
  return node;
}

describe('sanitizeWorkspace', () => {
  test.each([
    ['not an object', 'web'],
    ['without tabs', { name: 'web' }],
    ['with a blank name', workspace([{ layout: pane() }], { name: '  ' })],
    ['with no usable tab', workspace([{ layout: pane({ kind: 'wsl' }) }])],
  ])('a workspace %s is dropped', (_name, raw) => {
    expect(sanitizeWorkspace(raw)).toBeNull();
  });

  test('a talk between a tab and itself is dropped, the tabs stay', () => {
    const clean = sanitizeWorkspace(
      workspace([{ layout: pane() }, { layout: pane() }], { talk: { a: 1, b: 1 } }),
    );
    expect(clean?.talk).toBeUndefined();
    expect(clean?.tabs).toHaveLength(2);
  });

  test('nodes below depth 8 disappear, and a split left without children gives way to its sibling', () => {
    const clean = sanitizeWorkspace(workspace([{ layout: nested(9) }]));
    const ids: string[] = [];
    const walk = (node: Record<string, unknown>) =>
      node.type === 'pane'
        ? ids.push(node.id as string)
        : [node.a, node.b].forEach((n) => walk(n as Record<string, unknown>));
    walk((clean?.tabs as Array<{ layout: Record<string, unknown> }>)[0].layout);
    // The split at depth 8 loses both children (depth 9), so depth 7 keeps only p1.
    expect(ids).toEqual(['p8', 'p7', 'p6', 'p5', 'p4', 'p3', 'p2', 'p1']);
  });

  test.each([
    [0.95, 0.5],
    [0.3, 0.3],
    ['x', 0.5],
  ])('a ratio of %j becomes %j', (ratio, expected) => {
    const clean = sanitizeWorkspace(workspace([{ layout: split(pane(), pane({ id: 'b' }), { ratio }) }]));
    expect((clean?.tabs as Array<{ layout: { ratio: number } }>)[0].layout.ratio).toBe(expected);
  });

  test('names are trimmed and the chat is never taken', () => {
    const agent = { sessionId: 'abc-123-def', agent: 'codex', via: 'hook', mode: 'nope' };
    const clean = sanitizeWorkspace(workspace([{ layout: pane({ agent }) }], { chatId: 'c9' }), undefined, 1);
    expect(clean).toMatchObject({ name: 'web', chatId: '', at: 5 });
    expect((clean?.tabs as Array<{ layout: { agent: object } }>)[0].layout.agent).toEqual({
      sessionId: 'abc-123-def',
      at: 0,
      agent: 'codex',
    });
  });

  // Saved flags are typed into a shell on resume: only the agent's known
  // flags with plain values stay.
  test.each([
    ['codex', '--yolo -m gpt-5', '--yolo -m gpt-5'],
    ['claude', '--model opus; rm -rf ~', ''],
    ['claude', '--permission-mode acceptEdits --resume abc', '--permission-mode acceptEdits'],
    ['claude', '--model $(id)', ''],
    ['gemini', '--nosuch -y', '-y'],
  ])('%s flags %j keep %j', (kind, flags, kept) => {
    const agent = { sessionId: 'abc-123-def', agent: kind, flags };
    const clean = sanitizeWorkspace(workspace([{ layout: pane({ agent }) }]));
    const saved = (clean?.tabs as Array<{ layout: { agent: { flags?: string } } }>)[0].layout.agent;
    expect(saved.flags ?? '').toBe(kept);
  });
});

describe('mergeWorkspaces', () => {
  test('a name that folds to a listed one replaces it and keeps its id and chat', () => {
    const list = [{ id: 'ws-a', name: 'My Web', chatId: 'chat-1', tabs: [] }];
    const merged = mergeWorkspaces(list, [{ id: 'ws-x', name: 'myweb', chatId: '', tabs: [1] }]);
    expect(merged).toEqual([{ id: 'ws-a', name: 'myweb', chatId: 'chat-1', tabs: [1] }]);
  });

  test('a new workspace whose id is taken gets a new one', () => {
    const list = [{ id: 'ws-a', name: 'one' }];
    const merged = mergeWorkspaces(list, [
      { id: 'ws-a', name: 'two' },
      { id: 'ws-b', name: 'three' },
    ]);
    expect(merged[1].id).not.toBe('ws-a');
    expect(merged[1].id).toMatch(/^ws-[0-9a-z]+$/);
    expect(merged[2].id).toBe('ws-b');
  });
});
