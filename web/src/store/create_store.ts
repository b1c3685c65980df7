import { create, type StateCreator } from 'zustand';

/**
 * The constructor of every store of the page: state with getState, setState
 * (a partial record merged one level deep, or a function of the current
 * state) and subscribe (listeners get the new and the previous state).
 * Components read a store through its hook with a selector.
 */
export function createStore<T extends object>(initial: T | StateCreator<T, [], []>) {
  return create<T>()(typeof initial === 'function' ? (initial as StateCreator<T, [], []>) : () => initial);
}
