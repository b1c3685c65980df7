// The one toast line of the main window: a new toast replaces the shown one,
// and a toast under the pointer is held.

import type { GetMain, SetMain, ToastActions } from './types';

const HELD_MINIMUM_MS = 1500;

export function createToastSlice(set: SetMain, _get: GetMain): ToastActions {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let deadline = 0;
  // Time left of a held toast; null while no toast is held.
  let remainder: number | null = null;

  const startTimer = (ms: number) => {
    if (timer) clearTimeout(timer);
    deadline = Date.now() + ms;
    timer = setTimeout(() => {
      timer = null;
      deadline = 0;
      set({ toastMsg: null });
    }, ms);
  };

  const stopTimer = () => {
    if (timer) clearTimeout(timer);
    timer = null;
  };

  return {
    showToast(text, duration, variant = 'plain', action = null) {
      const ms = duration ?? (variant === 'warn' ? 8000 : 4000);
      set({ toastMsg: text, toastVariant: variant, toastAction: action ?? null });
      stopTimer();
      remainder = null;
      deadline = 0;
      // A duration of 0 keeps the toast until it is hidden or replaced.
      if (ms > 0) startTimer(ms);
    },

    hideToast() {
      stopTimer();
      deadline = 0;
      remainder = null;
      set({ toastMsg: null });
    },

    holdToast(hold) {
      if (hold) {
        if (!deadline) return;
        stopTimer();
        remainder = Math.max(0, deadline - Date.now());
        deadline = 0;
      } else if (remainder !== null) {
        const ms = Math.max(remainder, HELD_MINIMUM_MS);
        remainder = null;
        startTimer(ms);
      }
    },
  };
}
