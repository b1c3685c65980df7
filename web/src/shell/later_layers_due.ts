// When the main window fetches its later layers (later_layers.tsx). They wait
// for the first pane's output to be drawn so as not to compete with it, but
// nothing about that pane may hold them back for good: a window without a
// pane, a pane that fails or a shell that is slow to print still gets them a
// short while after the first paint. The first paint is marked from animation
// frames, which a web view that is not drawn does not run, so a plain timer
// from the root's mount bounds the wait as well. Whatever on screen needs
// them (a toast, one of their dialogs or cards, a key) brings them at once.

import { useEffect, useState } from 'react';
import { useStore } from '../app/main_store';
import { onFeatureAwaited } from '../features/keys/actions';
import { afterStartStage } from '../ipc/bridge';
import type { MainStore } from '../store/types';
import { useDropState } from './file_drop';
import { useShellState, type ShellState } from './shell_state';

/** After the first paint. */
export const LATER_LAYERS_LIMIT_MS = 1500;
/** After the root's mount, for a window whose frames do not run. */
export const LATER_LAYERS_MOUNT_LIMIT_MS = 4000;

/** Whether the state shows something the later layers draw: a toast, one of their dialogs or cards. */
export function laterLayersWanted(main: MainStore, shell: ShellState, dropMessage: string | null): boolean {
  return (
    main.toastMsg !== null ||
    main.settingsOpen ||
    main.paletteOpen ||
    main.onboardOpen ||
    main.changelogOpen ||
    main.forkDialog != null ||
    main.resumeCard ||
    shell.quitConfirm !== null ||
    dropMessage !== null
  );
}

/** Whether the later layers are due; once due they stay due. */
export function useLaterLayersDue(): boolean {
  const firstPaint = useShellState((s) => s.firstPaint);
  const [due, setDue] = useState(false);
  useEffect(() => afterStartStage('first-usable-frame', () => setDue(true)), []);
  // A key for a view or feature of those layers brings them at once.
  useEffect(() => onFeatureAwaited(() => setDue(true)), []);
  useEffect(() => {
    const check = () => {
      if (laterLayersWanted(useStore.getState(), useShellState.getState(), useDropState.getState().message))
        setDue(true);
    };
    check();
    const stops = [useStore.subscribe(check), useShellState.subscribe(check), useDropState.subscribe(check)];
    return () => stops.forEach((stop) => stop());
  }, []);
  useEffect(() => {
    const timer = setTimeout(() => setDue(true), LATER_LAYERS_MOUNT_LIMIT_MS);
    return () => clearTimeout(timer);
  }, []);
  useEffect(() => {
    if (!firstPaint) return;
    const timer = setTimeout(() => setDue(true), LATER_LAYERS_LIMIT_MS);
    return () => clearTimeout(timer);
  }, [firstPaint]);
  return due;
}
