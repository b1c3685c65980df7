// The review between two windows. The main window owns the store and runs
// git; the review window (label "review") shows a copy kept up to date by
// `rv:state` messages and forwards every operation as `rv:call`. Pop-out
// and pop-in move the review between them.

import { createStore } from '../../store/create_store';
import { HELLO_WAIT_MS, pinnedChoice, savedGeometry } from '../windows/popout';
import {
  closeReview,
  REVIEW_OPERATIONS,
  useReview,
  type ReviewOperation,
  type ReviewState,
} from './review_store';

/** What the header shows of the reviewed tab. */
export interface ReviewCtx {
  tabTitle: string;
  hasPane: boolean;
  serverName: string | null;
}

export const useReviewCtx = createStore<{ ctx: ReviewCtx }>(() => ({
  ctx: { tabTitle: '', hasPane: false, serverName: null },
}));

/** Whether the review is shown in its own window (the main window then draws no panel). */
export const useReviewPopped = createStore<{ popped: boolean }>(() => ({ popped: false }));

export const STATE_DELAY_MS = 80;
export const CALL_WAIT_MS = 120_000;

type Ops = { [K in ReviewOperation]: (...args: never[]) => unknown };

/** The operations the panel calls: the store's own in the main window, forwarders in the review window. */
let ops: Ops = REVIEW_OPERATIONS as unknown as Ops;
export function reviewOps(): typeof REVIEW_OPERATIONS {
  return ops as unknown as typeof REVIEW_OPERATIONS;
}

export interface LinkPort {
  emitTo(label: string, event: string, payload: unknown): Promise<void>;
  listen(event: string, handler: (payload: unknown) => void): () => void;
  storage: Pick<Storage, 'getItem' | 'setItem'>;
}

// ---------------------------------------------------------------- main window

export interface HostPort extends LinkPort {
  openWindow(args: { geom: unknown; onTop: boolean }): Promise<unknown>;
  ctx(): ReviewCtx;
  /** Calls back on every change of the tab list or the saved servers. */
  watchCtx(listener: () => void): () => void;
  toast(text: string, ms: number): void;
}

type Diffs = ReviewState['diffs'];

let popOutImpl: (() => void) | null = null;
/** Moves the review into its own window (main window). */
export function popOutReview(): void {
  popOutImpl?.();
}

/** Starts the main window's side; answers the tear-down. */
export function startReviewHost(port: HostPort): () => void {
  let sending = false;
  let helloTimer: ReturnType<typeof setTimeout> | undefined;
  let stateTimer: ReturnType<typeof setTimeout> | undefined;
  let last: { fields: Partial<ReviewState>; diffs: Diffs } | null = null;
  const setPopped = (popped: boolean) => useReviewPopped.setState({ popped });
  const stopHello = () => {
    clearTimeout(helloTimer);
    helloTimer = undefined;
  };
  const stopSending = () => {
    sending = false;
    clearTimeout(stateTimer);
    stateTimer = undefined;
  };

  const sendState = () => {
    stateTimer = undefined;
    if (!sending) return;
    const s = useReview.getState();
    const r: Partial<ReviewState> = {};
    for (const key of Object.keys(s) as Array<keyof ReviewState>) {
      if (key === 'diffs') continue;
      if (!last || last.fields[key] !== s[key]) (r as Record<string, unknown>)[key] = s[key];
    }
    const wanted = new Set<string>(s.selected ? [s.selected] : []);
    for (const c of s.comments) if (c.sentAt && !c.done) wanted.add(c.file);
    const diffKeys = [...wanted].filter((k) => k in s.diffs);
    const diffs: Diffs = {};
    for (const k of diffKeys) if (!last || last.diffs[k] !== s.diffs[k]) diffs[k] = s.diffs[k];
    const fields: Partial<ReviewState> = { ...s };
    delete fields.diffs;
    last = { fields, diffs: { ...s.diffs } };
    port.emitTo('review', 'rv:state', { r, diffKeys, diffs, ctx: port.ctx() }).catch(() => {});
  };
  const schedule = () => {
    if (!sending || stateTimer) return;
    stateTimer = setTimeout(sendState, STATE_DELAY_MS);
  };

  popOutImpl = () => {
    port.storage.setItem('corvella.review.popout', '1');
    setPopped(true);
    sending = true;
    stopHello();
    helloTimer = setTimeout(() => {
      setPopped(false);
      stopSending();
    }, HELLO_WAIT_MS);
    port
      .openWindow({
        geom: savedGeometry('review', port.storage),
        onTop: pinnedChoice('review', port.storage),
      })
      .then(
        (created) => {
          if (created === false) port.emitTo('review', 'rv:ping', null).catch(() => {});
        },
        (e) => {
          stopHello();
          setPopped(false);
          stopSending();
          port.toast(e instanceof Error ? e.message : String(e), 5000);
        },
      );
  };

  const stops = [
    useReview.subscribe((s, prev) => {
      if (prev.open && !s.open && useReviewPopped.getState().popped) {
        stopHello();
        setPopped(false);
        stopSending();
        port.emitTo('review', 'rv:close', null).catch(() => {});
      }
      schedule();
    }),
    port.watchCtx(schedule),
    port.listen('rv:hello', () => {
      stopHello();
      setPopped(true);
      sending = true;
      last = null;
      clearTimeout(stateTimer);
      sendState();
    }),
    port.listen('rv:call', (payload) => {
      const { id, fn, args } = (payload ?? {}) as { id: number; fn: string; args: unknown[] };
      const reply = (answer: Record<string, unknown>) =>
        port.emitTo('review', 'rv:ret', { id, ...answer }).catch(() => {});
      if (!Object.hasOwn(REVIEW_OPERATIONS, fn)) {
        void reply({ ok: false, error: `unknown call ${fn}` });
        return;
      }
      const run = REVIEW_OPERATIONS[fn as ReviewOperation] as (...a: unknown[]) => unknown;
      Promise.resolve()
        .then(() => run(...(Array.isArray(args) ? args : [])))
        .then(
          (value) => reply({ ok: true, value: value ?? null }),
          (e) => reply({ ok: false, error: e instanceof Error ? e.message : String(e) }),
        );
    }),
    port.listen('rv:back', (payload) => {
      const open = (payload as { open?: boolean } | null)?.open === true;
      stopHello();
      setPopped(false);
      stopSending();
      if (open) port.storage.setItem('corvella.review.popout', '0');
      else closeReview();
    }),
    port.listen('rv:gone', () => {
      stopHello();
      if (!useReviewPopped.getState().popped) return;
      setPopped(false);
      stopSending();
      closeReview();
    }),
  ];
  return () => {
    stops.forEach((stop) => stop());
    stopHello();
    stopSending();
    popOutImpl = null;
    setPopped(false);
  };
}

// ---------------------------------------------------------------- review window

export interface GuestPort extends LinkPort {
  closeWindow(): void;
}

const NO_WAIT = new Set<ReviewOperation>([
  'addComment',
  'editComment',
  'removeComment',
  'markCommentDone',
  'clearDoneComments',
  'loadDiff',
  'setReviewScope',
]);

let popInImpl: ((open: boolean) => void) | null = null;
/** Sends the review back (open) or closes it, then closes the review window. */
export function popInReview(open: boolean): void {
  popInImpl?.(open);
}

/** Starts the review window's side; answers the tear-down. */
export function startReviewGuest(port: GuestPort): () => void {
  let nextId = 1;
  const waiting = new Map<
    number,
    { resolve: (v: unknown) => void; reject: (e: Error) => void; timer: ReturnType<typeof setTimeout> }
  >();
  const hello = () => port.emitTo('main', 'rv:hello', null).catch(() => {});

  const call = (fn: ReviewOperation, args: unknown[]): Promise<unknown> => {
    const id = nextId++;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        waiting.delete(id);
        reject(new Error('no answer from the main window'));
      }, CALL_WAIT_MS);
      waiting.set(id, { resolve, reject, timer });
      port.emitTo('main', 'rv:call', { id, fn, args }).catch((e) => {
        clearTimeout(timer);
        waiting.delete(id);
        reject(e instanceof Error ? e : new Error(String(e)));
      });
    });
  };
  const forward: Record<string, (...args: unknown[]) => unknown> = {};
  for (const fn of Object.keys(REVIEW_OPERATIONS) as ReviewOperation[]) {
    forward[fn] = (...args: unknown[]) => {
      if (fn === 'selectFile') useReview.setState({ selected: args[0] as string });
      if (fn === 'setReviewView') useReview.setState({ view: args[0] as ReviewState['view'] });
      const answer = call(fn, args);
      if (fn === 'selectFile' || fn === 'setReviewView' || NO_WAIT.has(fn)) {
        answer.catch(() => {});
        return undefined;
      }
      return answer;
    };
  }
  ops = forward as unknown as Ops;

  popInImpl = (open) => {
    port.emitTo('main', 'rv:back', { open }).catch(() => {});
    port.closeWindow();
  };

  const stops = [
    port.listen('rv:state', (payload) => {
      const p = (payload ?? {}) as {
        r?: Partial<ReviewState>;
        diffKeys?: string[];
        diffs?: ReviewState['diffs'];
        ctx?: ReviewCtx;
      };
      const mine = useReview.getState().diffs;
      const diffs: ReviewState['diffs'] = {};
      let missing = false;
      for (const k of p.diffKeys ?? []) {
        const entry = p.diffs?.[k] ?? mine[k];
        if (entry) diffs[k] = entry;
        else missing = true;
      }
      useReview.setState({ ...(p.r ?? {}), diffs });
      if (p.ctx) useReviewCtx.setState({ ctx: p.ctx });
      if (missing) void hello();
      if (p.r && p.r.open === false) port.closeWindow();
    }),
    port.listen('rv:ret', (payload) => {
      const p = (payload ?? {}) as { id: number; ok: boolean; value?: unknown; error?: string };
      const w = waiting.get(p.id);
      if (!w) return;
      waiting.delete(p.id);
      clearTimeout(w.timer);
      if (p.ok) w.resolve(p.value);
      else w.reject(new Error(p.error ?? 'failed'));
    }),
    port.listen('rv:ping', () => void hello()),
    port.listen('rv:close', () => port.closeWindow()),
  ];
  void hello();
  return () => {
    stops.forEach((stop) => stop());
    for (const w of waiting.values()) clearTimeout(w.timer);
    waiting.clear();
    ops = REVIEW_OPERATIONS as unknown as Ops;
    popInImpl = null;
  };
}
