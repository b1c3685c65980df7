// The Agents view of the conversations panel: every connected pane that
// runs an agent, as a list with quick keys and a prompt field, or as a
// board of four columns.

import { useEffect, useState } from 'react';
import { useTranslate } from '../../ui/use_translate';
import { backendApi } from '../../ipc/backend_api';
import { textToBase64 } from '../../ipc/base64';
import { useStore } from '../../store/main_access';
import type { Pane } from '../../store/tab_types';
import { openQueuePanel, queueCounts, queuePromptLast, useWorkQueue } from '../coord/work_queue';
import { openReviewFromMenu } from '../review/review_open';
import { typePrompt } from '../terminal/transport';
import {
  agentRows,
  BOARD_COLUMNS,
  boardColumns,
  lastFolderPart,
  paneAgentName,
  paneHostLabel,
  stateDuration,
  unseenCall,
  type AgentRow,
} from './sessions_rules';
import { setAgentsLayout, useSessionsPanel } from './sessions_store';
import { asSeen, useNameSeen } from '../../ui/shown_text';

const REDRAW_MS = 30_000;
const BOARD_TITLES = {
  working: 'board.working',
  need: 'board.need',
  review: 'board.review',
  idle: 'board.idle',
};
const SUMMARY_STATES = ['waiting', 'stalled', 'working', 'done'];

const send = (sessionId: string | undefined, text: string) => {
  if (sessionId) void backendApi.sshSend(sessionId, textToBase64(text)).catch(() => {});
};

function useDuration() {
  const t = useTranslate();
  return (pane: Pane, now: number) => {
    const d = stateDuration(pane.agentStateAt, now);
    return d ? t(d.key, { n: d.n ?? 0, h: d.h ?? 0, m: d.m ?? 0 }) : '';
  };
}

function PromptField({ row }: { row: AgentRow }) {
  const t = useTranslate();
  const { pane, tab } = row;
  const draft = useSessionsPanel((s) => s.drafts[pane.id] ?? '');
  const waiting = useWorkQueue((s) => queueCounts(s.items, pane.id));
  const working = row.state === 'working';
  const setDraft = (text: string) =>
    useSessionsPanel.setState((s) => ({ drafts: { ...s.drafts, [pane.id]: text } }));
  const submit = () => {
    const text = draft.trim();
    if (!text || !pane.sessionId) return;
    if (working || waiting.wait > 0) queuePromptLast(pane.id, text, tab.title);
    else void typePrompt(pane.sessionId, text).catch(() => {});
    setDraft('');
  };
  if (pane.queuedPrompt)
    return (
      <div className="agents-queued">
        ⧗ {t('agents.queued')} <span>{String(pane.queuedPrompt)}</span>
        <button
          type="button"
          className="btn icon"
          title={t('common.cancel')}
          onClick={() => useStore.getState().setPane(tab.id, pane.id, { queuedPrompt: undefined })}
        >
          ×
        </button>
      </div>
    );
  return (
    <div className="agents-prompt">
      <input
        value={draft}
        placeholder={t(working ? 'agents.queuePlaceholder' : 'agents.sendPlaceholder')}
        onChange={(e) => setDraft(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && !e.nativeEvent.isComposing) submit();
        }}
      />
      <button type="button" className="btn" disabled={!draft.trim() || !pane.sessionId} onClick={submit}>
        {t(working ? 'agents.queue' : 'agents.send')}
      </button>
      {waiting.wait + waiting.problem > 0 && (
        <button type="button" className="btn ghost agents-queue-chip" onClick={openQueuePanel}>
          ☰ {t('queue.inLine', { n: waiting.wait })}
          {waiting.problem > 0 ? ' ⚠' : ''}
        </button>
      )}
    </div>
  );
}

function ListRow({ row, now }: { row: AgentRow; now: number }) {
  const t = useTranslate();
  const seenName = useNameSeen();
  const servers = useStore((s) => s.servers);
  const duration = useDuration();
  const { pane, tab, state } = row;
  const folder = pane.cwd || pane.launchCwd || '';
  const asks = state === 'waiting' || state === 'stalled';
  const select = () => useStore.getState().setActivePane(tab.id, pane.id);
  return (
    <div
      className={`agents-row state-${state}`}
      role="button"
      tabIndex={0}
      data-pane={pane.id}
      onClick={select}
      onKeyDown={(e) => {
        if (e.key === 'Enter' && e.target === e.currentTarget) select();
      }}
    >
      <div className="agents-row-head">
        <b>{seenName(tab.title)}</b>
        <span className="agents-state">
          {t(`agent.${state}`)} {duration(pane, now)}
        </span>
      </div>
      <div className="agents-row-place">
        {paneHostLabel(pane, servers, t('sessions.local'))}
        {folder && ` · ${lastFolderPart(folder)}`} <span className="badge">{paneAgentName(pane)}</span>
      </div>
      {asks && pane.agentLastLine && <div className="agents-last-line">{pane.agentLastLine}</div>}
      <div className="agents-row-tools" onClick={(e) => e.stopPropagation()}>
        <button
          type="button"
          className="btn icon"
          title={t(pane.muteNotify ? 'agent.unmute' : 'agent.mute')}
          onClick={() => useStore.getState().setPane(tab.id, pane.id, { muteNotify: !pane.muteNotify })}
        >
          {pane.muteNotify ? '🔕' : '🔔'}
        </button>
        {folder && (
          <button
            type="button"
            className="btn icon agents-review"
            title={t('review.toolbar')}
            onClick={() => openReviewFromMenu(tab.id, pane.id)}
          >
            ±
          </button>
        )}
        {asks && (
          <span className="agents-keys">
            <button
              type="button"
              className="btn icon"
              title={t('agents.sendEnter')}
              onClick={() => send(pane.sessionId, '\r')}
            >
              ↵
            </button>
            <button
              type="button"
              className="btn icon"
              title={t('agents.sendEsc')}
              onClick={() => send(pane.sessionId, '\u001b')}
            >
              esc
            </button>
            {['1', '2', '3'].map((d) => (
              <button type="button" key={d} className="btn icon" onClick={() => send(pane.sessionId, d)}>
                {d}
              </button>
            ))}
          </span>
        )}
      </div>
      {!asks && (
        <div onClick={(e) => e.stopPropagation()}>
          <PromptField row={row} />
        </div>
      )}
    </div>
  );
}

function Board({ rows, now }: { rows: AgentRow[]; now: number }) {
  const t = useTranslate();
  const seenName = useNameSeen();
  const servers = useStore((s) => s.servers);
  const attnRead = useStore((s) => s.attnRead);
  const agentsOnly = useStore((s) => s.settings?.notifyAgentsOnly !== false);
  const duration = useDuration();
  const columns = boardColumns(rows);
  return (
    <div className="agents-board">
      {BOARD_COLUMNS.map((c) => (
        <div key={c} className={`agents-column column-${c}`}>
          <div className="agents-column-head">
            {t(BOARD_TITLES[c])} <span className="count">{columns[c].length}</span>
          </div>
          {columns[c].length === 0 && <div className="muted">{t('board.empty')}</div>}
          {columns[c].map(({ pane, tab, state }) => {
            const folder = pane.cwd || pane.launchCwd || '';
            return (
              <div
                key={pane.id}
                className="agents-card"
                role="button"
                tabIndex={0}
                title={asSeen(pane.cwd, true)}
                onClick={() => useStore.getState().setActivePane(tab.id, pane.id)}
              >
                <span className={`dot state-${state}`} /> <b>{seenName(tab.title)}</b>
                {unseenCall(pane, attnRead, agentsOnly) && (
                  <span className="badge new">{t('board.unread')}</span>
                )}
                <div className="agents-row-place">
                  {paneHostLabel(pane, servers, t('sessions.local'))}
                  {folder && ` · ${lastFolderPart(folder)}`}
                </div>
                {c === 'need' && pane.agentLastLine && (
                  <div className="agents-last-line">{pane.agentLastLine}</div>
                )}
                <div className="agents-state">
                  {t(`agent.${state}`)}
                  {pane.agentStateAt ? ` · ${duration(pane, now)}` : ''}
                </div>
              </div>
            );
          })}
        </div>
      ))}
    </div>
  );
}

export function AgentsView() {
  const t = useTranslate();
  const tabs = useStore((s) => s.tabs);
  const layout = useSessionsPanel((s) => s.layout);
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), REDRAW_MS);
    return () => clearInterval(timer);
  }, []);
  const rows = agentRows(tabs);
  return (
    <div className="agents-view">
      <div className="agents-summary">
        {rows.length === 0 && <span>{t('agents.none')}</span>}
        {SUMMARY_STATES.map((state) => {
          const n = rows.filter((r) => r.state === state).length;
          return n > 0 ? (
            <span key={state} className={`chip state-${state}`}>
              {t(`agent.${state}`)} {n}
            </span>
          ) : null;
        })}
        <span className="agents-layout">
          {(['list', 'board'] as const).map((l) => (
            <button
              type="button"
              key={l}
              className={`btn ghost${layout === l ? ' active' : ''}`}
              onClick={() => setAgentsLayout(l)}
            >
              {t(l === 'list' ? 'agents.viewList' : 'agents.viewBoard')}
            </button>
          ))}
        </span>
      </div>
      {layout === 'board' ? (
        <Board rows={rows} now={now} />
      ) : rows.length === 0 ? (
        <div className="agents-empty">{t('agents.emptyHint')}</div>
      ) : (
        rows.map((row) => <ListRow key={row.pane.id} row={row} now={now} />)
      )}
    </div>
  );
}
