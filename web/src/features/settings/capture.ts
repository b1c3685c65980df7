// What takes the panel's Escape before the panel itself: a shortcut row
// listening for keys, or an open list inside a control (the font list).

import { createStore } from '../../store/create_store';

export const useCapture = createStore<{ action: string | null; escapeTaker: (() => void) | null }>({
  action: null,
  escapeTaker: null,
});

export const stopCapture = () => useCapture.setState({ action: null });

/** Hands the panel's next Escapes to `close` until the returned function runs. */
export function takeEscape(close: () => void): () => void {
  useCapture.setState({ escapeTaker: close });
  return () => useCapture.setState((c) => (c.escapeTaker === close ? { escapeTaker: null } : c));
}
