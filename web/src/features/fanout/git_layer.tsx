// What the main window mounts for the git work-flows: the store wiring and
// watcher for the window's life, and each dialog's module only once it is
// first opened.

import './fanout.css';
import { lazy, Suspense, useEffect } from 'react';
import { useStore } from '../../store/main_access';
import { registerPaletteOpener } from '../palette/actions';
import { open_launcher, open_rewind, useFanout } from './fanout_store';
import { startGitWorkflows } from './fanout_wiring';

const WorktreeModal = lazy(() => import('../worktree/worktree_modal'));
const RewindDialog = lazy(() => import('./rewind_dialog'));
const FanoutPanel = lazy(() => import('./fanout_panel'));
const FanoutCompare = lazy(() => import('./fanout_compare'));

export function GitLayer() {
  useEffect(() => startGitWorkflows(), []);
  // The palette offers the launcher and the rewind of the active tab while
  // this layer is in the window.
  useEffect(() => {
    const unlisten = [
      registerPaletteOpener('fanout', () => open_launcher()),
      registerPaletteOpener('rewind', (state) => {
        if (state.activeTabId) open_rewind(state.activeTabId);
      }),
    ];
    return () => unlisten.forEach((stop) => stop());
  }, []);
  const worktreeModal = useStore((s) => s.worktreeModal);
  const rewind = useFanout((s) => s.rewind);
  const compare = useFanout((s) => s.compare);
  const panel = useFanout((s) => s.launch !== null || s.groups.length > 0);
  return (
    <Suspense fallback={null}>
      {worktreeModal && <WorktreeModal />}
      {rewind && <RewindDialog />}
      {panel && <FanoutPanel />}
      {compare && <FanoutCompare />}
    </Suspense>
  );
}
