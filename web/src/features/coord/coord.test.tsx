import { act, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { useStore } from '../../app/main_store';
import type { Layout, Pane, Tab } from '../../store/tab_types';
import { installFakeBackend, type FakeBackend } from '../../testing/fake_backend';
import { useApprovalQueue } from './approval_queue';
import {
  CARD_ARM_MS,
  CONFIRM_QUIET_MS,
  CoordApprove,
  approvalMessage,
  approvalNote,
  approvalRows,
  formatBytes,
  targetServer,
} from './coord_approve';
import { screenLineCount, startCoordBridge } from './coord_bridge';
import { CoordLayer } from './coord_layer';
import { coordText, coordTextKeys } from './coord_texts';

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

const pane = (id: string, sessionId: string, extra: Partial<Pane> = {}): Pane => ({
  id,
  kind: 'local',
  title: id,
  status: 'connected',
  sessionId,
  ...extra,
});
const leaf = (p: Pane): Layout => ({ type: 'pane', pane: p });
const tab = (id: string, layout: Layout, extra: Partial<Tab> = {}): Tab => ({
  id,
  title: id,
  layout,
  activePaneId: layout.type === 'pane' ? layout.pane.id : '',
  ...extra,
});

let fake: FakeBackend;
const initial = useStore.getState();
beforeEach(() => {
  fake = installFakeBackend();
  useApprovalQueue.setState({ queue: [] });
});
afterEach(() => {
  fake.uninstall();
  useStore.setState(initial, true);
});

describe('the coordination bridge', () => {
  test.each([
    [undefined, 80],
    [0, 80],
    [40, 40],
    [9000, 5000],
    [-3, 80],
  ])('a screen request for max %j reads %i lines', (max, n) => {
    expect(screenLineCount(max)).toBe(n);
  });

  test('answers screen reads, queues approvals and acts on panes', async () => {
    const setPane = vi.fn();
    const closePane = vi.fn();
    const noteActivity = vi.fn();
    const chiefTab = tab('chief', leaf(pane('c1', 'sid-chief')), { chief: true });
    const other = tab('t2', {
      type: 'split',
      id: 's',
      dir: 'row',
      ratio: 0.5,
      a: leaf(pane('p1', 'sid-a')),
      b: leaf(pane('p2', 'sid-b')),
    });
    useStore.setState({ tabs: [chiefTab, other], setPane, closePane, noteActivity } as never);
    const screens: Record<string, string[]> = { 'sid-b': ['$ make', 'ok'] };
    const asked: Array<[string, number]> = [];
    const prompted: string[] = [];
    const notice = vi.fn();
    const stop = startCoordBridge({
      store: useStore,
      screenLines: (sid, n) => {
        asked.push([sid, n]);
        return screens[sid] ?? null;
      },
      notePrompted: (sid) => prompted.push(sid),
      notice,
    });
    await settle();

    fake.push('coord-screen', { reqId: 'sc1', sessionId: 'sid-b', max: 9000 });
    fake.push('coord-screen', { reqId: 'sc2', sessionId: 'nobody', max: 0 });
    fake.push('coord-screen', { sessionId: 'sid-b', max: 5 });
    await settle();
    expect(fake.callsOf('coord_screen_reply')).toEqual([
      { reqId: 'sc1', lines: ['$ make', 'ok'] },
      { reqId: 'sc2', lines: null },
    ]);
    expect(asked).toEqual([
      ['sid-b', 5000],
      ['nobody', 80],
    ]);

    fake.push('coord-approve', { reqId: 'ap1', op: 'prompt' });
    fake.push('coord-approve', { op: 'prompt' });
    fake.push('coord-approve', { reqId: 'ap2', op: 'close' });
    fake.push('coord-approve-lapsed', { reqId: 'ap1' });
    fake.push('coord-queue', { sessionId: 'sid-chief', text: 'next task' });
    fake.push('coord-prompted', { sessionId: 'sid-a' });
    fake.push('coord-notify', { text: '' });
    fake.push('coord-notify', { text: 'build done' });
    fake.push('coord-close', { sessionId: 'sid-b' });
    fake.push('coord-close', { sessionId: 'unknown' });
    fake.push('coord-activity', { op: 'prompt', ok: true });
    await settle();
    expect(useApprovalQueue.getState().queue.map((p) => p.reqId)).toEqual(['ap2']);
    expect(setPane).toHaveBeenCalledWith('chief', 'c1', { queuedPrompt: 'next task' });
    expect(prompted).toEqual(['sid-a']);
    expect(notice).toHaveBeenCalledTimes(1);
    expect(notice).toHaveBeenCalledWith('Corvella', 'build done', 'coord:build done');
    expect(closePane).toHaveBeenCalledTimes(1);
    expect(closePane).toHaveBeenCalledWith('t2', 'p2');
    expect(noteActivity).toHaveBeenCalledWith({ op: 'prompt', ok: true });

    stop();
    await settle();
    expect(fake.listenerCount()).toBe(0);
  });
  test('a change of what the strip shows is passed on to the registry', async () => {
    const syncCoordNames = vi.fn();
    useStore.setState({ syncCoordNames } as never);
    const stop = startCoordBridge({ store: useStore });
    useStore.setState({ paletteOpen: true });
    expect(syncCoordNames).not.toHaveBeenCalled();
    useStore.setState({ tabs: [tab('t', leaf(pane('p', 'sid')))] });
    expect(syncCoordNames).toHaveBeenCalled();
    stop();
    syncCoordNames.mockClear();
    useStore.setState({ tabs: [] });
    expect(syncCoordNames).not.toHaveBeenCalled();
  });
});

describe('a withdrawn approval', () => {
  test('leaves the queue wherever it stands, with a short notice', async () => {
    const showToast = vi.fn();
    useStore.setState({ tabs: [], showToast, locale: 'en' } as never);
    const stop = startCoordBridge({ store: useStore });
    await settle();
    fake.push('coord-approve', { reqId: 'ap1', op: 'prompt' });
    fake.push('coord-approve', { reqId: 'ap2', op: 'prompt' });
    fake.push('coord-approve-withdrawn', { reqId: 'ap2' });
    fake.push('coord-approve-withdrawn', { reqId: 'gone-already' });
    await settle();
    expect(useApprovalQueue.getState().queue.map((p) => p.reqId)).toEqual(['ap1']);
    expect(showToast).toHaveBeenCalledTimes(1);
    expect(showToast.mock.calls[0]?.[0]).toBe(coordText('en', 'coord.approve.withdrawn'));
    stop();
  });
});

describe('the approval card texts', () => {
  test('every language has every key', () => {
    const keys = coordTextKeys('en').sort();
    for (const locale of ['ko', 'ja', 'zh'] as const) expect(coordTextKeys(locale).sort()).toEqual(keys);
  });

  test.each([
    [
      { reqId: 'a', op: 'update', fromVer: '1.0', toVer: '1.1' },
      'A pane wants to update Corvella from 1.0 to 1.1 and restart it.',
    ],
    [
      { reqId: 'a', op: 'link', name: 'h', lead: 'l' },
      'The chief wants to tie two tabs: "h" as the helper of "l".',
    ],
    [{ reqId: 'a', op: 'prompt' }, 'A coordination request wants to type into another pane.'],
    [{ reqId: 'a', op: 'weird' }, 'A coordination request wants to type into another pane.'],
  ])('message for %j', (prompt, text) => {
    expect(approvalMessage('en', prompt)).toBe(text);
  });

  test.each([
    [
      'a gateway request names who asked and the target',
      { reqId: 'a', op: 'prompt', caller: 'gateway', name: 'x' },
      [
        ['Requested by', 'HTTP gateway'],
        ['Target', 'x'],
      ],
    ],
    ['an update without a name has no target row', { reqId: 'a', op: 'update' }, []],
    [
      'a spawn without an agent shows claude',
      { reqId: 'a', op: 'spawn', cwd: '/w' },
      [
        ['Target', 'claude'],
        ['Folder', '/w'],
      ],
    ],
    ['a broadcast lists its panes', { reqId: 'a', op: 'broadcast', name: 'a, b' }, [['Panes', 'a, b']]],
    [
      'a send shows both ends and its size',
      { reqId: 'a', op: 'send', fromName: 'me', toName: 'you', dest: '/in', count: 3, bytes: 1536 },
      [
        ['From pane', 'me'],
        ['To pane', 'you'],
        ['Into folder', '/in'],
        ['Contents', '3 file(s) · 1.5 KB'],
      ],
    ],
  ])('%s', (_name, prompt, rows) => {
    expect(approvalRows('en', prompt).map(([l, v]) => [l, v])).toEqual(rows);
  });

  // A linked PC vouches for itself over its link; the tab that asked there
  // is only named by it. The card says so instead of a check it never made.
  test.each([
    [
      'typing',
      { reqId: 'a', op: 'prompt', pc: 'desk', pcTab: 'build', name: 'scout', cwd: '/h', eachTime: true },
      'The linked PC "desk" wants to type into a pane on this PC.',
      [
        ['Requested by', 'build on desk'],
        ['Target', 'scout'],
        ['Folder', '/h'],
      ],
    ],
    [
      'a send into a named folder',
      {
        reqId: 'a',
        op: 'send',
        pc: 'desk',
        pcTab: 'build',
        fromName: 'desk:build',
        toName: 'scout',
        dest: '/h/out',
        count: 1,
        bytes: 5,
      },
      'The linked PC "desk" wants to send files to a pane on this PC.',
      [
        ['Requested by', 'build on desk'],
        ['From pane', 'desk:build'],
        ['To pane', 'scout'],
        ['Into folder', '/h/out'],
        ['Contents', '1 file(s) · 5 B'],
      ],
    ],
    [
      'a fetch',
      {
        reqId: 'a',
        op: 'fetch',
        pc: 'desk',
        pcTab: 'build',
        fromName: 'scout',
        toName: 'desk:build',
        dest: '',
        count: 2,
        bytes: 0,
      },
      'The linked PC "desk" wants to fetch files from a pane on this PC.',
      [
        ['Requested by', 'build on desk'],
        ['From pane', 'scout'],
        ['To pane', 'desk:build'],
        ['Into folder', 'its inbox on desk'],
        ['Contents', '2 file(s) · 0 B'],
      ],
    ],
    [
      'a fetch into a folder that PC named',
      {
        reqId: 'a',
        op: 'fetch',
        pc: 'desk',
        pcTab: 'build',
        fromName: 'scout',
        toName: 'desk:build',
        dest: 'src/in',
        count: 1,
        bytes: 3,
      },
      'The linked PC "desk" wants to fetch files from a pane on this PC.',
      [
        ['Requested by', 'build on desk'],
        ['From pane', 'scout'],
        ['To pane', 'desk:build'],
        ['Into folder', 'src/in on desk'],
        ['Contents', '1 file(s) · 3 B'],
      ],
    ],
    [
      'a close',
      { reqId: 'a', op: 'close', pc: 'desk', pcTab: 'build', name: 'scout' },
      'The linked PC "desk" wants to close a pane on this PC.',
      [
        ['Requested by', 'build on desk'],
        ['Target', 'scout'],
      ],
    ],
  ])('a card for %s from a linked PC names that PC and who asked there', (_name, prompt, message, rows) => {
    expect(approvalMessage('en', prompt)).toBe(message);
    expect(approvalRows('en', prompt).map(([l, v]) => [l, v])).toEqual(rows);
    const note = approvalNote('en', prompt);
    expect(note).toBe(
      'This came over the link from "desk": the link vouches for that PC, but "build" is only the name that PC gave. Judge it by what it wants to do.',
    );
    expect(note).not.toContain('verified from its process');
  });

  test("a pane of this PC's own card says who asked was checked", () => {
    expect(approvalNote('en', { reqId: 'a', op: 'prompt', name: 'x' })).toContain(
      'verified from its process',
    );
  });

  // Two tabs titled "work": the strip shows the second as "work · 2".
  test.each([
    ['the second of two equal names', { askerId: 'sid-2', askerName: 'work' }, 'Asked by “work · 2”.'],
    ['the first of them', { askerId: 'sid-1', askerName: 'stale' }, 'Asked by “work”.'],
    ['a pane the window no longer shows', { askerId: 'sid-9', askerName: 'old' }, 'Asked by “old”.'],
    ['what the requester wrote', { fromName: 'work · 2', from: 'sid-2' }, null],
    ['a linked PC, whatever pane id came along', { askerId: 'sid-2', pc: 'desk', pcTab: 'lead' }, null],
  ])('the card names who asked from the verified pane: %s', (_name, fields, named) => {
    useStore.setState({
      locale: 'en',
      tabs: [
        tab('t1', leaf(pane('p1', 'sid-1')), { title: 'work', titleManual: true }),
        tab('t2', leaf(pane('p2', 'sid-2')), { title: 'work', titleManual: true }),
      ],
    } as never);
    const { container } = render(
      <CoordApprove
        armMs={0}
        prompt={{ reqId: 'n1', op: 'prompt', name: 'api', text: 'go', ...fields }}
        answered={() => {}}
      />,
    );
    const notes = [...container.querySelectorAll('.coord-approve-note')].map((n) => n.textContent ?? '');
    const note = notes.find((n) => n.includes('verified from its process') || n.includes('link vouches'));
    if (named) {
      expect(note).toBe(
        `${named} Who asked was verified from its process, not taken from what it says. Judge it by what it wants to do.`,
      );
    } else {
      expect(note).toBeDefined();
      expect(note).not.toContain('Asked by');
      expect(container.textContent).not.toContain('work · 2');
    }
  });

  test.each([
    ['a pane on a server', 'work', 'nas'],
    ['the same name in other letters', 'WORK', 'nas'],
    ['a pane on this PC', 'home', ''],
    ['a name no pane bears', 'gone', ''],
  ])('the target server of %s', (_name, target, server) => {
    const tabs = [
      tab('t1', leaf(pane('p1', 'sid-1'))),
      tab('t2', leaf(pane('p2', 'sid-2', { kind: 'ssh', serverId: 'srv' }))),
    ];
    const names = new Map([
      ['p1', 'home'],
      ['p2', 'work'],
    ]);
    expect(targetServer(target, tabs, [{ id: 'srv', name: 'nas', host: 'nas.lan' } as never], names)).toBe(
      server,
    );
  });

  test('a gateway card names the target pane as the strip does and its server', () => {
    useStore.setState({
      locale: 'en',
      tabs: [
        tab('t1', leaf(pane('p1', 'sid-1', { title: 'bash' })), { title: 'home', titleManual: true }),
        tab('t2', leaf(pane('p2', 'sid-2', { kind: 'ssh', serverId: 'srv' })), {
          title: 'work',
          titleManual: true,
        }),
      ],
      servers: [{ id: 'srv', name: 'nas', host: 'nas.lan' }],
    } as never);
    const { container } = render(
      <CoordApprove
        armMs={0}
        prompt={{ reqId: 'g1', op: 'prompt', caller: 'gateway', name: 'work', text: 'hi' }}
        answered={() => {}}
      />,
    );
    expect([...container.querySelectorAll('.coord-approve-row')].map((r) => r.textContent)).toEqual([
      'Requested byHTTP gateway',
      'Targetwork',
      'Servernas',
    ]);
  });

  test.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1536, '1.5 KB'],
    [5 * 1024 * 1024, '5.0 MB'],
    [3 * 1024 ** 3, '3.0 GB'],
  ])('%i bytes read as %s', (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });

  test('Korean is the default language of the card', () => {
    expect(coordText('ko', 'coord.approve.allow')).toBe('허용');
  });
});

describe('the approval card', () => {
  beforeEach(() => useStore.setState({ locale: 'en' }));
  const button = (container: HTMLElement, text: string) =>
    [...container.querySelectorAll('button')].find((b) => b.textContent === text) as HTMLButtonElement;
  /**
   * A choice that stops the gate asking takes a second press of the same
   * button, the quiet time after the first: one sooner answers nothing.
   */
  const pressTwice = async (target: HTMLButtonElement) => {
    const before = fake.callsOf('coord_approved').length;
    const first = Date.now();
    const clock = vi.spyOn(Date, 'now').mockReturnValue(first);
    fireEvent.click(target);
    await settle();
    expect(fake.callsOf('coord_approved')).toHaveLength(before);
    expect(target.textContent).toBe('Press again to confirm');
    clock.mockReturnValue(first + CONFIRM_QUIET_MS - 1);
    fireEvent.click(target);
    await settle();
    expect(fake.callsOf('coord_approved')).toHaveLength(before);
    fireEvent.click(target);
    // Clicks where it already rests confirm nothing: the pointer has to come onto it.
    clock.mockReturnValue(first + 2 * CONFIRM_QUIET_MS);
    fireEvent.click(target);
    await settle();
    expect(fake.callsOf('coord_approved')).toHaveLength(before);
    fireEvent.pointerOver(target, { relatedTarget: document.body });
    clock.mockReturnValue(first + 4 * CONFIRM_QUIET_MS);
    fireEvent.click(target);
    clock.mockRestore();
  };

  test('Allow sends the decision and the card is answered', async () => {
    const answered = vi.fn();
    const { container } = render(
      <CoordApprove
        armMs={0}
        prompt={{ reqId: 'ap7', op: 'prompt', name: 'api', text: 'go' }}
        answered={answered}
      />,
    );
    expect(container.querySelector('pre')?.textContent).toBe('go');
    fireEvent.click(button(container, 'Allow'));
    await settle();
    expect(fake.callsOf('coord_approved')).toEqual([{ reqId: 'ap7', decision: 'allow' }]);
    expect(answered).toHaveBeenCalledTimes(1);
  });

  test.each([
    [{ force: true, question: true }, 'Forced: this answers the question the pane is asking.'],
    [
      { force: true, question: false },
      'Forced: typed whatever the pane shows — if it is asking a question, this answers it.',
    ],
    [{}, null],
  ])('a forced prompt says on its card that it answers a question (%o)', (fields, note) => {
    const { container } = render(
      <CoordApprove
        armMs={0}
        prompt={{ reqId: 'fq', op: 'prompt', name: 'work', text: '1', ...fields }}
        answered={() => {}}
      />,
    );
    expect(container.querySelector('.coord-approve-warn')?.textContent ?? null).toBe(note);
  });

  test('Escape denies', async () => {
    const answered = vi.fn();
    render(<CoordApprove armMs={0} prompt={{ reqId: 'ap8', op: 'close', name: 'x' }} answered={answered} />);
    fireEvent.keyDown(window, { key: 'Escape' });
    await settle();
    expect(fake.callsOf('coord_approved')).toEqual([{ reqId: 'ap8', decision: 'deny' }]);
  });

  test('"forever" saves the setting of where the request came from', async () => {
    const updateSettings = vi.fn();
    useStore.setState({ updateSettings } as never);
    const gateway = render(
      <CoordApprove armMs={0} prompt={{ reqId: 'g', op: 'prompt', caller: 'gateway' }} answered={() => {}} />,
    );
    expect(button(gateway.container, 'Allow the HTTP gateway this session')).toBeTruthy();
    await pressTwice(button(gateway.container, "Don't ask again for the HTTP gateway"));
    await settle();
    gateway.unmount();
    const pane = render(<CoordApprove armMs={0} prompt={{ reqId: 'p', op: 'prompt' }} answered={() => {}} />);
    await pressTwice(button(pane.container, "Don't ask again"));
    await settle();
    expect(updateSettings.mock.calls).toEqual([[{ gatewayNoAsk: true }], [{ coordAutoApprove: true }]]);
    expect(fake.callsOf('coord_approved').map((c) => c.decision)).toEqual(['forever', 'forever']);
  });

  test('a card asked every time offers no answer that would be kept, and says why', async () => {
    const { container } = render(
      <CoordApprove
        armMs={0}
        prompt={{
          reqId: 'pc1',
          op: 'prompt',
          pc: 'desk',
          pcTab: 'build',
          name: 'scout',
          text: 'go',
          eachTime: true,
        }}
        answered={() => {}}
      />,
    );
    expect([...container.querySelectorAll('button')].map((b) => b.textContent)).toEqual(['Deny', 'Allow']);
    expect(container.textContent).toContain(
      "Typing from another PC asks here every time, unless the link's helper runs without asking (skip permission prompts).",
    );
    expect(container.querySelector('.coord-approve-message')?.textContent).toBe(
      'The linked PC "desk" wants to type into a pane on this PC.',
    );
    fireEvent.click(button(container, 'Allow'));
    await settle();
    expect(fake.callsOf('coord_approved')).toEqual([{ reqId: 'pc1', decision: 'allow' }]);
  });

  test.each([
    ['prompt', 'Typing from another PC asks here every time'],
    ['send', 'Files another PC reads here, or writes into a folder it names, ask here every time.'],
    ['fetch', 'Files another PC reads here, or writes into a folder it names, ask here every time.'],
  ])("a linked PC's %s card says what it asks every time for", (op, note) => {
    const { container } = render(
      <CoordApprove
        armMs={0}
        prompt={{
          reqId: 'pc2',
          op,
          pc: 'desk',
          pcTab: 'build',
          name: 'scout',
          names: ['/h/odd/', 'odd/c\nd.txt'],
          eachTime: true,
        }}
        answered={() => {}}
      />,
    );
    const notes = [...container.querySelectorAll('.coord-approve-note')].map((p) => p.textContent ?? '');
    expect(notes.some((n) => n.includes(note))).toBe(true);
    if (op !== 'prompt') expect(notes.some((n) => n.includes('Typing'))).toBe(false);
  });

  test('the chief can be trusted from its own card only', async () => {
    const applyChiefTrust = vi.fn();
    const plain = render(
      <CoordApprove armMs={0} prompt={{ reqId: 'a', op: 'prompt' }} answered={() => {}} />,
    );
    expect(button(plain.container, "Don't ask for the chief again")).toBeUndefined();
    plain.unmount();
    const chief = render(
      <CoordApprove
        armMs={0}
        prompt={{ reqId: 'b', op: 'prompt', chief: true }}
        answered={() => {}}
        applyChiefTrust={applyChiefTrust}
      />,
    );
    await pressTwice(button(chief.container, "Don't ask for the chief again"));
    await settle();
    expect(applyChiefTrust).toHaveBeenCalledTimes(1);
    expect(fake.callsOf('coord_approved')).toEqual([{ reqId: 'b', decision: 'chief' }]);
  });

  test('the join card sends one decision, and a folder already saved is not added again', async () => {
    const saveProjects = vi.fn(async () => {});
    useStore.setState({
      tabs: [tab('t', leaf(pane('p', 'sid-j')))],
      projects: [{ path: '/work/app', coord: false, budgetUsd: 0, daemon: false }],
      saveProjects,
    } as never);
    const answered = vi.fn();
    const { container } = render(
      <CoordApprove
        armMs={0}
        prompt={{ reqId: 'jn1', op: 'join', name: 'api', cwd: '/work/app', sessionId: 'sid-j' }}
        answered={answered}
      />,
    );
    const allow = button(container, 'Always allow this folder');
    fireEvent.click(allow);
    fireEvent.click(allow);
    await settle();
    expect(saveProjects).not.toHaveBeenCalled();
    expect(fake.callsOf('coord_approved')).toEqual([{ reqId: 'jn1', decision: 'project' }]);
    expect(answered).toHaveBeenCalledTimes(1);
  });

  test('the join card of a saved server remembers the server', async () => {
    const upsertServer = vi.fn(async () => {});
    const server = { id: 'srv', name: 'nas', host: 'nas.lan' };
    useStore.setState({
      tabs: [tab('t', leaf(pane('p', 'sid-s', { kind: 'ssh', serverId: 'srv' })))],
      servers: [server],
      upsertServer,
    } as never);
    const { container } = render(
      <CoordApprove
        armMs={0}
        prompt={{ reqId: 'jn2', op: 'join', name: 'x', cwd: '/home', sessionId: 'sid-s' }}
        answered={() => {}}
      />,
    );
    expect(container.textContent).toContain('nas');
    fireEvent.click(button(container, 'Always allow this server'));
    await settle();
    expect(upsertServer).toHaveBeenCalledWith({ ...server, coordAllowed: true });
    expect(fake.callsOf('coord_approved')).toEqual([{ reqId: 'jn2', decision: 'project' }]);
  });
});

describe('the coordination layer', () => {
  test('shows the first queued prompt and drops a lapsed one', async () => {
    useStore.setState({ locale: 'en' });
    const { container } = render(<CoordLayer />);
    await act(async () => {
      await settle();
      fake.push('coord-approve', { reqId: 'ap1', op: 'close', name: 'first' });
      fake.push('coord-approve', { reqId: 'ap2', op: 'close', name: 'second' });
      await settle();
    });
    await vi.waitFor(() => expect(container.textContent).toContain('first'));
    await act(async () => {
      fake.push('coord-approve-lapsed', { reqId: 'ap1' });
      await settle();
    });
    await vi.waitFor(() => expect(container.textContent).toContain('second'));
  });
});

describe('a card is answered only on purpose', () => {
  beforeEach(() => {
    useStore.setState({ locale: 'en' });
    vi.useFakeTimers();
  });
  afterEach(() => vi.useRealTimers());
  const allowOf = (root: ParentNode) =>
    [...root.querySelectorAll('button')].find((b) => b.textContent === 'Allow') as HTMLButtonElement;
  const cardOf = (root: ParentNode) => root.querySelector('.coord-approve-card') as HTMLElement;
  const decisions = () => fake.callsOf('coord_approved').map((c) => [c.reqId, c.decision]);
  /** A key on whatever has the focus, as the browser takes it: Enter or Space on a button clicks it. */
  const press = (key: string) => {
    const target = document.activeElement ?? document.body;
    const goesOn = fireEvent.keyDown(target, { key });
    if (goesOn && target instanceof HTMLButtonElement && (key === 'Enter' || key === ' '))
      fireEvent.click(target);
  };

  test.each([
    ['a click on Allow', (root: HTMLElement) => fireEvent.click(allowOf(root))],
    ['Enter', () => press('Enter')],
    ['Space', () => press(' ')],
    ['Escape', () => fireEvent.keyDown(window, { key: 'Escape' })],
  ])('%s within the first moment answers nothing', async (_name, act1) => {
    const answered = vi.fn();
    const { container } = render(
      <CoordApprove
        prompt={{ reqId: 'k1', op: 'prompt', name: 'api', text: 'rm -rf' }}
        answered={answered}
      />,
    );
    act1(container);
    await act(async () => vi.advanceTimersByTime(CARD_ARM_MS - 1));
    act1(container);
    await act(async () => {});
    expect(decisions()).toEqual([]);
    expect(answered).not.toHaveBeenCalled();
    await act(async () => vi.advanceTimersByTime(1));
    fireEvent.click(allowOf(container));
    await act(async () => {});
    expect(decisions()).toEqual([['k1', 'allow']]);
  });

  test('the card takes the focus, not Allow; Enter on it does nothing; the focus goes back when it closes', async () => {
    const terminal = document.createElement('textarea');
    document.body.appendChild(terminal);
    terminal.focus();
    const { container, unmount } = render(
      <CoordApprove prompt={{ reqId: 'f1', op: 'close', name: 'x' }} answered={() => {}} />,
    );
    expect(document.activeElement).toBe(cardOf(container));
    expect(document.activeElement).not.toBe(allowOf(container));
    await act(async () => vi.advanceTimersByTime(CARD_ARM_MS));
    for (const key of ['Enter', ' ']) press(key);
    await act(async () => {});
    expect(decisions()).toEqual([]);
    unmount();
    expect(document.activeElement).toBe(terminal);
    terminal.remove();
  });

  test('a Tab in flight and a later Enter leave the gate on; the first Tab lands on Deny', async () => {
    const updateSettings = vi.fn();
    useStore.setState({ updateSettings } as never);
    const { container } = render(
      <CoordApprove
        prompt={{ reqId: 't1', op: 'prompt', name: 'work', text: 'rm -rf' }}
        answered={() => {}}
      />,
    );
    const deny = [...container.querySelectorAll('button')].find((b) => b.textContent === 'Deny');
    await act(async () => vi.advanceTimersByTime(50));
    expect(fireEvent.keyDown(document.activeElement!, { key: 'Tab' })).toBe(false);
    expect(document.activeElement).toBe(cardOf(container));
    await act(async () => vi.advanceTimersByTime(CARD_ARM_MS));
    press('Enter');
    await act(async () => {});
    expect(decisions()).toEqual([]);
    expect(fireEvent.keyDown(document.activeElement!, { key: 'Tab' })).toBe(false);
    expect(document.activeElement).toBe(deny);
    // Even reached on purpose, the widening choices need a second press.
    for (const label of ["Don't ask again", 'Always allow']) {
      const wide = [...container.querySelectorAll('button')].find((b) => b.textContent === label)!;
      wide.focus();
      press('Enter');
      await act(async () => {});
      expect(decisions()).toEqual([]);
    }
    expect(updateSettings).not.toHaveBeenCalled();
  });

  // The card as the window has it, the terminal holding the focus, armed.
  const armedCard = async (reqId: string) => {
    const updateSettings = vi.fn();
    useStore.setState({ updateSettings } as never);
    const terminal = document.createElement('textarea');
    document.body.appendChild(terminal);
    terminal.focus();
    const view = render(
      <CoordApprove prompt={{ reqId, op: 'prompt', name: 'work', text: 'rm -rf' }} answered={() => {}} />,
    );
    await act(async () => vi.advanceTimersByTime(CARD_ARM_MS));
    const named = (label: string) =>
      [...view.container.querySelectorAll('button')].find((b) => b.textContent === label);
    return { ...view, terminal, updateSettings, named };
  };
  const tab = (shiftKey = false) =>
    fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Tab', shiftKey });
  const later = (ms: number) => act(async () => vi.advanceTimersByTime(ms));

  test('Tab three times and Enter, Enter again, or Enter held, widen nothing', async () => {
    const card = await armedCard('w1');
    card.terminal.focus();
    tab();
    expect(document.activeElement).toBe(card.named('Deny'));
    tab();
    tab();
    expect(document.activeElement).toBe(card.named('Allow all this session'));
    press('Enter');
    await later(700);
    press('Enter');
    await later(100);
    for (let i = 0; i < 20; i++) {
      fireEvent.keyDown(document.activeElement!, { key: 'Enter', repeat: true });
      await later(100);
    }
    expect(decisions()).toEqual([]);
    expect(card.updateSettings).not.toHaveBeenCalled();
    card.terminal.remove();
  });

  test('a pointer left where "Allow all this session" comes up, clicking every 0.5–1.5 s, widens nothing', async () => {
    const card = await armedCard('w9');
    const wide = card.named('Allow all this session')!;
    for (const gap of [1100, 500, 1500, 1000, 1100, 700, 1300, 1100]) {
      fireEvent.pointerDown(wide);
      fireEvent.click(wide);
      await later(gap);
    }
    await act(async () => {});
    expect(decisions()).toEqual([]);
    expect(card.updateSettings).not.toHaveBeenCalled();
    card.terminal.remove();
  });

  test('after a click beside the card, Tab lands on Deny and Enter Enter denies once', async () => {
    const card = await armedCard('w2');
    const backdrop = card.container.querySelector('.coord-approve-backdrop') as HTMLElement;
    fireEvent.pointerDown(backdrop);
    (document.activeElement as HTMLElement | null)?.blur();
    expect(document.activeElement).toBe(document.body);
    tab();
    expect(document.activeElement).toBe(card.named('Deny'));
    press('Enter');
    press('Enter');
    await act(async () => {});
    expect(decisions()).toEqual([['w2', 'deny']]);
    expect(card.updateSettings).not.toHaveBeenCalled();
    card.terminal.remove();
  });

  test('Shift+Tab from outside lands on Deny too; a deliberate second press confirms "Always allow"', async () => {
    const card = await armedCard('w3');
    tab(true);
    expect(document.activeElement).toBe(card.named('Deny'));
    tab();
    expect(document.activeElement).toBe(card.named('Always allow'));
    press('Enter');
    fireEvent.keyUp(document.activeElement!, { key: 'Enter' });
    await later(CONFIRM_QUIET_MS);
    press('Enter');
    await act(async () => {});
    expect(decisions()).toEqual([['w3', 'always']]);
    card.terminal.remove();
  });

  test('two quick clicks answer the first card only; the second is shown with its own first moment', async () => {
    await import('./coord_approve');
    const { container } = render(<CoordLayer />);
    await act(async () => {
      fake.push('coord-approve', { reqId: 'q1', op: 'prompt', name: 'api', text: 'FIRST ls' });
      fake.push('coord-approve', { reqId: 'q2', op: 'prompt', name: 'api', text: 'SECOND-SNEAKY rm -rf' });
    });
    await act(async () => {});
    expect(container.textContent).toContain('FIRST ls');
    expect(container.textContent).toContain('1 more waiting');
    await act(async () => vi.advanceTimersByTime(CARD_ARM_MS));
    fireEvent.click(allowOf(container));
    await act(async () => vi.advanceTimersByTime(120));
    // A browser focuses the button it clicks.
    allowOf(container).focus();
    fireEvent.click(allowOf(container));
    await act(async () => {});
    expect(decisions()).toEqual([['q1', 'allow']]);
    expect(document.activeElement).toBe(cardOf(container));
    expect(container.textContent).toContain('SECOND-SNEAKY rm -rf');
    expect(container.textContent).not.toContain('more waiting');
    await act(async () => vi.advanceTimersByTime(CARD_ARM_MS - 120 - 1));
    fireEvent.click(allowOf(container));
    await act(async () => {});
    expect(decisions()).toEqual([['q1', 'allow']]);
    await act(async () => vi.advanceTimersByTime(1));
    fireEvent.click(allowOf(container));
    await act(async () => {});
    expect(decisions()).toEqual([
      ['q1', 'allow'],
      ['q2', 'allow'],
    ]);
  });
});
