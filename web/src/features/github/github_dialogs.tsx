// The GitHub layer: the chip's menu and the five dialogs (create, merge,
// merged, issues, setup). Loaded only once one of them is first opened.

import { useEffect, useRef, useState, type ReactNode } from 'react';
import { useTranslate } from '../../ui/use_translate';
import { openUrl } from '../../ipc/shell_dialogs';
import { useStore } from '../../store/main_access';
import { ModalBackdrop } from '../../ui/modal_backdrop';
import { Item, PopupMenu } from '../../ui/popup_menu';
import { onWindows } from '../tabs/pane_rules';
import { buildWorktree } from '../worktree/worktree_lines';
import { errorText, showGhError, toast } from './gh_errors';
import {
  ci_summary,
  gh_install_hint,
  GH_INSTALL_PAGE,
  runnable_hint,
  type MergeMethod,
  type PullRequest,
} from './gh_model';
import {
  create_pull_request,
  draft_pull_request,
  fetch_tab_pr,
  GithubError,
  merge_pull_request,
  offer_worktree_cleanup,
  open_github_dialog,
  refresh_tab_pr,
  run_in_new_tab,
  send_ci_failure,
  send_review_comments,
  useGithub,
  workspace_for,
  type GithubDialog,
  type PrDraft,
} from './github_store';
import { item_prompt, load_work_items, start_from_work_item } from './work_item_ops';
import {
  branch_for_item,
  branch_name_problem,
  work_item_matches,
  WORK_ITEM_AGENTS,
  type WorkItem,
} from './work_items';
import { firstPane } from '../tabs/layout';
import { asSeen } from '../../ui/shown_text';
import './github.css';

const close = () => open_github_dialog(null);
const serverOfTab = (tabId: string) => workspace_for(tabId)?.serverId ?? null;

function Frame(props: {
  title: string;
  beside?: ReactNode;
  sub?: ReactNode;
  className?: string;
  children: ReactNode;
}) {
  const t = useTranslate();
  return (
    <ModalBackdrop onClose={close}>
      <div
        className={`confirm-card prompt-wide gh-dialog ${props.className ?? ''}`}
        role="dialog"
        aria-modal="true"
      >
        <div className="modal-head">
          <b>{asSeen(props.title)}</b>
          {props.beside}
          <button type="button" className="btn icon" title={t('common.cancel')} onClick={close}>
            ×
          </button>
        </div>
        {props.sub && <div className="prompt-hint">{props.sub}</div>}
        {props.children}
      </div>
    </ModalBackdrop>
  );
}

export function PrMenu({ menu }: { menu: { tabId: string; x: number; y: number } }) {
  const t = useTranslate();
  const pr = useGithub((s) => s.byTab[menu.tabId]?.pr ?? null);
  const hide = () => useGithub.setState({ menu: null });
  if (!pr) return null;
  const ci = ci_summary(pr);
  const server = serverOfTab(menu.tabId);
  const fail = (err: unknown) => showGhError(err, server);
  return (
    <PopupMenu at={menu} close={hide} className="gh-menu">
      <div className="gh-menu-head">
        #{pr.number} · {t(`gh.state.${pr.state}`)}
        {ci !== 'none' && ` · ${t(`gh.ci.${ci}`)}`}
      </div>
      <div className="gh-menu-title">{asSeen(pr.title)}</div>
      <Item close={hide} label={t('gh.openBrowser')} run={() => void openUrl(pr.url).catch(fail)} />
      {ci === 'fail' && (
        <Item
          close={hide}
          label={t('gh.sendCi')}
          run={() =>
            void send_ci_failure(menu.tabId).then(
              (r) => toast('gh.sentTo', { name: r.to }, 3500, 'success'),
              fail,
            )
          }
        />
      )}
      {pr.state !== 'merged' && (
        <Item
          close={hide}
          label={t('gh.sendReviews')}
          run={() =>
            void send_review_comments(menu.tabId).then(
              (r) => toast('gh.sentReviews', { n: r.count, name: r.to }, 3500, 'success'),
              fail,
            )
          }
        />
      )}
      {pr.state === 'open' && (
        <Item
          close={() => {}}
          label={t('gh.merge')}
          run={() => open_github_dialog({ kind: 'merge', tabId: menu.tabId })}
        />
      )}
      {pr.state === 'merged' && (
        <Item close={hide} label={t('gh.tidy')} run={() => offer_worktree_cleanup(menu.tabId, pr.number)} />
      )}
      <hr />
      <Item close={hide} label={t('gh.refresh')} run={() => void refresh_tab_pr(menu.tabId).catch(fail)} />
    </PopupMenu>
  );
}

function CreatePrDialog({ tabId }: { tabId: string }) {
  const t = useTranslate();
  const [draft, setDraft] = useState<PrDraft | null>(null);
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    let live = true;
    draft_pull_request(tabId).then(
      (d) => live && setDraft(d),
      (err) => {
        if (!live) return;
        if (err instanceof GithubError && (err.problem === 'missing' || err.problem === 'auth'))
          showGhError(err, serverOfTab(tabId));
        else setError(errorText(err));
      },
    );
    return () => {
      live = false;
    };
  }, [tabId]);
  const edit = (patch: Partial<PrDraft>) => setDraft((d) => (d ? { ...d, ...patch } : d));
  const go = async () => {
    if (!draft) return;
    setBusy(true);
    setError('');
    try {
      const url = await create_pull_request(tabId, draft);
      close();
      toast('gh.created', { url }, 5000, 'success');
    } catch (err) {
      setError(errorText(err));
      setBusy(false);
    }
  };
  return (
    <Frame
      title={t('gh.createTitle')}
      sub={draft ? t('gh.createSub', { head: draft.head, base: draft.base }) : t('gh.drafting')}
      className="gh-create"
    >
      <label className="gh-field">
        {t('gh.prTitle')}
        <input
          autoFocus
          value={draft?.title ?? ''}
          disabled={!draft}
          onChange={(e) => edit({ title: e.target.value })}
        />
      </label>
      <label className="gh-field">
        {t('gh.prBody')}
        <textarea
          rows={9}
          value={draft?.body ?? ''}
          disabled={!draft}
          onChange={(e) => edit({ body: e.target.value })}
        />
      </label>
      <label className="gh-field">
        {t('gh.prBase')}
        <input
          value={draft?.base ?? ''}
          disabled={!draft}
          onChange={(e) => edit({ base: e.target.value.trim() })}
        />
      </label>
      <label className="gh-check">
        <input
          type="checkbox"
          checked={draft?.draft ?? false}
          disabled={!draft}
          onChange={(e) => edit({ draft: e.target.checked })}
        />
        {t('gh.asDraft')}
      </label>
      {error && <div className="warn-line gh-error">{error}</div>}
      <div className="confirm-actions">
        <button type="button" className="btn" onClick={close}>
          {t('common.cancel')}
        </button>
        <button
          type="button"
          className="btn primary gh-go"
          disabled={!draft || busy || !draft.title.trim()}
          onClick={() => void go()}
        >
          {t(busy ? 'gh.creating' : 'gh.create')}
        </button>
      </div>
    </Frame>
  );
}

const METHODS: MergeMethod[] = ['squash', 'merge', 'rebase'];

function MergePrDialog({ tabId }: { tabId: string }) {
  const t = useTranslate();
  const known = useGithub((s) => s.byTab[tabId]?.pr ?? null);
  const [pr, setPr] = useState<PullRequest | null>(known);
  const [method, setMethod] = useState<MergeMethod>('squash');
  const [drop, setDrop] = useState(true);
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    let live = true;
    fetch_tab_pr(tabId).then(
      (r) => live && setPr(r.pr),
      (err) => live && setError(errorText(err)),
    );
    return () => {
      live = false;
    };
  }, [tabId]);
  const go = async () => {
    setBusy(true);
    setError('');
    try {
      const { pr: merged, note } = await merge_pull_request(tabId, method, drop);
      if (note) useStore.getState().showToast(note, 6000, 'warn');
      offer_worktree_cleanup(tabId, merged.number);
    } catch (err) {
      setError(errorText(err));
      setBusy(false);
    }
  };
  const ci = pr ? ci_summary(pr) : 'none';
  return (
    <Frame title={t('gh.mergeTitle', { n: pr ? pr.number : '' })} sub={pr?.title} className="gh-merge">
      {ci === 'fail' && <div className="warn-line">{t('gh.mergeCiFail')}</div>}
      {ci === 'pending' && <div className="warn-line">{t('gh.mergeCiPending')}</div>}
      {pr?.mergeable === 'CONFLICTING' && <div className="warn-line">{t('gh.mergeConflict')}</div>}
      <fieldset className="gh-methods">
        <legend>{t('gh.mergeHow')}</legend>
        {METHODS.map((m) => (
          <label key={m} className="gh-method">
            <input type="radio" name="gh-method" checked={method === m} onChange={() => setMethod(m)} />
            <span>
              {t(`gh.method.${m}`)}
              <small className="muted"> {t(`gh.method.${m}Hint`)}</small>
            </span>
          </label>
        ))}
      </fieldset>
      <label className="gh-check">
        <input type="checkbox" checked={drop} onChange={(e) => setDrop(e.target.checked)} />
        {t('gh.deleteRemote', { branch: pr?.head ?? '' })}
      </label>
      <div className="prompt-hint">{t('gh.mergeNote')}</div>
      {error && <div className="warn-line gh-error">{error}</div>}
      <div className="confirm-actions">
        <button type="button" className="btn" onClick={close}>
          {t('common.cancel')}
        </button>
        <button
          type="button"
          className="btn primary gh-go"
          disabled={!pr || busy || pr.state !== 'open'}
          onClick={() => void go()}
        >
          {t(busy ? 'gh.merging' : 'gh.mergeGo')}
        </button>
      </div>
    </Frame>
  );
}

function MergedDialog({ tabId, number }: { tabId: string; number: number }) {
  const t = useTranslate();
  const tidy = () => {
    close();
    const tab = useStore.getState().tabs.find((x) => x.id === tabId);
    if (tab) useStore.getState().openWorktreeCleanup({ tabId, paneId: firstPane(tab.layout).id });
  };
  return (
    <Frame title={t('gh.mergedTitle', { n: number })} sub={t('gh.mergedSub')} className="gh-merged">
      <div className="confirm-actions">
        <button type="button" className="btn" onClick={close}>
          {t('gh.later')}
        </button>
        <button type="button" className="btn primary gh-go" autoFocus onClick={tidy}>
          {t('gh.tidyGo')}
        </button>
      </div>
    </Frame>
  );
}

/** Relative time of an update, in whole units rounded down; nothing for an unreadable time. */
export function relative_time(
  iso: string,
  now: number,
  t: (k: string, p?: Record<string, number>) => string,
): string {
  const at = Date.parse(iso);
  if (Number.isNaN(at)) return '';
  const s = Math.max(0, (now - at) / 1000);
  if (s < 60) return t('sessions.justNow');
  if (s < 3600) return t('sessions.minAgo', { n: Math.floor(s / 60) });
  if (s < 86400) return t('sessions.hourAgo', { n: Math.floor(s / 3600) });
  return t('sessions.dayAgo', { n: Math.floor(s / 86400) });
}

function ItemRow(props: {
  item: WorkItem;
  index: number;
  hot: boolean;
  pick?: () => void;
  hover?: () => void;
}) {
  const t = useTranslate();
  const { item } = props;
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (props.hot) ref.current?.scrollIntoView?.({ block: 'nearest' });
  }, [props.hot]);
  const meta = [item.author, relative_time(item.updated ?? '', Date.now(), t)].filter(Boolean).join(' · ');
  return (
    <div
      ref={ref}
      className={`gh-item${props.hot ? ' hot' : ''}`}
      data-key={item.key}
      onMouseMove={props.hover}
      onClick={props.pick}
      role="option"
      aria-selected={props.hot}
    >
      <div className="gh-item-line">
        <span className={`gh-icon ${item.kind}`} aria-hidden="true">
          {item.kind === 'issue' ? '⊙' : '☑'}
        </span>
        <b>{item.key}</b> {asSeen(item.title)}
      </div>
      <div className="gh-item-meta">
        {item.kind === 'task' && <span className="gh-pill">{item.status || t('gh.task')}</span>}
        {item.labels.slice(0, 3).map((l) => (
          <span key={l} className="gh-pill">
            {item.colors?.[l] && <i className="gh-dot" style={{ background: `#${item.colors[l]}` }} />}
            {l}
          </span>
        ))}
        {item.labels.length > 3 && <span className="gh-pill">+{item.labels.length - 3}</span>}
        {meta && <span className="muted">{meta}</span>}
      </div>
    </div>
  );
}

function IssuesDialog({ tabId }: { tabId: string | null }) {
  const t = useTranslate();
  const workspace = workspace_for(tabId);
  const [loaded, setLoaded] = useState<{ items: WorkItem[]; top: string; issueError: string } | null>(null);
  const [loadError, setLoadError] = useState('');
  const [search, setSearch] = useState('');
  const [hot, setHot] = useState(0);
  const [picked, setPicked] = useState<WorkItem | null>(null);
  const [branch, setBranch] = useState('');
  const [agent, setAgent] = useState<string>(WORK_ITEM_AGENTS[0]);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const key = workspace ? `${workspace.serverId ?? ''}|${workspace.cwd}` : '';
  useEffect(() => {
    if (!workspace) return;
    let live = true;
    load_work_items(workspace).then(
      (r) => live && setLoaded(r),
      (err) => {
        if (!live) return;
        if (err instanceof GithubError && (err.problem === 'missing' || err.problem === 'auth'))
          showGhError(err, workspace.serverId);
        else setLoadError(errorText(err));
      },
    );
    return () => {
      live = false;
    };
    // The workspace is looked up again on every render; its key says when it changed.
  }, [key]);
  if (!workspace) {
    return (
      <Frame title={t('gh.issuesTitle')}>
        <div className="warn-line" role="alert">
          {t('gh.err.issuesNoTab')}
        </div>
      </Frame>
    );
  }
  const folder = loaded?.top || workspace.cwd;
  const repoName = folder.split(/[\\/]/).filter(Boolean).pop() ?? folder;
  const items = loaded?.items ?? [];
  const matching = items.filter((i) => work_item_matches(i, search));
  const rows = [...matching.filter((i) => i.kind === 'issue'), ...matching.filter((i) => i.kind === 'task')];
  const pick = (item: WorkItem) => {
    setPicked(item);
    setBranch(branch_for_item(item));
    setError('');
  };
  const problem = branch_name_problem(branch);
  const start = async () => {
    if (!picked || problem || busy) return;
    setBusy(true);
    setError('');
    try {
      const id = await start_from_work_item(workspace, loaded?.top ?? '', picked, branch, agent);
      close();
      if (!id) toast('gh.startSlow', {}, 4000, 'warn');
    } catch (err) {
      setError(errorText(err));
      setBusy(false);
    }
  };
  const beside = (
    <span className="gh-repo" title={folder}>
      {repoName}
    </span>
  );
  if (picked) {
    const wt = problem ? '—' : buildWorktree(folder, branch, agent).wt;
    return (
      <Frame title={t('gh.issuesTitle')} beside={beside} className="gh-issues">
        <ItemRow item={picked} index={0} hot={false} />
        {picked.url && (
          <button type="button" className="btn link" onClick={() => void openUrl(picked.url)}>
            {t('gh.issueOpen')}
          </button>
        )}
        <b className="gh-start-head">{t('gh.startHead')}</b>
        <label className="gh-field">
          {t('gh.sumBranch')}
          <input
            autoFocus
            spellCheck={false}
            className={problem ? 'invalid' : undefined}
            value={branch}
            onChange={(e) => setBranch(e.target.value.trim())}
            onKeyDown={(e) => {
              if (e.key === 'Enter' && !e.nativeEvent.isComposing) void start();
            }}
          />
        </label>
        {problem && <div className="warn-line gh-branch-problem">{t(`gh.branch.${problem}`)}</div>}
        <div className="gh-field">
          {t('gh.sumFolder')} <code>{wt}</code>
        </div>
        <div className="gh-field gh-agents" role="radiogroup" aria-label={t('gh.sumAgent')}>
          {t('gh.sumAgent')}
          {WORK_ITEM_AGENTS.map((a) => (
            <label key={a}>
              <input type="radio" name="gh-agent" checked={agent === a} onChange={() => setAgent(a)} /> {a}
            </label>
          ))}
        </div>
        <div className="prompt-hint">{t('gh.startNote', { top: folder })}</div>
        <details className="gh-prompt">
          <summary>{t('gh.firstPrompt')}</summary>
          <pre>{item_prompt(picked)}</pre>
        </details>
        {error && (
          <div className="warn-line gh-error" role="alert">
            {error}
          </div>
        )}
        <div className="confirm-actions">
          <button
            type="button"
            className="btn"
            onClick={() => {
              setPicked(null);
              setError('');
            }}
          >
            {t('gh.back')}
          </button>
          <button
            type="button"
            className="btn primary gh-go"
            disabled={busy || problem !== null}
            onClick={() => void start()}
          >
            {t(busy ? 'gh.starting' : 'gh.startGo')}
          </button>
        </div>
      </Frame>
    );
  }
  const onKey = (e: React.KeyboardEvent) => {
    if (rows.length === 0) return;
    if (e.key === 'ArrowDown') {
      e.preventDefault();
      setHot((h) => (h + 1) % rows.length);
    } else if (e.key === 'ArrowUp') {
      e.preventDefault();
      setHot((h) => (h - 1 + rows.length) % rows.length);
    } else if (e.key === 'Enter' && !e.nativeEvent.isComposing) {
      e.preventDefault();
      const row = rows[Math.min(hot, rows.length - 1)];
      if (row) pick(row);
    }
  };
  const issues = rows.filter((i) => i.kind === 'issue');
  const tasks = rows.filter((i) => i.kind === 'task');
  const hotAt = Math.min(hot, Math.max(0, rows.length - 1));
  const group = (title: string, list: WorkItem[], offset: number) =>
    list.length > 0 && (
      <div className="gh-group">
        <div className="gh-group-head">
          {asSeen(title)} <span className="muted">{list.length}</span>
        </div>
        {list.map((item, i) => (
          <ItemRow
            key={item.key + (item.path ?? '')}
            item={item}
            index={offset + i}
            hot={offset + i === hotAt}
            hover={() => setHot(offset + i)}
            pick={() => pick(item)}
          />
        ))}
      </div>
    );
  return (
    <Frame title={t('gh.issuesTitle')} beside={beside} sub={t('gh.issuesSub')} className="gh-issues">
      <div className="gh-search-row">
        <input
          autoFocus
          className="gh-search"
          placeholder={t('gh.issuesSearch')}
          value={search}
          onChange={(e) => {
            setSearch(e.target.value);
            setHot(0);
          }}
          onKeyDown={onKey}
        />
        {items.length > 0 && (
          <span className="muted gh-count">
            {search ? `${matching.length} / ${items.length}` : items.length}
          </span>
        )}
      </div>
      {loadError && (
        <div className="warn-line" role="alert">
          <b>{t('gh.issuesLoadFail')}</b> {loadError}
        </div>
      )}
      {loaded?.issueError && (
        <div className="warn-line" role="alert">
          <b>{t('gh.issuesLoadFail')}</b> {loaded.issueError}
        </div>
      )}
      <div className="gh-list" role="listbox">
        {!loaded && !loadError && (
          <>
            <div className="gh-item placeholder" />
            <div className="gh-item placeholder" />
            <div className="gh-item placeholder" />
            <div className="muted">{t('gh.issuesLoading')}</div>
          </>
        )}
        {loaded && items.length === 0 && !loaded.issueError && (
          <div className="gh-empty">
            <b>{t('gh.issuesNone')}</b>
            <div className="muted">{t('gh.issuesNoneHint')}</div>
          </div>
        )}
        {loaded && items.length > 0 && rows.length === 0 && (
          <div className="muted">{t('gh.issuesNoMatch', { q: search })}</div>
        )}
        {group(t('gh.groupIssues'), issues, 0)}
        {group(t('gh.groupTasks'), tasks, issues.length)}
      </div>
      <div className="confirm-actions">
        {rows.length > 0 && <span className="muted gh-keys">{t('gh.issuesKeys')}</span>}
        <button type="button" className="btn" onClick={close}>
          {t('common.cancel')}
        </button>
      </div>
    </Frame>
  );
}

/**
 * The platform whose install command is shown: a server is Linux; this PC
 * is Windows only when the page says so. WebKitGTK's Safari-like user agent
 * names a Mac on Linux too, so no Mac is guessed from it.
 */
export const setup_platform = (serverId: string | null) =>
  serverId === null && onWindows() ? 'windows' : 'linux';

function GhSetupDialog({ problem, serverId }: { problem: 'missing' | 'auth'; serverId: string | null }) {
  const t = useTranslate();
  const hint = gh_install_hint(setup_platform(serverId));
  const shown = problem === 'missing' ? hint : 'gh auth login';
  const runs = problem === 'missing' ? runnable_hint(hint) : shown;
  return (
    <Frame
      title={t(problem === 'missing' ? 'gh.setupMissing' : 'gh.setupAuth')}
      sub={t(problem === 'missing' ? 'gh.setupMissingSub' : 'gh.setupAuthSub')}
      className="gh-setup"
    >
      <pre className="gh-command">{shown}</pre>
      {problem === 'missing' && <div className="prompt-hint">{t('gh.setupThenLogin')}</div>}
      <div className="confirm-actions">
        <button type="button" className="btn" onClick={() => void openUrl(GH_INSTALL_PAGE)}>
          {t('gh.setupSite')}
        </button>
        <button
          type="button"
          className="btn primary gh-go"
          onClick={() => {
            close();
            run_in_new_tab(serverId, runs, problem === 'missing' ? 'gh install' : 'gh auth login');
          }}
        >
          {t('gh.setupRun')}
        </button>
      </div>
    </Frame>
  );
}

function DialogOf({ dialog }: { dialog: GithubDialog }) {
  switch (dialog.kind) {
    case 'create':
      return <CreatePrDialog key={dialog.tabId} tabId={dialog.tabId} />;
    case 'merge':
      return <MergePrDialog key={dialog.tabId} tabId={dialog.tabId} />;
    case 'merged':
      return <MergedDialog tabId={dialog.tabId} number={dialog.number} />;
    case 'issues':
      return <IssuesDialog key={dialog.tabId ?? ''} tabId={dialog.tabId} />;
    case 'setup':
      return <GhSetupDialog problem={dialog.problem} serverId={dialog.serverId} />;
  }
}

export default function GithubLayer() {
  const dialog = useGithub((s) => s.dialog);
  const menu = useGithub((s) => s.menu);
  return (
    <>
      {menu && <PrMenu menu={menu} />}
      {dialog && <DialogOf dialog={dialog} />}
    </>
  );
}
