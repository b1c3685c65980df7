// Keys typed between asking for the palette and its field taking the focus
// belong to the query: the palette's chunk may still be loading, and the
// terminal must not get those letters.

import type { useStore } from '../../store/main_access';

const LIMIT_MS = 15_000;

interface Capture {
  text: string;
  stop(): void;
}

let capture: Capture | null = null;

const isTerminalInput = (el: EventTarget | null) =>
  el instanceof HTMLElement && el.classList.contains('xterm-helper-textarea');
const isOtherTextField = (el: EventTarget | null) =>
  !isTerminalInput(el) && (el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement);

/** Starts withholding key presses for the palette; a running capture is kept. */
export function beginTypeAhead(store: typeof useStore, limitMs = LIMIT_MS): void {
  if (capture) return;
  if (isTerminalInput(document.activeElement)) (document.activeElement as HTMLElement).blur();
  const onKey = (e: KeyboardEvent) => {
    if (!capture || isOtherTextField(e.target)) return;
    if (!e.ctrlKey && !e.metaKey) {
      e.preventDefault();
      e.stopImmediatePropagation();
    }
    if (e.isComposing || e.keyCode === 229) return;
    if (e.key === 'Escape') {
      endTypeAhead();
      store.getState().togglePalette(false);
      return;
    }
    if (e.ctrlKey || e.altKey || e.metaKey) return;
    if (e.key === 'Backspace') capture.text = [...capture.text].slice(0, -1).join('');
    else if ([...e.key].length === 1) capture.text += e.key;
  };
  window.addEventListener('keydown', onKey, true);
  const timer = setTimeout(() => endTypeAhead(), limitMs);
  capture = {
    text: '',
    stop() {
      clearTimeout(timer);
      window.removeEventListener('keydown', onKey, true);
    },
  };
}

export function endTypeAhead(): void {
  capture?.stop();
  capture = null;
}

/** The captured text, which ends the capture ("" when none ran). */
export function takeTypeAhead(): string {
  const text = capture?.text ?? '';
  endTypeAhead();
  return text;
}

/** Captures while the palette opens, for the life of the main window. */
export function installTypeAhead(store: typeof useStore): () => void {
  const off = store.subscribe((s, prev) => {
    if (s.paletteOpen && !prev.paletteOpen) beginTypeAhead(store);
    else if (!s.paletteOpen && prev.paletteOpen) endTypeAhead();
  });
  return () => {
    off();
    endTypeAhead();
  };
}
