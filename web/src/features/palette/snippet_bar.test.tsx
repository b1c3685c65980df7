import { act, fireEvent, render, waitFor } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest';
import type { Settings, Snippet } from '../../api/records';
import { base64ToBytes } from '../../ipc/base64';
import { loadMessages } from '../../i18n/translate';
import { flushPendingSaves, useStore } from '../../app/main_store';
import type { Pane, Tab } from '../../store/tab_types';
import { installFakeBackend, type FakeBackend } from '../../testing/fake_backend';
import { runAction } from '../keys/actions';
import { registerPaneView, type PaneViewHandle } from '../terminal/pane_registry';
import { SnippetBar, SnippetPickerHost, snippetTooltip, useSnippetPicker } from './snippet_bar';

const snip = (id: string, extra: Partial<Snippet> = {}): Snippet => ({
  id,
  name: id,
  body: `echo ${id}`,
  ...extra,
});
const pane = (extra: Partial<Pane> = {}): Pane => ({
  id: 'p1',
  kind: 'local',
  title: '',
  status: 'connected',
  sessionId: 's1',
  cwd: '/w',
  ...extra,
});
const tab = (p: Pane): Tab => ({
  id: 't1',
  title: 't',
  layout: { type: 'pane', pane: p },
  activePaneId: p.id,
});
const sent = () => fake.callsOf('ssh_send').map((c) => new TextDecoder().decode(base64ToBytes(c.b64)));

let fake: FakeBackend;
beforeAll(() => loadMessages('en'));
beforeEach(() => {
  fake = installFakeBackend();
  fake.on('ssh_send', () => null);
  fake.on('telemetry_count', () => null);
  useStore.setState({
    locale: 'en',
    settings: {} as Settings,
    snippets: [],
    tabs: [tab(pane())],
    activeTabId: 't1',
    quickBarHidden: false,
  });
});
afterEach(() => {
  fake.uninstall();
  useSnippetPicker.setState({ open: false });
  useStore.setState({ tabs: [], activeTabId: null, snippets: [], settings: null });
  document.body.innerHTML = '';
});

describe('tooltips', () => {
  const ten = Array.from({ length: 10 }, (_, i) => snip(`s${i + 1}`));
  test.each([
    ['the first snippet names its key', 0, {}, 'echo s1\n\nAlt+1 · Shift+click: edit before sending'],
    [
      'an unbound second key leaves the edit hint alone',
      1,
      { runSnippet2: '' },
      'echo s2\n\nShift+click: edit before sending',
    ],
    [
      'a rebound key shows the new chord',
      1,
      { runSnippet2: 'ctrl+alt+2' },
      'echo s2\n\nCtrl+Alt+2 · Shift+click: edit before sending',
    ],
    ['a tenth snippet has no key', 9, {}, 'echo s10\n\nShift+click: edit before sending'],
  ])('%s', (_name, index, keybinds, tip) => {
    expect(snippetTooltip(ten[index], index, keybinds)).toBe(tip);
  });

  test('an agent prompt names its agent', () => {
    expect(snippetTooltip(snip('a', { kind: 'codex', body: 'fix it' }), 0, {})).toMatch(
      /^Codex · fix it\n\n/,
    );
  });
});

describe('the bar', () => {
  test('shown only for a pane that is offered snippets', () => {
    useStore.setState({ snippets: [snip('one', { host: 'srv' })] });
    render(<SnippetBar />);
    expect(document.querySelector('.quick-bar')).toBeNull();
    act(() => useStore.setState({ tabs: [tab(pane({ kind: 'ssh', serverId: 'srv' }))] }));
    expect([...document.querySelectorAll('.qb-btn')].map((b) => b.textContent)).toEqual(['❯one']);
  });

  test('a click runs in the active pane; a pane without a session says so', async () => {
    useStore.setState({
      snippets: [snip('one', { sendEnter: true }), snip('two', { kind: 'agent', name: '' })],
    });
    render(<SnippetBar />);
    const buttons = [...document.querySelectorAll<HTMLButtonElement>('.qb-btn')];
    expect(buttons[1].className).toBe('qb-btn qb-agent');
    expect(buttons[1].textContent).toBe('✦echo two');
    fireEvent.click(buttons[0]);
    await waitFor(() => expect(sent()).toEqual(['echo one\r']));
    act(() => useStore.setState({ tabs: [tab(pane({ status: 'closed' }))] }));
    fireEvent.click(document.querySelector('.qb-btn')!);
    await waitFor(() => expect(useStore.getState().toastMsg).toBe('No connected session.'));
  });

  test('closing asks once; "just for now" hides it and the next close does not ask', async () => {
    useStore.setState({ snippets: [snip('one')] });
    render(<SnippetBar />);
    fireEvent.click(document.querySelector('.qb-hide')!);
    const once = await waitFor(() => {
      const b = [...document.querySelectorAll<HTMLButtonElement>('.confirm-card button')].find(
        (x) => x.textContent === 'Just for now',
      );
      expect(b).toBeDefined();
      return b!;
    });
    fireEvent.click(once);
    await waitFor(() => expect(useStore.getState().quickBarHidden).toBe(true));
    expect(useStore.getState().settings?.quickBarDismiss).toBe('session');
    act(() => useStore.setState({ quickBarHidden: false }));
    fireEvent.click(document.querySelector('.qb-hide')!);
    expect(useStore.getState().quickBarHidden).toBe(true);
    expect(document.querySelector('.confirm-card')).toBeNull();
    // The choice's save waits on a timer: it is run here, or it fires into
    // whatever test runs then, whose backend has no such command.
    fake.on('save_settings', () => null);
    await flushPendingSaves();
    expect(fake.callsOf('save_settings').at(-1)?.settings.quickBarDismiss).toBe('session');
  });
});

describe('the picker', () => {
  const open = () => {
    render(<SnippetPickerHost />);
    act(() => runAction('snippetPicker'));
  };
  const field = () => document.querySelector<HTMLInputElement>('.snippet-picker .palette-input')!;

  test('a filtered row keeps the key of its place in the whole list', async () => {
    useStore.setState({ snippets: [snip('alpha'), snip('beta'), snip('gamma'), snip('delta')] });
    open();
    await waitFor(() => expect(document.activeElement).toBe(field()));
    fireEvent.change(field(), { target: { value: 'gamm' } });
    const rows = [...document.querySelectorAll('.snippet-picker .palette-item')];
    expect(
      rows.map((r) => [
        r.querySelector('.palette-label')?.textContent,
        r.querySelector('.snippet-picker-key')?.textContent,
      ]),
    ).toEqual([['gamma', 'Alt+3']]);
  });

  test('an unbound key shows no key; a pane without snippets says so', async () => {
    useStore.setState({
      snippets: [snip('alpha'), snip('beta')],
      settings: { keybinds: { runSnippet2: '' } } as Settings,
    });
    open();
    const keys = [...document.querySelectorAll('.snippet-picker .palette-item')].map(
      (r) => r.querySelector('.snippet-picker-key')?.textContent ?? null,
    );
    expect(keys).toEqual(['Alt+1', null]);
    fireEvent.change(field(), { target: { value: 'zzz' } });
    expect(document.querySelector('.palette-empty')?.textContent).toBe('No matches');
    act(() => useSnippetPicker.setState({ open: false }));
    useStore.setState({ snippets: [] });
    act(() => useSnippetPicker.setState({ open: true }));
    expect(document.querySelector('.palette-empty')?.textContent).toBe('No snippets for this pane.');
  });

  test('Enter runs the highlighted row after closing; Shift+Enter edits first', async () => {
    useStore.setState({ snippets: [snip('alpha', { sendEnter: true }), snip('beta', { sendEnter: true })] });
    open();
    fireEvent.keyDown(field(), { key: 'ArrowDown' });
    fireEvent.keyDown(field(), { key: 'ArrowDown' });
    fireEvent.keyDown(field(), { key: 'Enter' });
    expect(useSnippetPicker.getState().open).toBe(false);
    await waitFor(() => expect(sent()).toEqual(['echo beta\r']));
    act(() => useSnippetPicker.setState({ open: true }));
    fireEvent.keyDown(field(), { key: 'Enter', shiftKey: true });
    const edit = await waitFor(() => {
      const area = document.querySelector<HTMLTextAreaElement>('.confirm-card textarea');
      expect(area).not.toBeNull();
      return area!;
    });
    expect(edit.value).toBe('echo alpha');
    expect(sent()).toEqual(['echo beta\r']);
  });

  // The editor's own closing hands the focus to what held it before: the picker's field, gone by then.
  test.each([
    ['sent', 'Send', ['echo alpha!\r']],
    ['cancelled', 'Cancel', []],
  ])('an edit %s gives the keyboard back to the terminal', async (_name, button, wanted) => {
    const focused = vi.fn();
    const offView = registerPaneView({ paneId: 'p1', focus: focused } as unknown as PaneViewHandle);
    useStore.setState({ snippets: [snip('alpha', { sendEnter: true })] });
    open();
    fireEvent.keyDown(field(), { key: 'Enter', shiftKey: true });
    const edit = await waitFor(() => {
      const area = document.querySelector<HTMLTextAreaElement>('.confirm-card textarea');
      expect(area).not.toBeNull();
      return area!;
    });
    fireEvent.change(edit, { target: { value: 'echo alpha!' } });
    expect(focused).not.toHaveBeenCalled();
    const press = [...document.querySelectorAll<HTMLButtonElement>('.confirm-card button')].find(
      (b) => b.textContent === button,
    );
    fireEvent.click(press!);
    await waitFor(() => expect(focused).toHaveBeenCalled());
    expect(sent()).toEqual(wanted);
    offView();
  });
});
