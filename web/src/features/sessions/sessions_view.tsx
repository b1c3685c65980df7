// The Sessions view of the conversations panel: a host's past
// conversations, searchable and grouped by folder, each resumed, forked,
// read or copied from its row.

import { useEffect, useState, type ReactNode } from 'react';
import type { ConversationEntry, ConversationMessage } from '../../api/records';
import { useTranslate } from '../../ui/use_translate';
import { translate } from '../../i18n/translate';
import { backendApi } from '../../ipc/backend_api';
import { invokeCommand } from '../../ipc/invoke';
import { readText, SHELL_KEYS } from '../../ipc/local_storage';
import { useStore } from '../../store/main_access';
import { copyText } from '../../ui/clipboard';
import { ModalBackdrop } from '../../ui/modal_backdrop';
import { Item, PopupMenu } from '../../ui/popup_menu';
import { forkBlockText } from '../fork/fork_open';
import type { ForkAnswer, ForkRequest } from '../fork/fork_request';
import { findPane } from '../tabs/layout';
import { onWindows } from '../tabs/pane_rules';
import { shellKindOf } from '../tabs/restore';
import {
  agentLabel,
  entryForkRequest,
  entryTabTitle,
  filterConversations,
  fullResumeCommand,
  knownRef,
  pageGroups,
  PAGE,
  relativeAge,
  resumeCommand as resumeCommandFor,
  savedTabRefs,
  usableFolder,
} from './sessions_rules';
import { loadConversations, setListFilter, useSessionsPanel } from './sessions_store';
import { asSeen } from '../../ui/shown_text';

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

const refOf = (sessionId: string) =>
  knownRef(sessionId, useStore.getState().tabs, savedTabRefs(readText(SHELL_KEYS.tabs)));

export function resumeCommandOf(entry: ConversationEntry): string {
  return resumeCommandFor(entry, refOf(entry.sessionId));
}

/** Opens a new tab that resumes the conversation; the panel closes first. */
export function resumeEntry(entry: ConversationEntry, host: string): void {
  const s = useStore.getState();
  s.toggleSessions(false);
  const command = resumeCommandOf(entry);
  if (!command) return void s.showToast(translate(s.locale, 'sessions.badId'), 4000, 'warn');
  const folder = usableFolder(entry) || undefined;
  const title = entryTabTitle(entry);
  if (host === 'local') return void s.openLocalTab(title, { cwd: folder, startup: command });
  const server = s.servers.find((x) => x.id === host);
  if (server) s.openSshTab(server, null, { cwd: folder, startup: command, title });
}

export function forkAnswerOf(entry: ConversationEntry, host: string): ForkAnswer {
  const s = useStore.getState();
  const shell = typeof s.settings?.defaultShell === 'string' ? s.settings.defaultShell : '';
  const kind = shellKindOf(shell, onWindows());
  const local: ForkRequest['shell'] = kind === 'pwsh' ? 'powershell' : kind;
  return entryForkRequest(entry, host, s.servers, refOf(entry.sessionId), local);
}

function copied(text: string): void {
  const s = useStore.getState();
  void copyText(text).then(() => s.showToast(translate(s.locale, 'term.copied'), 1200, 'success'));
}

function openPath(path: string): void {
  invokeCommand('plugin:opener|open_path', { path }).catch((e: unknown) =>
    useStore.getState().showToast(errorText(e), 5000, 'warn'),
  );
}

/** The first case-insensitive occurrence of the search text, marked. */
function Marked({ text, needle }: { text: string; needle: string }): ReactNode {
  const n = needle.trim().toLowerCase();
  const at = n ? text.toLowerCase().indexOf(n) : -1;
  if (at < 0) return text;
  return (
    <>
      {text.slice(0, at)}
      <mark>{text.slice(at, at + n.length)}</mark>
      {text.slice(at + n.length)}
    </>
  );
}

function EntryMenu(props: {
  entry: ConversationEntry;
  host: string;
  at: { x: number; y: number };
  close: () => void;
  onLog: () => void;
}) {
  const t = useTranslate();
  const locale = useStore((s) => s.locale);
  const { entry, host, close } = props;
  const fork = forkAnswerOf(entry, host);
  const forkTitle = fork && 'block' in fork ? forkBlockText(locale, fork.block) : undefined;
  const full = fullResumeCommand(entry, resumeCommandOf(entry), host);
  return (
    <PopupMenu at={props.at} close={close} className="sessions-item-menu">
      <Item close={close} label={`▶ ${t('sessions.menuResume')}`} run={() => resumeEntry(entry, host)} />
      <Item
        close={close}
        label={t('fork.menu')}
        title={forkTitle}
        disabled={!fork || 'block' in fork}
        run={() => {
          if (!fork || !('req' in fork)) return;
          useStore.getState().toggleSessions(false);
          useStore.getState().openForkDialog(fork.req);
        }}
      />
      <Item close={close} label={t('sessions.menuViewLog')} run={props.onLog} />
      <Item close={close} label={t('sessions.menuCopyCmd')} disabled={!full} run={() => copied(full)} />
      <hr />
      <Item close={close} label={t('sessions.menuCopyId')} run={() => copied(entry.sessionId)} />
      <Item close={close} label={t('sessions.menuCopyPath')} run={() => copied(entry.path)} />
      {host === 'local' && <hr />}
      {host === 'local' && (
        <Item close={close} label={t('sessions.menuOpenLog')} run={() => openPath(entry.path)} />
      )}
      {host === 'local' && entry.cwd && (
        <Item close={close} label={t('sessions.menuOpenCwd')} run={() => openPath(entry.cwd)} />
      )}
    </PopupMenu>
  );
}

function TranscriptDialog(props: { entry: ConversationEntry; host: string; close: () => void }) {
  const t = useTranslate();
  const { entry, host, close } = props;
  const [turns, setTurns] = useState<ConversationMessage[] | null>(null);
  const [error, setError] = useState('');
  useEffect(() => {
    let current = true;
    const read =
      host === 'local'
        ? backendApi.sessionLogLocal(entry.path)
        : backendApi.sessionLogRemote(host, entry.path);
    // An answer for a conversation the dialog no longer shows is dropped.
    read.then(
      (list) => current && setTurns(list),
      (e: unknown) => current && setError(errorText(e)),
    );
    return () => {
      current = false;
    };
  }, [entry.sessionId, entry.path, host]);
  return (
    <ModalBackdrop onClose={close}>
      <div className="confirm-card prompt-wide sessions-log" role="dialog" aria-modal="true">
        <div className="modal-head">
          <b title={asSeen(entry.path, true)}>{asSeen(entry.title)}</b>
          <button type="button" className="btn icon" title={t('common.close')} onClick={close}>
            ×
          </button>
        </div>
        <div className="sessions-log-body">
          {error ? (
            <div className="warn-line">{error}</div>
          ) : turns === null ? (
            <div className="sessions-loading">{t('sessions.loading')}</div>
          ) : turns.length === 0 ? (
            <div>{t('sessions.logEmpty')}</div>
          ) : (
            turns.map((turn, i) => (
              <div key={i} className={`sessions-turn ${turn.role === 'user' ? 'user' : 'agent'}`}>
                <b>{turn.role === 'user' ? t('sessions.roleUser') : agentLabel(entry.agent)}</b>
                <pre>{turn.text}</pre>
              </div>
            ))
          )}
        </div>
        <div className="confirm-actions">
          <button
            type="button"
            className="btn primary"
            onClick={() => {
              close();
              resumeEntry(entry, host);
            }}
          >
            ▶ {t('sessions.menuResume')}
          </button>
        </div>
      </div>
    </ModalBackdrop>
  );
}

/** The active pane's folder ("" when none). */
function useActiveFolder(): string {
  return useStore((s) => {
    const tab = s.tabs.find((x) => x.id === s.activeTabId);
    const pane = tab && findPane(tab.layout, tab.activePaneId);
    return pane?.cwd || pane?.launchCwd || '';
  });
}

export function SessionsView() {
  const t = useTranslate();
  const p = useSessionsPanel();
  const host = p.host;
  const activeFolder = useActiveFolder();
  const [menu, setMenu] = useState<{ entry: ConversationEntry; at: { x: number; y: number } } | null>(null);
  const [log, setLog] = useState<ConversationEntry | null>(null);
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 30_000);
    return () => clearInterval(timer);
  }, []);
  const cached = p.cache[host];
  const loading = p.loading[host] === true;
  const error = p.error[host] ?? '';
  const filtered = filterConversations(cached?.list ?? [], {
    search: p.search,
    scope: p.scope,
    activeFolder,
    agent: p.agent,
  });
  useEffect(() => {
    if (filtered.agent !== p.agent) useSessionsPanel.setState({ agent: filtered.agent });
  }, [filtered.agent, p.agent]);
  const collapsed = new Set(p.collapsed);
  const paged = pageGroups(filtered.groups, collapsed, p.visible);
  const age = (ms: number) => {
    const a = relativeAge(ms, now);
    return t(a.key, a.n === undefined ? undefined : { n: a.n });
  };
  const openMenu = (entry: ConversationEntry, x: number, y: number) => setMenu({ entry, at: { x, y } });
  return (
    <div className="sessions-list-view">
      <div className="sessions-tools">
        <input
          className="sessions-search"
          placeholder={t('sessions.search')}
          value={p.search}
          onChange={(e) => setListFilter({ search: e.target.value })}
        />
        <button
          type="button"
          className={`btn ghost sessions-scope${p.scope === 'cwd' ? ' active' : ''}`}
          disabled={!activeFolder}
          title={activeFolder || undefined}
          onClick={() => setListFilter({ scope: p.scope === 'cwd' ? 'all' : 'cwd' })}
        >
          {t(p.scope === 'cwd' ? 'sessions.scopeCwd' : 'sessions.scopeAll')}
        </button>
        <button
          type="button"
          className="btn ghost sessions-refresh"
          title={t('sessions.refresh')}
          aria-busy={loading}
          onClick={() => void loadConversations(host, true)}
        >
          ⟳
        </button>
      </div>
      {filtered.agents.length > 1 && (
        <div className="sessions-agents">
          <button
            type="button"
            className={`btn ghost${filtered.agent === 'all' ? ' active' : ''}`}
            onClick={() => setListFilter({ agent: 'all' })}
          >
            {t('sessions.scopeAll')}
          </button>
          {filtered.agents.map(({ agent, count }) => (
            <button
              type="button"
              key={agent}
              className={`btn ghost${filtered.agent === agent ? ' active' : ''}`}
              onClick={() => setListFilter({ agent })}
            >
              {agentLabel(agent)} {count}
            </button>
          ))}
        </div>
      )}
      {loading && !cached && <div className="sessions-loading">{t('sessions.loading')}</div>}
      {error && <div className="warn-line sessions-error">{error}</div>}
      {!error && cached && filtered.total === 0 && (
        <div className="sessions-empty">{t('sessions.empty')}</div>
      )}
      <div className="sessions-groups">
        {paged.map(({ group, collapsed: shut, shown }) => (
          <div key={group.key} className="sessions-group">
            <button
              type="button"
              className="sessions-group-head"
              title={group.firstCwd}
              onClick={() =>
                useSessionsPanel.setState({
                  collapsed: shut ? p.collapsed.filter((k) => k !== group.key) : [...p.collapsed, group.key],
                })
              }
            >
              <span className={`chevron${shut ? '' : ' open'}`}>▸</span>{' '}
              <Marked text={group.label} needle={p.search} />{' '}
              <span className="count">{group.entries.length}</span>
            </button>
            {shown.map((entry) => (
              <div
                key={entry.path}
                className="sessions-row"
                role="button"
                tabIndex={0}
                data-session={entry.sessionId}
                title={fullResumeCommand(entry, resumeCommandOf(entry), asSeen(host))}
                onClick={() => resumeEntry(entry, host)}
                onKeyDown={(e) => {
                  if (e.key === 'Enter') resumeEntry(entry, host);
                }}
                onContextMenu={(e) => {
                  e.preventDefault();
                  openMenu(entry, e.clientX, e.clientY);
                }}
              >
                <span className="sessions-row-title">
                  <Marked text={entry.title} needle={p.search} />
                </span>
                <span className="sessions-row-agent">{agentLabel(entry.agent)}</span>
                <span className="sessions-row-age">{age(entry.mtimeMs)}</span>
                <button
                  type="button"
                  className="btn icon sessions-row-more"
                  title={t('sessions.itemMenu')}
                  onClick={(e) => {
                    e.stopPropagation();
                    const box = e.currentTarget.getBoundingClientRect();
                    openMenu(entry, box.left, box.bottom);
                  }}
                >
                  ⋯
                </button>
              </div>
            ))}
          </div>
        ))}
      </div>
      {filtered.total > p.visible && (
        <button
          type="button"
          className="btn ghost sessions-more"
          onClick={() => useSessionsPanel.setState({ visible: p.visible + PAGE })}
        >
          ▾ {t('sessions.more')} ({filtered.total - p.visible})
        </button>
      )}
      {menu && (
        <EntryMenu
          entry={menu.entry}
          host={host}
          at={menu.at}
          close={() => setMenu(null)}
          onLog={() => setLog(menu.entry)}
        />
      )}
      {log && <TranscriptDialog entry={log} host={host} close={() => setLog(null)} />}
    </div>
  );
}
