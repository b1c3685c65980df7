// What the main window mounts of the chief besides its bar and board: the
// Ctrl+Shift+Space key (caught before any other handler), the palette row,
// the toasts that call the person while the board is not in view, and the
// setup dialog.

import { useEffect } from 'react';
import { translate } from '../../i18n/translate';
import { useStore } from '../../store/main_access';
import type { AgentState } from '../../store/tab_types';
import { registerPaletteOpener } from '../palette/actions';
import { chiefPaneOf, isChiefKey, openChiefFromMenu, toggleChiefBoard } from './chief_logic';
import { ChiefSetup } from './chief_setup';
import { chiefStore } from './chief_store';

export const chiefToastTiming = { askAfterMs: 4_000, repeatMs: 60_000, leastTurnMs: 8_000 };

export interface ChiefToastDeps {
  state: () => AgentState | undefined;
  /** The chief is on and its board is not in view. */
  unseen: () => boolean;
  show: (kind: 'asks' | 'done') => void;
  now: () => number;
  subscribe: (listener: () => void) => () => void;
}

/** Calls the person when the unseen chief asks something or has answered after a real turn. */
export function watchChiefToasts(d: ChiefToastDeps): () => void {
  let prev = d.state();
  let workingSince = prev === 'working' ? d.now() : 0;
  let askTimer: ReturnType<typeof setTimeout> | null = null;
  const last = { asks: -Infinity, done: -Infinity };
  const show = (kind: 'asks' | 'done') => {
    if (!d.unseen() || d.now() - last[kind] < chiefToastTiming.repeatMs) return;
    last[kind] = d.now();
    d.show(kind);
  };
  const step = () => {
    const state = d.state();
    if (state === prev) return;
    if (state === 'working') workingSince = d.now();
    if (state === 'waiting') {
      if (askTimer) clearTimeout(askTimer);
      askTimer = setTimeout(() => {
        askTimer = null;
        if (d.state() === 'waiting') show('asks');
      }, chiefToastTiming.askAfterMs);
    }
    if (
      prev === 'working' &&
      (state === 'done' || state === 'idle') &&
      d.now() - workingSince >= chiefToastTiming.leastTurnMs
    )
      show('done');
    prev = state;
  };
  const stop = d.subscribe(step);
  return () => {
    stop();
    if (askTimer) clearTimeout(askTimer);
  };
}

function startChiefToasts(): () => void {
  const look = () => chiefStore.setState({ hidden: false, boardOpen: true });
  return watchChiefToasts({
    state: () => chiefPaneOf(useStore.getState().tabs)?.agentState,
    unseen: () => {
      const s = chiefStore.getState();
      return s.config?.on === true && (s.hidden || !s.boardOpen);
    },
    now: () => Date.now(),
    subscribe: (listener) => useStore.subscribe(listener),
    show: (kind) => {
      const s = useStore.getState();
      const t = (key: string) => translate(s.locale, key);
      const action = { label: t('chief.look'), run: look };
      if (kind === 'asks') s.showToast(t('chief.toastAsks'), 8000, 'warn', action);
      else s.showToast(t('chief.toastDone'), 6000, 'info', action);
    },
  });
}

function onChiefKey(e: KeyboardEvent) {
  if (!isChiefKey(e)) return;
  e.preventDefault();
  e.stopPropagation();
  toggleChiefBoard();
}

export function ChiefLayer() {
  useEffect(() => {
    window.addEventListener('keydown', onChiefKey, true);
    return () => window.removeEventListener('keydown', onChiefKey, true);
  }, []);
  useEffect(() => registerPaletteOpener('chief', () => openChiefFromMenu()), []);
  useEffect(() => startChiefToasts(), []);
  return <ChiefSetup />;
}
