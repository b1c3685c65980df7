// The main store as features and shared pieces reach it. The store is
// composed above them (app/main_store.ts) from their own slices, so they
// cannot import it without a circle; app/ hands it over here as it is built,
// which is before the page renders or starts anything.

import type { StoreApi, UseBoundStore } from 'zustand';
import type { MainStore } from './types';

export type MainStoreHook = UseBoundStore<StoreApi<MainStore>>;

export interface MainRoom {
  store: MainStoreHook;
  /** Writes now what waits on a timer (the tab snapshot, a settings save) and settles when done. */
  flushPendingSaves(): Promise<void>;
}

let room: MainRoom | null = null;

/** Called once, by the module that composes the page's main store. */
export function provideMainRoom(next: MainRoom): void {
  room = next;
}

function current(): MainRoom {
  if (!room) throw new Error('the main store is used before app/main_store composed it');
  return room;
}

function useMain<U>(selector?: (state: MainStore) => U) {
  return selector ? current().store(selector) : current().store();
}

/** The main store's hook, with getState, setState and subscribe, whichever store app/ provided. */
export const useStore = Object.assign(useMain, {
  getState: () => current().store.getState(),
  getInitialState: () => current().store.getInitialState(),
  // Passed on as given: the two overloads (merge, or replace with replace=true) stay the store's to tell apart.
  setState: ((...args: unknown[]) =>
    (current().store.setState as (...a: unknown[]) => void)(...args)) as MainStoreHook['setState'],
  subscribe: (listener: Parameters<MainStoreHook['subscribe']>[0]) => current().store.subscribe(listener),
}) as MainStoreHook;

export function flushPendingSaves(): Promise<void> {
  return current().flushPendingSaves();
}
