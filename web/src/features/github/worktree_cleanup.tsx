// The worktree cleanup dialog of one pane: the pane's own worktree with the
// ways to put it away, and the repository's merged worktrees to remove in
// one go. It never runs git itself: the chosen line runs in a new tab, so
// git's own output and errors stay in view.

import { useEffect, useState } from 'react';
import type { WorktreeListResult, WorktreeProbeResult } from '../../api/records';
import { useTranslate } from '../../ui/use_translate';
import { backendApi } from '../../ipc/backend_api';
import { useStore } from '../../store/main_access';
import { panesOf, type Pane } from '../../store/tab_types';
import { ModalBackdrop } from '../../ui/modal_backdrop';
import { onWindows } from '../tabs/pane_rules';
import { shellKindOf } from '../tabs/restore';
import type { ShellKind } from '../terminal/startup_lines';
import {
  cleanup_block_reason,
  merged_cleanup_command,
  pane_busy,
  pane_folder_of,
  pane_machine,
  path_within,
  worktree_cleanup_command,
  type CleanupMode,
  type ListedWorktree,
} from './cleanup_lines';
import { errorText } from './gh_errors';
import { asSeen } from '../../ui/shown_text';
import './github.css';

interface Request {
  tabId: string;
  paneId: string;
}

const readRequest = (v: unknown): Request | null => {
  const o = v as Partial<Request> | null;
  return o && typeof o.tabId === 'string' && typeof o.paneId === 'string'
    ? { tabId: o.tabId, paneId: o.paneId }
    : null;
};

const close = () => useStore.getState().openWorktreeCleanup(null);

function findRequestPane(req: Request | null): Pane | undefined {
  if (!req) return undefined;
  const tab = useStore.getState().tabs.find((x) => x.id === req.tabId);
  return tab ? panesOf(tab.layout).find((p) => p.id === req.paneId) : undefined;
}

/** Whether any agent of any tab on the same machine is at work inside the folder. */
function listedBusy(folder: string, machine: string): boolean {
  return useStore
    .getState()
    .tabs.flatMap((tab) => panesOf(tab.layout))
    .some((p) => pane_machine(p) === machine && pane_busy(p) && path_within(pane_folder_of(p), folder));
}

export default function WorktreeCleanup() {
  const t = useTranslate();
  const raw = useStore((s) => s.worktreeCleanup);
  useStore((s) => s.tabs); // the pane's folder and agent state follow the tabs
  const req = readRequest(raw);
  const pane = findRequestPane(req);
  const settings = useStore((s) => s.settings);
  const folder = pane ? pane_folder_of(pane) : '';
  const serverId = pane && pane.kind === 'ssh' ? (pane.serverId ?? null) : null;
  const [probe, setProbe] = useState<WorktreeProbeResult | null>(null);
  const [probeError, setProbeError] = useState('');
  const [list, setList] = useState<WorktreeListResult | null>(null);
  const [listError, setListError] = useState('');
  const [ask, setAsk] = useState<'none' | 'discard' | 'branch' | 'merged'>('none');
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [dropBranches, setDropBranches] = useState(false);
  const reqKey = req ? `${req.tabId}|${req.paneId}` : '';

  useEffect(() => {
    setProbe(null);
    setProbeError('');
    setList(null);
    setListError('');
    setAsk('none');
    setSelected(new Set());
    setDropBranches(false);
    if (!reqKey || !folder) return;
    let live = true;
    backendApi.worktreeProbe(folder, serverId).then(
      (r) => live && setProbe(r),
      (err) => live && setProbeError(errorText(err)),
    );
    backendApi.worktreeList(folder, serverId).then(
      (r) => {
        if (!live) return;
        setList(r);
        const machine = serverId ?? '';
        setSelected(
          new Set(
            r.worktrees
              .filter((w) => !w.fresh && cleanup_block_reason(w, listedBusy(w.path, machine)) === null)
              .map((w) => w.path),
          ),
        );
      },
      (err) => live && setListError(errorText(err)),
    );
    return () => {
      live = false;
    };
  }, [reqKey, folder, serverId]);

  if (!req || !pane) return null;
  const busy = pane_busy(pane);
  const machine = serverId ?? '';
  const kind: ShellKind =
    pane.kind === 'ssh' && serverId
      ? 'posix'
      : shellKindOf(String(settings?.defaultShell ?? ''), onWindows());
  const changes = probe ? probe.modified + probe.untracked : 0;
  const removable = !!probe?.isWorktree && !busy;
  const clean = removable && changes === 0;
  const merged = list?.ok ? list.worktrees.filter((w) => w.merged) : [];
  const blockOf = (w: ListedWorktree) => cleanup_block_reason(w, listedBusy(w.path, machine));
  const chosen = merged.filter((w) => selected.has(w.path) && blockOf(w) === null);

  const openTab = (command: string, title: string, repo: string) => {
    const s = useStore.getState();
    const server = serverId ? s.servers.find((x) => x.id === serverId) : undefined;
    if (server && server.kind === 'ssh') s.openSshTab(server, null, { startup: command, title });
    else s.openLocalTab(title, { startup: command, cwd: repo });
    close();
  };
  const runOwn = (mode: CleanupMode) => {
    if (!probe) return;
    openTab(
      worktree_cleanup_command(probe.repo, folder, probe.branch, mode, kind),
      t('wtc.tabTitle', { branch: probe.branch }),
      probe.repo,
    );
  };
  const runMerged = () => {
    if (!list || chosen.length === 0) return;
    openTab(
      merged_cleanup_command(list.repo, chosen, dropBranches, kind),
      t('wtc.mergedTabTitle', { n: chosen.length }),
      list.repo,
    );
  };

  const own = () => {
    if (probeError) return <div className="prompt-hint">{probeError}</div>;
    if (!probe) return <div className="prompt-hint">{t('wtc.checking')}</div>;
    if (!probe.isWorktree)
      return (
        <div className="prompt-hint">
          {t(merged.length > 0 ? 'wtc.notWorktreeMerged' : 'wtc.notWorktree')}
        </div>
      );
    const changeText =
      changes > 0 ? t('wtc.dirtySplit', { mod: probe.modified, untracked: probe.untracked }) : t('wtc.clean');
    return (
      <div className="wtc-own">
        <dl className="wtc-rows">
          <dt>{t('wtc.folder')}</dt>
          <dd>{folder}</dd>
          <dt>{t('wtc.repo')}</dt>
          <dd>{probe.repo}</dd>
          <dt>{t('wtc.branch')}</dt>
          <dd>{asSeen(probe.branch)}</dd>
          <dt>{t('wtc.state')}</dt>
          <dd>
            {changeText} · {t(probe.merged ? 'wtc.merged' : 'wtc.unmerged')}
          </dd>
        </dl>
        {busy && <div className="warn-line">{t('wtc.busy')}</div>}
        {changes > 0 && !busy && <div className="warn-line">{t('wtc.dirtyWarn')}</div>}
        {probe.status.length > 0 && (
          <details className="wtc-lose">
            <summary>{t('wtc.willLose', { n: probe.status.length })}</summary>
            {probe.status.map((line) => {
              const mark = line.slice(0, 2).trim() || '??';
              return (
                <div key={line} className="wtc-file">
                  <code>{mark}</code> {line.slice(3)}
                  {line.startsWith('??') && <small className="muted"> {t('wtc.untrackedNote')}</small>}
                </div>
              );
            })}
          </details>
        )}
        {probe.diff.length > 0 && (
          <details className="wtc-brings">
            <summary>{t('wtc.brings')}</summary>
            <pre>{probe.diff.join('\n')}</pre>
          </details>
        )}
        {probe.truncated && <div className="muted">{t('wtc.truncated', { n: 200 })}</div>}
      </div>
    );
  };

  const mergedPart = () => {
    if (listError) return <div className="warn-line">{t('wtc.mergedFailed', { error: listError })}</div>;
    if (!list || !list.ok || merged.length === 0) return null;
    if (ask === 'merged')
      return (
        <div className="wtc-merged">
          <div className="warn-line">
            {t(dropBranches ? 'wtc.mergedSureBranches' : 'wtc.mergedSure', { n: chosen.length })}
          </div>
          {chosen.map((w) => (
            <div key={w.path} className="wtc-file">
              <b>{asSeen(w.branch)}</b> <code>{asSeen(w.path)}</code>
            </div>
          ))}
        </div>
      );
    return (
      <details className="wtc-merged" open={!probe || !probe.isWorktree}>
        <summary>{t('wtc.mergedTitle', { n: merged.length, base: list.base })}</summary>
        {merged.map((w) => {
          const block = blockOf(w);
          return (
            <label key={w.path} className="wtc-merged-row">
              <input
                type="checkbox"
                disabled={block !== null}
                checked={block === null && selected.has(w.path)}
                onChange={(e) => {
                  const next = new Set(selected);
                  if (e.target.checked) next.add(w.path);
                  else next.delete(w.path);
                  setSelected(next);
                }}
              />
              <b>{asSeen(w.branch)}</b> <code>{asSeen(w.path)}</code>
              {block ? (
                <small className="muted"> {t(`wtc.block.${block}`, { n: w.dirty })}</small>
              ) : (
                w.fresh && <small className="muted"> {t('wtc.fresh')}</small>
              )}
            </label>
          );
        })}
        <label className="gh-check">
          <input type="checkbox" checked={dropBranches} onChange={(e) => setDropBranches(e.target.checked)} />
          {t('wtc.mergedDropBranches')}
        </label>
        <button
          type="button"
          className="btn wtc-merged-clean"
          disabled={chosen.length === 0}
          onClick={() => setAsk('merged')}
        >
          {t('wtc.mergedClean', { n: chosen.length })}
        </button>
      </details>
    );
  };

  const buttons = () => {
    if (ask === 'merged')
      return (
        <button type="button" className="btn danger wtc-go" onClick={runMerged}>
          {t('wtc.mergedGo', { n: chosen.length })}
        </button>
      );
    if (ask === 'branch')
      return (
        <button type="button" className="btn danger wtc-go" onClick={() => runOwn('branch')}>
          {t('wtc.branchSure', { branch: asSeen(probe?.branch) ?? '' })}
        </button>
      );
    if (ask === 'discard')
      return (
        <button type="button" className="btn danger wtc-go" onClick={() => runOwn('discard')}>
          {changes > 0
            ? t('wtc.discardSureDirty', { mod: probe?.modified ?? 0, untracked: probe?.untracked ?? 0 })
            : t('wtc.discardSure')}
        </button>
      );
    return (
      <>
        <button
          type="button"
          className="btn wtc-discard"
          disabled={!removable}
          onClick={() => setAsk('discard')}
        >
          {t('wtc.discard')}
        </button>
        <button
          type="button"
          className="btn wtc-branch"
          disabled={!removable}
          onClick={() => setAsk('branch')}
        >
          {t('wtc.branchOnly')}
        </button>
        <button type="button" className="btn wtc-keep" disabled={!clean} onClick={() => runOwn('keep')}>
          {t('wtc.keepBranch')}
        </button>
        <button
          type="button"
          className="btn primary wtc-merge"
          disabled={!clean}
          onClick={() => runOwn('merge')}
        >
          {t('wtc.mergeThen')}
        </button>
      </>
    );
  };

  return (
    <ModalBackdrop onClose={close}>
      <div className="confirm-card prompt-wide wtc-dialog" role="dialog" aria-modal="true">
        <div className="modal-head">
          <b>{t('wtc.title')}</b>
        </div>
        {ask !== 'merged' && own()}
        {mergedPart()}
        <div className="confirm-actions">
          <button type="button" className="btn" onClick={close}>
            {t('common.cancel')}
          </button>
          {buttons()}
        </div>
      </div>
    </ModalBackdrop>
  );
}
