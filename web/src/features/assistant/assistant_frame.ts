// The assistant panel's frame in the main window: folded or not, its size
// and place (stored), and the ways in that every entry point shares.

import { createStore } from '../../store/create_store';
import { popOutAssistant, useAssistPopped } from './assistant_link';
import type { AssistantRef } from './assistant_model';
import { addDraftRef, openAssistant, useAssistant } from './assistant_store';
import { POS_KEY, SIZE_KEY, readPos, readSize, type Pos, type Size } from './panel_geometry';

/** The drop-zone name of the places that take a server, tab or file for the chat. */
export const ASSIST_DROP = 'assistant';

function stored(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

export const useAssistUi = createStore<{ min: boolean; size: Size; pos: Pos | null; focusTick: number }>(
  () => ({
    min: false,
    size: readSize(stored(SIZE_KEY)),
    pos: readPos(stored(POS_KEY)),
    focusTick: 0,
  }),
);

export function setAssistSize(size: Size): void {
  useAssistUi.setState({ size });
  try {
    localStorage.setItem(SIZE_KEY, JSON.stringify(size));
  } catch {
    // The size is kept for this session.
  }
}

export function setAssistPos(pos: Pos | null): void {
  useAssistUi.setState({ pos });
  try {
    if (pos) localStorage.setItem(POS_KEY, JSON.stringify(pos));
    else localStorage.removeItem(POS_KEY);
  } catch {
    // The place is kept for this session.
  }
}

export function foldAssistant(): void {
  useAssistUi.setState({ min: true });
}

/** Opens the assistant where it lives, with `ref` added to the message being written. */
export function showAssistant(ref?: AssistantRef): void {
  if (ref) addDraftRef(ref);
  if (useAssistPopped.getState().popped) {
    popOutAssistant();
    return;
  }
  openAssistant(true);
  useAssistUi.setState((s) => ({ min: false, focusTick: s.focusTick + 1 }));
}

export function toggleAssistant(): void {
  if (useAssistPopped.getState().popped) popOutAssistant();
  else if (useAssistant.getState().panelOpen && !useAssistUi.getState().min) openAssistant(false);
  else showAssistant();
}

/** A drag source's drop: taken (true) only over the assistant's drop zone. */
export function dropOnAssistant(zone: string | null | undefined, ref?: AssistantRef): boolean {
  if (zone !== ASSIST_DROP) return false;
  if (ref) showAssistant(ref);
  return true;
}
