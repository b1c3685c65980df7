import { act, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest';
import { loadMessages } from '../../i18n/translate';
import { useStore } from '../../app/main_store';
import { panesOf } from '../../store/tab_types';
import { installFakeBackend, type FakeBackend } from '../../testing/fake_backend';
import { fixturePane, fixtureTab } from '../../testing/tab_fixtures';
import { startCoordBridge } from '../coord/coord_bridge';
import { ChiefBar } from './chief_bar';
import { ChiefBoard } from './chief_board';
import { ChiefSetup } from './chief_setup';
import { chiefStore, reloadChiefStore } from './chief_store';

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const config = { on: true, place: 'local', serverId: '', tmux: true, trust: false };

let fake: FakeBackend;
const initial = useStore.getState();
beforeAll(() => loadMessages('en'));
beforeEach(() => {
  localStorage.clear();
  reloadChiefStore();
  fake = installFakeBackend({
    commands: { coord_set_chief: () => null, coord_set_chief_trust: () => null, chief_set: () => null },
  });
  useStore.setState({
    locale: 'en',
    settings: { coordEnabled: true } as never,
    updateSettings: vi.fn(),
  } as never);
});
afterEach(() => {
  fake.uninstall();
  useStore.setState(initial, true);
});

const withChief = (sessionId?: string) =>
  useStore.setState({
    tabs: [
      fixtureTab('chief', [fixturePane('pc', { sessionId })], { chief: true }),
      fixtureTab('a', [fixturePane('pa', { sessionId: 'sa' })], { title: 'api' }),
    ],
  });

describe('the command seat', () => {
  test('Enter sends, arrows walk the history, Escape clears; a chief without session says it is not running', () => {
    chiefStore.setState({ config, history: ['first', 'second'] });
    withChief('sc');
    const { container } = render(<ChiefBar />);
    const box = container.querySelector('.chief-input') as HTMLInputElement;
    fireEvent.keyDown(box, { key: 'ArrowUp' });
    expect(box.value).toBe('second');
    fireEvent.keyDown(box, { key: 'ArrowUp' });
    expect(box.value).toBe('first');
    fireEvent.keyDown(box, { key: 'ArrowDown' });
    expect(box.value).toBe('second');
    fireEvent.keyDown(box, { key: 'ArrowDown' });
    expect(box.value).toBe('');
    fireEvent.change(box, { target: { value: 'fix the login' } });
    fireEvent.keyDown(box, { key: 'Enter' });
    expect(box.value).toBe('');
    expect(chiefStore.getState().history).toEqual(['first', 'second', 'fix the login']);
    expect(panesOf(useStore.getState().tabs[0].layout)[0].coordBrief).toBe('fix the login');

    fireEvent.change(box, { target: { value: 'half typed' } });
    fireEvent.keyDown(box, { key: 'Escape' });
    expect(box.value).toBe('');

    act(() => withChief(undefined));
    fireEvent.change(box, { target: { value: 'anyone?' } });
    fireEvent.keyDown(box, { key: 'Enter' });
    expect(container.querySelector('.chief-error')?.textContent).toBe('The chief is not running.');
    expect(box.value).toBe('anyone?');
  });

  test('the line shows the waiting question, else the handed-out count, else the idle line', () => {
    chiefStore.setState({ config });
    withChief('sc');
    const { container } = render(<ChiefBar />);
    const line = () => container.querySelector('.chief-line')?.textContent;
    expect(line()).toBe('Waiting for your request — type below or pick ⚡');
    act(() => chiefStore.setState({ assigned: { sa: { at: Date.now(), text: 'x' } } }));
    expect(line()).toBe('1 tab working for the chief');
    // Finished work still shows on its card, but the bar counts only tabs still at it.
    act(() => chiefStore.setState({ assigned: { sa: { at: 1, text: 'x', started: true, doneAt: 2 } } }));
    expect(line()).toBe('Waiting for your request — type below or pick ⚡');
    act(() =>
      useStore.getState().setPane('chief', 'pc', { agentState: 'waiting', agentLastLine: 'Proceed? (y/n)' }),
    );
    expect(line()).toBe('Proceed? (y/n)');
  });

  test("a request held until the chief's agent is recognised says so, and goes once it is typed", () => {
    chiefStore.setState({ config });
    withChief('sc');
    const { container } = render(<ChiefBar />);
    const box = container.querySelector('.chief-input') as HTMLInputElement;
    fireEvent.change(box, { target: { value: 'fix the login' } });
    fireEvent.keyDown(box, { key: 'Enter' });
    const line = () => container.querySelector('.chief-line')?.textContent;
    expect(line()).toBe("Your request is held until the chief's agent is recognised — it is typed then");
    act(() => useStore.getState().setPane('chief', 'pc', { coordBrief: undefined }));
    expect(line()).toBe('Waiting for your request — type below or pick ⚡');
  });
});

describe('the board', () => {
  test('counts the open tabs in the singular for one', () => {
    chiefStore.setState({ config, boardOpen: true });
    withChief('sc');
    const { container } = render(<ChiefBoard />);
    const stat = () => container.querySelector('.chief-stat')?.textContent;
    expect(stat()).toBe('1 tab');
    act(() =>
      useStore.setState((s) => ({
        tabs: [...s.tabs, fixtureTab('b', [fixturePane('pb')], { title: 'web' })],
      })),
    );
    expect(stat()).toBe('2 tabs');
  });

  test('widening the conversation hides the other columns and their edges; the widths come back unchanged', () => {
    chiefStore.setState({ config, boardOpen: true, cols: [40, 30] });
    withChief('sc');
    const { container } = render(<ChiefBoard />);
    const count = (css: string) => container.querySelectorAll(css).length;
    expect(count('.chief-col-edge')).toBe(2);
    fireEvent.click(container.querySelector('.chief-talk .chief-col-head button') as HTMLElement);
    expect(count('.chief-col-edge') + count('.chief-work') + count('.chief-map')).toBe(0);
    fireEvent.click(container.querySelector('.chief-talk .chief-col-head button') as HTMLElement);
    expect(count('.chief-col-edge')).toBe(2);
    expect(chiefStore.getState().cols).toEqual([40, 30]);
    expect((container.querySelector('.chief-col-wrap') as HTMLElement).style.flexBasis).toBe('40%');
  });

  test('the map names a tab to the chief: quoted, spaced, and the bar shown again', () => {
    chiefStore.setState({ config, boardOpen: true, draft: 'ask', hidden: true });
    withChief('sc');
    const { container } = render(<ChiefBoard />);
    // Hidden: the board is there (its terminal keeps its session) but not shown.
    expect((container.querySelector('.chief-board') as HTMLElement).style.display).toBe('none');
    act(() => chiefStore.setState({ hidden: false }));
    fireEvent.click(container.querySelector('.chief-mention') as HTMLElement);
    expect(chiefStore.getState()).toMatchObject({ draft: 'ask "api" ', hidden: false });
  });
});

describe('the setup dialog', () => {
  test('with no SSH server it opens on this PC, the server place disabled, and starts the chief', async () => {
    fake.on('chief_prepare', () => ({ folder: '/home/me/.corvella/chief', resume: false }));
    chiefStore.setState({ setupOpen: true });
    const { container } = render(<ChiefSetup />);
    const server = container.querySelector('[data-place="server"]') as HTMLButtonElement;
    const local = container.querySelector('[data-place="local"]') as HTMLButtonElement;
    expect(server.disabled).toBe(true);
    expect(local.className).toContain('on');
    expect(local.textContent).toContain('Recommended');
    await act(async () => {
      fireEvent.click(container.querySelector('.chief-setup-go') as HTMLElement);
      await settle();
    });
    expect(fake.callsOf('chief_set')).toEqual([
      { config: { on: true, place: 'local', serverId: '', tmux: true, trust: true } },
    ]);
    expect(useStore.getState().tabs.filter((t) => t.chief)).toHaveLength(1);
    expect(chiefStore.getState()).toMatchObject({ setupOpen: false, boardOpen: true });
    expect(container.querySelector('.chief-setup')).toBeNull();
  });

  test('a start that fails stays open with its error', async () => {
    fake.on('chief_prepare', () => {
      throw 'read-only file system';
    });
    chiefStore.setState({ setupOpen: true });
    const { container } = render(<ChiefSetup />);
    await act(async () => {
      fireEvent.click(container.querySelector('.chief-setup-go') as HTMLElement);
      await settle();
    });
    expect(container.querySelector('.chief-error')?.textContent).toBe(
      "Could not make the chief's folder: read-only file system",
    );
    expect(chiefStore.getState().setupOpen).toBe(true);
  });
});

describe('the bridge for the chief', () => {
  test('marks what the chief handed out, lists projects and lists the app tools', async () => {
    useStore.setState({ workspaces: [{ id: 'w', name: 'web', tabs: [{}, {}], note: 'n' }] as never });
    fake.on('coord_window_reply', () => null);
    const stop = startCoordBridge({ store: useStore });
    await settle();
    fake.push('chief-assigned', { sessionId: 'sa', text: 'fix it' });
    fake.push('chief-assigned', { text: 'no session' });
    fake.push('coord-projects', { reqId: 'cw1' });
    fake.push('coord-app', { reqId: 'cw2', phase: 'list' });
    fake.push('coord-open-project', { reqId: 'cw3', name: 'mobile' });
    await settle();
    await settle();
    expect(Object.keys(chiefStore.getState().assigned)).toEqual(['sa']);
    expect(chiefStore.getState().assigned.sa.text).toBe('fix it');
    // The app tools load with the assistant's runner, so their answer may come last.
    await vi.waitFor(() => expect(fake.callsOf('coord_window_reply')).toHaveLength(3), { timeout: 60_000 });
    const byReq = (a: { reqId: string }, b: { reqId: string }) => a.reqId.localeCompare(b.reqId);
    expect([...fake.callsOf('coord_window_reply')].sort(byReq)).toEqual([
      { reqId: 'cw1', reply: { ok: true, projects: [{ name: 'web', tabs: 2, note: 'n' }] } },
      {
        reqId: 'cw2',
        reply: { ok: true, text: expect.stringContaining('focus_tab — Show a tab to the person.') },
      },
      {
        reqId: 'cw3',
        reply: { ok: false, error: "no saved project called 'mobile' — see corvella projects" },
      },
    ]);
    stop();
  });
});
