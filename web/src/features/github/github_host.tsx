// What the main window mounts for the GitHub work-flow: the chip checks and
// the palette and fan-out entries for the window's life, and the layer and
// the worktree cleanup only once one of them is first opened.

import { lazy, Suspense, useEffect } from 'react';
import { useStore } from '../../store/main_access';
import { set_pr_opener } from '../fanout/fanout_store';
import { registerPaletteOpener } from '../palette/actions';
import { fanout_pr_opener, open_github_dialog, start_pr_watch, useGithub } from './github_store';

const GithubLayer = lazy(() => import('./github_dialogs'));
const WorktreeCleanup = lazy(() => import('./worktree_cleanup'));

export function GithubHost() {
  useEffect(() => start_pr_watch(), []);
  useEffect(() => {
    set_pr_opener(fanout_pr_opener);
    const stops = [
      registerPaletteOpener('gh-issue-start', () => open_github_dialog({ kind: 'issues', tabId: null })),
      registerPaletteOpener('gh-pr-create', (s) => {
        if (s.activeTabId) open_github_dialog({ kind: 'create', tabId: s.activeTabId });
      }),
      registerPaletteOpener('gh-pr-merge', (s) => {
        if (s.activeTabId) open_github_dialog({ kind: 'merge', tabId: s.activeTabId });
      }),
    ];
    return () => {
      set_pr_opener(null);
      stops.forEach((stop) => stop());
    };
  }, []);
  const layer = useGithub((s) => s.dialog !== null || s.menu !== null);
  const cleanup = useStore((s) => s.worktreeCleanup !== null);
  return (
    <Suspense fallback={null}>
      {layer && <GithubLayer />}
      {cleanup && <WorktreeCleanup />}
    </Suspense>
  );
}
