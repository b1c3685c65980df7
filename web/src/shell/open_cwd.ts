// A later start of the program hands its folder (and agent) over to this
// copy through the `open-cwd` event; the main window opens a local tab there.

import type { useStore } from '../app/main_store';
import { subscribe } from '../ipc/events';
import { savedFolderOf } from '../features/tabs/pane_folder';

export function followOpenCwd(store: typeof useStore): () => void {
  return subscribe<{ cwd?: unknown; cwdBytes?: unknown; agent?: unknown }>('open-cwd', (p) => {
    // The folder by its exact bytes: its name need not be UTF-8.
    const folder = p && typeof p === 'object' ? savedFolderOf(p) : undefined;
    if (folder) store.getState().openLocalTabInFolder(folder, typeof p.agent === 'string' ? p.agent : null);
  });
}
