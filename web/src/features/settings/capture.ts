// Which shortcut row is listening for keys. The panel reads it too: while
// a row listens, Escape ends the listening and leaves the panel open.

import { createStore } from '../../store/create_store';

export const useCapture = createStore<{ action: string | null }>({ action: null });

export const stopCapture = () => useCapture.setState({ action: null });
