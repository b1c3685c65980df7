// Files dropped onto the main window go to the active pane: a local pane gets
// their paths typed in (quoted for its shell), an SSH pane gets them uploaded
// to its server first and the remote paths typed in.

import type { DropUploadResult } from '../api/records';
import { terminalSessionOf } from '../features/terminal/session_registry';
import { translate, type MessageParams } from '../i18n/translate';
import { useTranslate } from '../ui/use_translate';
import { backendApi } from '../ipc/backend_api';
import { subscribe } from '../ipc/events';
import { DRAG_EVENTS } from '../ipc/window';
import { createStore } from '../store/create_store';
import type { useStore } from '../app/main_store';
import { useStore as useMainStore } from '../app/main_store';
import type { Pane } from '../store/tab_types';
import { findPane } from '../features/tabs/layout';
import { asSeen } from '../ui/shown_text';

const IMAGE = /\.(png|jpe?g|gif|webp|bmp|svg|tiff?|avif|ico)$/i;
const DEFAULT_LIFETIME_MS = 3000;
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/;

export const useDropState = createStore<{ dragOver: boolean; message: string | null }>({
  dragOver: false,
  message: null,
});

let messageTimer: ReturnType<typeof setTimeout> | null = null;

/** Shows a drop message; 0 keeps it until the next one. */
export function showDropMessage(text: string, lifetime = DEFAULT_LIFETIME_MS): void {
  if (messageTimer) clearTimeout(messageTimer);
  messageTimer = null;
  useDropState.setState({ message: text });
  if (lifetime > 0) messageTimer = setTimeout(() => useDropState.setState({ message: null }), lifetime);
}

function activePane(store: typeof useStore): Pane | undefined {
  const { tabs, activeTabId } = store.getState();
  const tab = tabs.find((t) => t.id === activeTabId);
  return tab ? findPane(tab.layout, tab.activePaneId) : undefined;
}

/** Routes the dropped paths to the active pane. */
export async function routeDrop(store: typeof useStore, paths: string[]): Promise<void> {
  const t = (key: string, params?: MessageParams) => translate(store.getState().locale, key, params);
  if (!paths.length) return showDropMessage(t('drop.none'));
  const pane = activePane(store);
  if (!pane || !pane.sessionId) return showDropMessage(t('drop.noSession'));
  const session = terminalSessionOf(pane.id);
  // Why paths that were not typed were not: a name the shell would read as
  // more than one line is refused, as in the Files view.
  const notTypedWhy = (typed: readonly string[]) =>
    t(typed.some((p) => CONTROL.test(p)) ? 'drop.whyControl' : 'drop.whyPane');
  if (pane.kind !== 'ssh') {
    if (session?.typePaths(paths)) showDropMessage(t('drop.done', { n: paths.length }));
    else showDropMessage(t('drop.notTyped', { why: notTypedWhy(paths) }), 8000);
    return;
  }
  const anyFile = store.getState().settings?.dropAnyFile !== false;
  const upload = anyFile ? paths : paths.filter((p) => IMAGE.test(p));
  if (!upload.length) return showDropMessage(t('drop.notImage'));
  if (!pane.serverId) return showDropMessage(t('drop.noSession'));
  showDropMessage(t('drop.uploading'), 0);
  let answer: DropUploadResult;
  try {
    answer = await backendApi.uploadDropped(pane.serverId, upload);
  } catch (err) {
    const text = String(err);
    const large = /too_large:(\d+):(\d+)/.exec(text);
    const many = /too_many:(\d+):(\d+)/.exec(text);
    if (large) showDropMessage(t('drop.tooLarge', { mb: large[1], max: large[2] }), 8000);
    else if (many) showDropMessage(t('drop.tooMany', { n: many[1], max: many[2] }), 8000);
    else showDropMessage(t('paste.failed', { err: text }), 8000);
    return;
  }
  const typed = answer.paths.length > 0 && session?.typePaths(answer.paths) === true;
  if (answer.failed > 0 || answer.skipped > 0) {
    showDropMessage(
      t('drop.partial', {
        ok: answer.uploaded,
        failed: answer.failed + answer.skipped,
        err: answer.lastErr || t('drop.badName'),
      }),
      8000,
    );
  } else if (typed || !answer.paths.length) {
    showDropMessage(t('drop.doneAny', { n: answer.paths.length, files: answer.uploaded }));
  } else {
    const params = { n: answer.paths.length, files: answer.uploaded, why: notTypedWhy(answer.paths) };
    showDropMessage(t('drop.doneNotTyped', params), 8000);
  }
}

/** Installs the drag-and-drop listeners; re-installed when the language changes. */
export function installFileDrop(store: typeof useStore): () => void {
  const teardowns = [
    subscribe(DRAG_EVENTS.enter, () => useDropState.setState({ dragOver: true })),
    subscribe(DRAG_EVENTS.over, () => {
      if (!useDropState.getState().dragOver) useDropState.setState({ dragOver: true });
    }),
    subscribe(DRAG_EVENTS.leave, () => useDropState.setState({ dragOver: false })),
    subscribe<{ paths?: unknown }>(DRAG_EVENTS.drop, (payload) => {
      useDropState.setState({ dragOver: false });
      const paths = Array.isArray(payload?.paths)
        ? payload.paths.filter((p): p is string => typeof p === 'string')
        : [];
      void routeDrop(store, paths);
    }),
    subscribe<{ done?: number; total?: number }>('drop-progress', (p) => {
      if (typeof p?.done === 'number' && typeof p.total === 'number' && p.done < p.total)
        showDropMessage(
          translate(store.getState().locale, 'drop.progress', { done: p.done, total: p.total }),
          0,
        );
    }),
  ];
  return () => {
    teardowns.forEach((teardown) => teardown());
    if (messageTimer) clearTimeout(messageTimer);
    messageTimer = null;
  };
}

/** The card over the window while files are dragged over it. */
export function DropOverlay() {
  const t = useTranslate();
  const dragOver = useDropState((s) => s.dragOver);
  const anyFile = useMainStore((s) => s.settings?.dropAnyFile !== false);
  const pane = useMainStore(activeOf);
  if (!dragOver) return null;
  const local = !pane || pane.kind !== 'ssh';
  return (
    <div className="file-drop-overlay">
      <div className="file-drop-card">
        <div className="file-drop-title">{t(anyFile || local ? 'drop.titleAny' : 'drop.title')}</div>
        <div className="file-drop-hint">
          {t(local ? 'drop.hintLocal' : anyFile ? 'drop.hintAny' : 'drop.hint')}
        </div>
        {pane && (
          <div className="file-drop-target">
            {local ? '🖥 ' : '🌐 '}
            {t('drop.target', {
              target: local ? t('paste.local') : asSeen(pane.title) || asSeen(pane.host) || 'server',
            })}
          </div>
        )}
      </div>
    </div>
  );
}

function activeOf(s: ReturnType<typeof useMainStore.getState>): Pane | undefined {
  const tab = s.tabs.find((t) => t.id === s.activeTabId);
  return tab ? findPane(tab.layout, tab.activePaneId) : undefined;
}

/** The drop message at the bottom of the window. */
export function DropToast() {
  const message = useDropState((s) => s.message);
  return message ? <div className="drop-toast">{message}</div> : null;
}
