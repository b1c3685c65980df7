import { describe, expect, it } from 'vitest';
import {
  argSummary,
  dangerCard,
  findTab,
  mentionQuery,
  money,
  optionKey,
  optionLabel,
  pretty,
  toolIcon,
} from './chat_format';

describe('tool icons', () => {
  it.each([
    ['mcp__corvella__close_tabs', '🗑'],
    ['cleanup_worktrees', '🗑'],
    ['list_tabs', '🔎'],
    ['read_pane', '🔎'],
    ['pane_result', '🔎'],
    ['usage_report', '🔎'],
    ['help', '❔'],
    ['help_me', '⚙'],
    ['ask_user', '❓'],
    ['open_tab', '＋'],
    ['split_pane', '＋'],
    ['link_tabs', '⇄'],
    ['start_talk', '⇄'],
    ['send_to_pane', '➤'],
    ['transfer_file', '➤'],
    ['rename_tab', '✎'],
    ['add_server', '✎'],
    ['edit_server', '⚙'],
  ])('%s', (name, icon) => {
    expect(toolIcon(name)).toBe(icon);
  });

  it.each([
    ['x__close_tabs', undefined, true],
    ['stop_talk', undefined, true],
    ['rename_tab', undefined, false],
    ['rename_tab', 'moves the server', true],
  ])('danger head for %s (%s)', (tool, warn, danger) => {
    expect(dangerCard(tool, warn)).toBe(danger);
  });
});

describe('argument summary', () => {
  it.each([
    [{ a: null, b: '', c: 'x' }, 'c=x'],
    [{ tabs: ['t1', 't2', { id: 3 }] }, 'tabs=t1·t2·…'],
    [{ opts: { deep: 1 }, n: 3, ok: false }, 'opts={…}, n=3, ok=false'],
    [{ text: 'a\n\n  b\tc' }, 'text=a b c'],
    [{ text: 'x'.repeat(65) }, `text=${'x'.repeat(54)}…`],
    ['not an object', ''],
    [null, ''],
    [[1, 2], ''],
  ])('%j', (input, out) => {
    expect(argSummary(input)).toBe(out);
  });

  it('cuts a 70-character summary to 59 characters and an ellipsis', () => {
    const out = argSummary({ k: 'y'.repeat(68) });
    expect(out).toHaveLength(60);
    expect(out.endsWith('…')).toBe(true);
  });
});

describe('pretty printing', () => {
  it.each([
    ['{"a":1}', '{\n  "a": 1\n}'],
    ['plain text', 'plain text'],
    [{ b: [1] }, '{\n  "b": [\n    1\n  ]\n}'],
    [42, '42'],
  ])('%j', (value, out) => {
    expect(pretty(value)).toBe(out);
  });

  it('cuts long text at 4000 characters', () => {
    expect(pretty('z'.repeat(5000))).toBe(`${'z'.repeat(4000)}\n…`);
  });
});

describe('money', () => {
  it.each([
    [0.004, '<$0.01'],
    [1.5, '$1.50'],
    [0, ''],
    [-2, ''],
    [undefined, ''],
    [Number.NaN, ''],
    [Number.POSITIVE_INFINITY, ''],
  ])('%s', (amount, out) => {
    expect(money(amount)).toBe(out);
  });
});

describe('question options', () => {
  it.each([
    ['Keep it (recommended)', 'Keep it', true],
    ['Keep it （Recommended）', 'Keep it', true],
    ['Keep it ( RECOMMENDED ) ', 'Keep it', true],
    ['유지 (추천)', '유지', true],
    ['保留（推荐）', '保留', true],
    ['残す（おすすめ）', '残す', true],
    ['recommended (by whom?)', 'recommended (by whom?)', false],
    ['Keep (recommended) it', 'Keep (recommended) it', false],
  ])('%j', (label, text, recommended) => {
    expect(optionLabel(label)).toEqual({ text, recommended });
  });

  it('numbers nine options and dots the rest', () => {
    expect(Array.from({ length: 12 }, (_, i) => optionKey(i)).join('')).toBe('123456789···');
  });
});

describe('finding a handoff tab', () => {
  const tabs = [
    { id: 'tab-abcdef', title: 'build' },
    { id: 'tab-zz', title: 'tab-abc' },
  ];
  it.each([
    ['tab-zz', 'tab-zz'],
    ['tab-abc', 'tab-abcdef'],
    ['tab', undefined],
    ['build', 'tab-abcdef'],
    ['nothing', undefined],
  ])('%s', (given, id) => {
    expect(findTab(tabs, given)?.id).toBe(id);
  });
});

describe('mentions', () => {
  it.each([
    ['@ser', 'ser'],
    ['look at @', ''],
    ['mail@ser', null],
    ['@a@b', null],
    ['@ser ', null],
    [`@${'x'.repeat(41)}`, null],
  ])('%j', (before, query) => {
    expect(mentionQuery(before)).toBe(query);
  });
});
