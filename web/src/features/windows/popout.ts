import { emitToWindow, subscribe } from '../../ipc/events';
import { invokeCommand } from '../../ipc/invoke';
import type { PhysicalPosition, WindowSize } from '../../ipc/window';

/**
 * The assistant and the review can each live in a window of their own. The
 * window remembers where the user left it (in this web view's local
 * storage) and whether it stays on top; the main window hands that back
 * when it asks for the window again, and makes sure an existing window is
 * really there by waiting for its hello.
 */
export type PopoutKind = 'assistant' | 'review';

export interface Geometry {
  x: number;
  y: number;
  w: number;
  h: number;
}

interface KindKeys {
  label: string;
  command: string;
  geometry: string;
  pinned: string;
  ping: string;
  hello: string;
}

export const POPOUT: Record<PopoutKind, KindKeys> = {
  assistant: {
    label: 'assistant',
    command: 'open_assistant_window',
    geometry: 'corvella.assistant.window2',
    pinned: 'corvella.assistant.pinned',
    ping: 'as:ping',
    hello: 'as:hello',
  },
  review: {
    label: 'review',
    command: 'open_review_window',
    geometry: 'corvella.review.window',
    pinned: 'corvella.review.pinned',
    ping: 'rv:ping',
    hello: 'rv:hello',
  },
};

/** How long the main window waits for an existing window's hello. */
export const HELLO_WAIT_MS = 8000;
/** Quiet time after the last move or resize before the place is saved. */
export const GEOMETRY_SAVE_MS = 400;
const REVIEW_MIN = { w: 560, h: 360 };

type Store = Pick<Storage, 'getItem' | 'setItem'>;

function readJson(storage: Store, key: string): Record<string, unknown> | null {
  try {
    const v = JSON.parse(storage.getItem(key) ?? 'null');
    return v && typeof v === 'object' ? (v as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

/**
 * The saved place to hand to the backend, or null. The assistant passes any
 * four numbers on (the backend judges them); the review only finite ones of
 * at least its minimum size, rounded.
 */
export function savedGeometry(kind: PopoutKind, storage: Store = localStorage): Geometry | null {
  const v = readJson(storage, POPOUT[kind].geometry);
  if (!v) return null;
  const { x, y, w, h } = v;
  if (kind === 'assistant') {
    const all = [x, y, w, h].every((n) => typeof n === 'number');
    return all ? { x: x as number, y: y as number, w: w as number, h: h as number } : null;
  }
  const nums = [x, y, w, h];
  if (!nums.every((n) => typeof n === 'number' && Number.isFinite(n))) return null;
  if ((w as number) < REVIEW_MIN.w || (h as number) < REVIEW_MIN.h) return null;
  const [rx, ry, rw, rh] = nums.map((n) => Math.round(n as number));
  return { x: rx, y: ry, w: rw, h: rh };
}

/** Whether the window stays on top: yes unless the stored choice is "0". */
export function pinnedChoice(kind: PopoutKind, storage: Store = localStorage): boolean {
  return storage.getItem(POPOUT[kind].pinned) !== '0';
}

export interface PopoutDeps {
  invoke: (command: string, args: Record<string, unknown>) => Promise<unknown>;
  emitTo: (label: string, event: string) => Promise<void>;
  listen: (event: string, handler: () => void) => () => void;
  storage: Store;
}

const defaultDeps = (): PopoutDeps => ({
  invoke: (command, args) => invokeCommand(command, args),
  emitTo: (label, event) => emitToWindow(label, event),
  listen: (event, handler) => subscribe(event, handler),
  storage: localStorage,
});

/**
 * Asks for the window. Answers true when it was created now or an existing
 * one said hello within HELLO_WAIT_MS of the asking, false when it did not
 * (the caller then keeps the view inside the main window). A failed call
 * rejects with the backend's text.
 */
export async function openPopout(kind: PopoutKind, deps: PopoutDeps = defaultDeps()): Promise<boolean> {
  const keys = POPOUT[kind];
  if (kind === 'review') deps.storage.setItem('corvella.review.popout', '1');
  let heard!: () => void;
  const hello = new Promise<void>((resolve) => (heard = resolve));
  // Listening from the moment of asking: a hello may overtake the answer.
  const stop = deps.listen(keys.hello, () => heard());
  let timer: ReturnType<typeof setTimeout> | undefined;
  const deadline = new Promise<boolean>(
    (resolve) => (timer = setTimeout(() => resolve(false), HELLO_WAIT_MS)),
  );
  try {
    const created = await deps.invoke(keys.command, {
      geom: savedGeometry(kind, deps.storage),
      onTop: pinnedChoice(kind, deps.storage),
    });
    if (created === true) return true;
    deps.emitTo(keys.label, keys.ping).catch(() => {});
    return await Promise.race([hello.then(() => true), deadline]);
  } finally {
    clearTimeout(timer);
    stop();
  }
}

/** What the window's own page needs of its window to keep its place. */
export interface GeometryWindow {
  onMoved(handler: (p: PhysicalPosition) => void): () => void;
  onResized(handler: (s: WindowSize) => void): () => void;
  isMinimized(): Promise<boolean>;
  isMaximized(): Promise<boolean>;
  scaleFactor(): Promise<number>;
  outerPosition(): Promise<PhysicalPosition>;
  innerSize(): Promise<WindowSize>;
  setAlwaysOnTop(on: boolean): Promise<unknown>;
}

/**
 * Saves the window's place GEOMETRY_SAVE_MS after the last move or resize:
 * the outer position in physical pixels and the inner size in logical
 * ones. A minimised window (and a maximised review) keeps the last place.
 * Answers the tear-down.
 */
export function watchGeometry(
  kind: PopoutKind,
  win: GeometryWindow,
  storage: Store = localStorage,
): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const save = async () => {
    try {
      if (await win.isMinimized()) return;
      if (kind === 'review' && (await win.isMaximized())) return;
      const [scale, pos, size] = await Promise.all([win.scaleFactor(), win.outerPosition(), win.innerSize()]);
      const geometry: Geometry = { x: pos.x, y: pos.y, w: size.width / scale, h: size.height / scale };
      storage.setItem(POPOUT[kind].geometry, JSON.stringify(geometry));
    } catch {
      // The next move saves again.
    }
  };
  const later = () => {
    clearTimeout(timer);
    timer = setTimeout(save, GEOMETRY_SAVE_MS);
  };
  const stops = [win.onMoved(later), win.onResized(later)];
  return () => {
    clearTimeout(timer);
    stops.forEach((stop) => stop());
  };
}

/** Flips the stay-on-top choice, stores it and applies it; answers the new choice. */
export async function togglePin(
  kind: PopoutKind,
  win: GeometryWindow,
  storage: Store = localStorage,
): Promise<boolean> {
  const on = !pinnedChoice(kind, storage);
  storage.setItem(POPOUT[kind].pinned, on ? '1' : '0');
  await win.setAlwaysOnTop(on).catch(() => {});
  return on;
}
