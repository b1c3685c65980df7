// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { textToBase64 } from '../../ipc/base64';
import {
  BridgeIdTracker,
  bridgeReplyLine,
  handleBridgeEscape,
  parseBridgeRequest,
  tmuxTwinsText,
  type BridgeBackend,
  type BridgePane,
} from './bridge_requests';

const esc = (id: string, request: unknown) => `kx-req;${id};${textToBase64(JSON.stringify(request))}`;

describe('parseBridgeRequest', () => {
  it.each([
    ['a plain request', esc('r1', { op: 'list' }), { id: 'r1', tmux: false, replyFile: false }],
    [
      'tmux and file',
      esc('r-_9', { op: 'read', tmux: 1, reply: 'file' }),
      { id: 'r-_9', tmux: true, replyFile: true },
    ],
    [
      'tmux must be the number 1',
      esc('r1', { tmux: '1', reply: 'File' }),
      { id: 'r1', tmux: false, replyFile: false },
    ],
    ['a 64-character id', esc('x'.repeat(64), {}), { id: 'x'.repeat(64), tmux: false, replyFile: false }],
    ['UTF-8 text', esc('r1', { text: '한국어 ✓' }), { id: 'r1', tmux: false, replyFile: false }],
  ])('%s', (_name, data, want) => {
    expect(parseBridgeRequest(data)).toMatchObject(want);
  });

  it('keeps the request as sent', () => {
    expect(parseBridgeRequest(esc('r1', { op: 'prompt', text: '한국어 ✓', from: 'x' }))?.request).toEqual({
      op: 'prompt',
      text: '한국어 ✓',
      from: 'x',
    });
  });

  it.each([
    ['another prefix', `kx-res;r1;${textToBase64('{}')}`],
    ['no id separator', `kx-req;r1${textToBase64('{}')}`],
    ['an empty id', esc('', {})],
    ['a 65-character id', esc('x'.repeat(65), {})],
    ['a dot in the id', esc('r.1', {})],
    ['not base64', 'kx-req;r1;%%%'],
    ['not JSON', `kx-req;r1;${textToBase64('{op')}`],
    ['an array', esc('r1', [1])],
    ['a string', esc('r1', 'list')],
    ['null', esc('r1', null)],
    ['not UTF-8', `kx-req;r1;${btoa('{"a":"\xff"}')}`],
    ['longer than 65536 characters', esc('r1', { text: 'x'.repeat(65536) })],
  ])('refuses %s', (_name, data) => {
    expect(parseBridgeRequest(data)).toBeNull();
  });
});

describe('bridgeReplyLine', () => {
  it('carries the id, the flag and the base64 text, ended by BEL', () => {
    expect(bridgeReplyLine('r1', true, 'ok ✓')).toBe(`KXRES:r1:1:${textToBase64('ok ✓')}\u0007`);
    expect(bridgeReplyLine('r2', false, '')).toBe('KXRES:r2:0:\u0007');
  });
});

describe('BridgeIdTracker', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('gives a plain id to its first pane only, for the page life', async () => {
    const ids = new BridgeIdTracker();
    expect(await ids.sighting('a', 's1', false)).toBe(1);
    expect(await ids.sighting('a', 's1', false)).toBe(0);
    expect(await ids.sighting('a', 's2', false)).toBe(0);
    vi.advanceTimersByTime(3_600_000);
    expect(await ids.sighting('a', 's1', false)).toBe(0); // a log shown again an hour later
    expect(await ids.sighting('b', 's1', false)).toBe(1);
  });

  it('forgets the oldest ids past its bound', async () => {
    const ids = new BridgeIdTracker(300, 3);
    for (const id of ['a', 'b', 'c', 'd']) expect(await ids.sighting(id, 's', false)).toBe(1);
    expect(await ids.sighting('a', 's', false)).toBe(1);
    expect(await ids.sighting('d', 's', false)).toBe(0);
  });

  it('gathers tmux twins for 300 ms and lets the first pane alone answer', async () => {
    const ids = new BridgeIdTracker();
    const first = ids.sighting('t', 's1', true);
    vi.advanceTimersByTime(100);
    const twin = ids.sighting('t', 's2', true);
    const again = ids.sighting('t', 's1', true); // the same pane printing it twice is no twin
    vi.advanceTimersByTime(200);
    expect(await first).toBe(2);
    expect(await twin).toBe(0);
    expect(await again).toBe(0);
    expect(await ids.sighting('t', 's3', true)).toBe(0); // too late: taken
  });

  it('counts each twin pane once', async () => {
    const ids = new BridgeIdTracker();
    const first = ids.sighting('t', 's1', true);
    for (const session of ['s2', 's2', 's3']) expect(await ids.sighting('t', session, true)).toBe(0);
    await vi.advanceTimersByTimeAsync(300);
    expect(await first).toBe(3);
  });

  it('a lone tmux pane takes its request after the wait', async () => {
    const ids = new BridgeIdTracker();
    const only = ids.sighting('t', 's1', true);
    let settled = false;
    void only.then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(299);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await only).toBe(1);
  });
});

describe('handleBridgeEscape', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function setup(
    opts: { serverId?: string; session?: string | null; reply?: Partial<ReturnType<typeof okReply>> } = {},
  ) {
    const sent: string[] = [];
    const lost: string[] = [];
    let session: string | null = opts.session === undefined ? 'sess-1' : opts.session;
    const pane: BridgePane = {
      sessionId: () => session,
      savedServerId: () => ('serverId' in opts ? opts.serverId : 'srv-1'),
      send: (t) => sent.push(t),
      replyLost: (cause) => lost.push(cause),
    };
    const backend = {
      coordDispatch: vi.fn(async () => ({ ...okReply(), ...opts.reply })),
      coordReplyFile: vi.fn(async () => null),
    } satisfies BridgeBackend;
    return {
      sent,
      lost,
      pane,
      backend,
      ids: new BridgeIdTracker(),
      changeSession: (s: string) => (session = s),
    };
  }
  const okReply = () => ({ ok: true, display: 'done ✓', reply: { ok: true }, silent: false });
  const flush = () => vi.advanceTimersByTimeAsync(0);

  it('types the answer back into the pane', async () => {
    const t = setup();
    expect(handleBridgeEscape(esc('r1', { op: 'list', from: 'other' }), t.pane, t.backend, t.ids)).toBe(true);
    await flush();
    expect(t.backend.coordDispatch).toHaveBeenCalledWith('sess-1', { op: 'list', from: 'other' });
    expect(t.sent).toEqual([bridgeReplyLine('r1', true, 'done ✓')]);
  });

  it('answers a file request with a reply file on the pane server', async () => {
    const t = setup();
    handleBridgeEscape(esc('r1', { op: 'list', reply: 'file' }), t.pane, t.backend, t.ids);
    await flush();
    expect(t.backend.coordReplyFile).toHaveBeenCalledWith('srv-1', 'r1', true, 'done ✓');
    expect(t.sent).toEqual([]);
    expect(t.lost).toEqual([]);
  });

  it('shows a reply file that could not be written, with its cause', async () => {
    const t = setup();
    t.backend.coordReplyFile.mockRejectedValueOnce('open channel failed: administratively prohibited');
    handleBridgeEscape(esc('r1', { op: 'whoami', reply: 'file' }), t.pane, t.backend, t.ids);
    await flush();
    expect(t.lost).toEqual(['open channel failed: administratively prohibited']);
    expect(t.sent).toEqual([]);
  });

  it('turns a refused call into a failed answer', async () => {
    const t = setup();
    t.backend.coordDispatch.mockRejectedValueOnce('not available over the remote bridge');
    handleBridgeEscape(esc('r1', { op: 'assist' }), t.pane, t.backend, t.ids);
    await flush();
    expect(t.sent).toEqual([bridgeReplyLine('r1', false, 'not available over the remote bridge')]);
  });

  it.each([
    ['a local or ad-hoc pane', { serverId: undefined }],
    ['a pane without a live session', { session: null }],
  ])('consumes and ignores the escape in %s', async (_name, opts) => {
    const t = setup(opts);
    expect(handleBridgeEscape(esc('r1', { op: 'list' }), t.pane, t.backend, t.ids)).toBe(true);
    await flush();
    expect(t.backend.coordDispatch).not.toHaveBeenCalled();
    expect(t.sent).toEqual([]);
  });

  it('leaves other OSC 9998 texts unhandled', () => {
    const t = setup();
    expect(handleBridgeEscape('something else', t.pane, t.backend, t.ids)).toBe(false);
  });

  it('runs an escape printed a second time only once', async () => {
    const t = setup();
    const data = esc('r1', { op: 'list' });
    handleBridgeEscape(data, t.pane, t.backend, t.ids);
    await flush();
    handleBridgeEscape(data, t.pane, t.backend, t.ids);
    await flush();
    expect(t.backend.coordDispatch).toHaveBeenCalledTimes(1);
    expect(t.sent).toHaveLength(1);
  });

  it('drops silent answers and answers after the session changed', async () => {
    const silent = setup({ reply: { silent: true } });
    handleBridgeEscape(esc('r1', { op: 'wait', reply: 'file' }), silent.pane, silent.backend, silent.ids);
    await flush();
    expect(silent.backend.coordReplyFile).not.toHaveBeenCalled();

    const moved = setup();
    let release: () => void = () => {};
    moved.backend.coordDispatch.mockImplementationOnce(
      () => new Promise((resolve) => (release = () => resolve(okReply()))),
    );
    handleBridgeEscape(esc('r2', { op: 'wait' }), moved.pane, moved.backend, moved.ids);
    await flush();
    moved.changeSession('sess-2');
    release();
    await flush();
    expect(moved.sent).toEqual([]);
  });

  it('answers tmux twins once, with the twins text, and runs nothing', async () => {
    const a = setup();
    const sentB: string[] = [];
    const paneB: BridgePane = {
      sessionId: () => 'sess-2',
      savedServerId: () => 'srv-1',
      send: (t) => sentB.push(t),
      replyLost: () => {},
    };
    const data = esc('r1', { op: 'list', tmux: 1 });
    handleBridgeEscape(data, a.pane, a.backend, a.ids);
    handleBridgeEscape(data, paneB, a.backend, a.ids);
    await vi.advanceTimersByTimeAsync(300);
    // Both tabs show one tmux pane: a second reply line would land there as typed input.
    expect(a.sent).toEqual([bridgeReplyLine('r1', false, tmuxTwinsText(2))]);
    expect(sentB).toEqual([]);
    expect(a.backend.coordDispatch).not.toHaveBeenCalled();
  });

  it('writes one reply file for tmux twins', async () => {
    const a = setup();
    const paneB: BridgePane = {
      sessionId: () => 'sess-2',
      savedServerId: () => 'srv-1',
      send: () => {},
      replyLost: () => {},
    };
    const data = esc('r1', { op: 'whoami', tmux: 1, reply: 'file' });
    handleBridgeEscape(data, a.pane, a.backend, a.ids);
    handleBridgeEscape(data, paneB, a.backend, a.ids);
    await vi.advanceTimersByTimeAsync(300);
    expect(a.backend.coordReplyFile.mock.calls).toEqual([['srv-1', 'r1', false, tmuxTwinsText(2)]]);
    expect(a.backend.coordDispatch).not.toHaveBeenCalled();
  });
});
