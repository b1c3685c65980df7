// The main window's last row: the active pane and its state on the left;
// on the right the bell, agents by state, forwards, folder, usage and
// budget, broadcast, the app-has-the-mouse notice, screenshot upload,
// terminal size and the palette key.
// It also runs the usage readings and warns when a budget is near or over.

import './status.css';
import { useEffect, useMemo, useRef, useState } from 'react';
import { backendApi } from '../../ipc/backend_api';
import { textToBase64 } from '../../ipc/base64';
import { openDialog, openUrl } from '../../ipc/shell_dialogs';
import { translate, type MessageParams } from '../../i18n/translate';
import { useStore } from '../../store/main_access';
import type { MainStore } from '../../store/types';
import type { Pane } from '../../store/tab_types';
import { AttentionBell } from '../alerts/attention_bell';
import { AssistantStatusItem } from '../assistant/assistant_status_item';
import { AppMouseNotice } from './app_mouse_notice';
import { useChipRoom } from './chip_room';
import { notifyUser } from '../alerts/notify_user';
import { bindingLabel, defaultChordLabel, paletteChipLabel } from '../keys/chords';
import { useTerminalFocus } from '../keys/terminal_focus';
import { paneQuoteKind } from '../snippets/snippet_run';
import { findPane } from '../tabs/layout';
import {
  BudgetWatch,
  agentCounts,
  budgetLevel,
  combineUsage,
  folderChipText,
  paneBadge,
  shortCount,
  tokensOf,
  typedUploadPath,
  usageTotalOf,
  type UsageTotal,
} from './status_model';
import { groupRows, serverGroups, type RemoteRow } from './remote_usage';
import { LOCAL_READING, PLANS_READING, REMOTE_READING, documentPage, startReadings } from './usage_readings';
import { openUsage } from '../usage/usage_open';
import { noteLimitReading } from '../limits/limits_page';
import { notePlanReadings, noteRecent, noteRemoteRows } from '../usage/usage_store';
import { costTooLarge, planReadings, type AgentPlanReading, type UsageRecent } from '../usage/usage_model';
import { ChiefToggle } from '../chief/chief_feature';
import { paneLiveFolder } from '../tabs/coord_names';
import { asSeen, useNameSeen } from '../../ui/shown_text';

const IMAGE_EXTENSIONS = ['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp', 'svg'];

const text = (v: unknown) => (typeof v === 'string' ? v : '');
/** Dollars without the sign, which the sentences around them carry; ∞ for a cost too large to be real. */
const usd = (n: number | null) => (n === null || costTooLarge(n) ? '∞' : n.toFixed(2));
/** A tooltip with the bound key in brackets, which the tooltip layer shows as a key cap. */
const withKey = (tip: string, key: string) => (key ? `${tip} (${key})` : tip);

function useT() {
  const locale = useStore((s) => s.locale);
  return useMemo(() => (key: string, params?: MessageParams) => translate(locale, key, params), [locale]);
}

/** The active pane of the active tab, none while the chief's tab is active. */
function activePaneOf(s: MainStore): Pane | undefined {
  const tab = s.tabs.find((t) => t.id === s.activeTabId);
  return !tab || tab.chief ? undefined : findPane(tab.layout, tab.activePaneId);
}

const activeTitleOf = (s: MainStore) => {
  const tab = s.tabs.find((t) => t.id === s.activeTabId);
  return tab?.title || activePaneOf(s)?.title || '';
};

const agentName = (agent: string) => (agent === 'claude' ? 'Claude' : agent === 'codex' ? 'Codex' : agent);

/** Local usage and plan limits, read on their schedules for the life of the bar. */
function useUsageReadings() {
  const projects = useStore((s) => s.projects);
  const [local, setLocal] = useState<{ total: UsageTotal | null; byProject: Array<UsageTotal | null> }>({
    total: null,
    byProject: [],
  });
  const [plans, setPlans] = useState<AgentPlanReading[] | null>(null);
  const [loading, setLoading] = useState(false);
  const budgeted = useMemo(() => projects.filter((p) => p.budgetUsd > 0), [projects]);
  const readPlans = async () => {
    setLoading(true);
    try {
      const list = planReadings(await backendApi.agentPlans());
      setPlans(list);
      notePlanReadings(list, Date.now());
      noteLimitReading(list);
    } finally {
      setLoading(false);
    }
  };
  useEffect(() => {
    let live = true;
    const stop = startReadings(
      [
        {
          ...LOCAL_READING,
          run: async () => {
            const report = await backendApi.usageReport(budgeted.map((p) => p.path));
            if (!live) return;
            setLocal({ total: usageTotalOf(report.total), byProject: report.byProject.map(usageTotalOf) });
            noteRecent(report.recent as UsageRecent[]);
          },
        },
        { ...PLANS_READING, run: () => (live ? readPlans() : Promise.resolve()) },
      ],
      documentPage,
    );
    return () => {
      live = false;
      stop();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [budgeted]);
  return { local, budgeted, plans, loading, refreshPlans: () => void readPlans().catch(() => {}) };
}

/**
 * Usage on servers, read on its own schedule for the life of the bar: each
 * group is asked through its servers in turn until one answers; a group
 * without an answer keeps its last rows.
 */
function useRemoteUsage(): UsageTotal | null {
  const [total, setTotal] = useState<UsageTotal | null>(null);
  useEffect(() => {
    let live = true;
    const held = new Map<string, { rows: RemoteRow[]; total: UsageTotal }>();
    const publish = () => {
      noteRemoteRows([...held.values()].flatMap((g) => g.rows));
      setTotal([...held.values()].reduce<UsageTotal | null>((sum, g) => combineUsage(sum, g.total), null));
    };
    const read = async () => {
      const s = useStore.getState();
      if (s.settings?.remoteUsage === false) {
        held.clear();
        publish();
        return;
      }
      const groups = serverGroups(s.tabs, s.servers);
      for (const key of [...held.keys()]) if (!groups.some((g) => g.key === key)) held.delete(key);
      for (const group of groups) {
        for (const server of group.servers) {
          if (!live) return;
          try {
            const answer = await backendApi.usageRemote(
              server.id,
              group.folders.map((f) => f.path),
            );
            const groupTotal = usageTotalOf(answer.total);
            if (groupTotal?.found)
              held.set(group.key, {
                rows: groupRows(group, groupTotal, answer.byProject),
                total: groupTotal,
              });
            break;
          } catch {
            // The next server of the group may answer; with none, the group keeps its last rows.
          }
        }
      }
      if (live) publish();
    };
    const stop = startReadings([{ ...REMOTE_READING, run: read }], documentPage);
    return () => {
      live = false;
      stop();
    };
  }, []);
  return total;
}

/** Warns once per rise of a budget's level: a toast in the focused window, else a desktop notice. */
function useBudgetWarnings(
  combined: UsageTotal | null,
  budgeted: MainStore['projects'],
  byProject: Array<UsageTotal | null>,
) {
  const [watch] = useState(() => new BudgetWatch());
  const cap = useStore((s) => Number(s.settings?.budgetUsd ?? 0));
  const notify = useStore((s) => s.settings?.notifyEnabled !== false);
  const t = useT();
  useEffect(() => {
    if (!notify) return;
    const checks: Array<[string, number, number, string]> = [
      ['all', combined?.costUsd ?? 0, cap, t('budget.everything')],
    ];
    budgeted.forEach((p, i) => checks.push([p.path, byProject[i]?.costUsd ?? 0, p.budgetUsd, p.path]));
    for (const [key, cost, limit, what] of checks) {
      const level = watch.check(key, cost, limit);
      if (level === null) continue;
      const title = t(level === 2 ? 'budget.overTitle' : 'budget.nearTitle');
      const body = t(level === 2 ? 'budget.overBody' : 'budget.nearBody', {
        what,
        spent: usd(cost),
        cap: usd(limit),
      });
      if (document.hasFocus())
        useStore.getState().showToast(`${title} — ${body}`, 8000, level === 2 ? 'warn' : 'info');
      else notifyUser(title, body, `budget:${key}:${level}`);
    }
  }, [combined, budgeted, byProject, cap, notify, watch, t]);
}

function UsageChip(props: {
  combined: UsageTotal | null;
  split: { local: number; remote: number } | null;
  plans: AgentPlanReading[] | null;
  loading: boolean;
  refresh: () => void;
}) {
  const t = useT();
  const cap = useStore((s) => Number(s.settings?.budgetUsd ?? 0));
  const { combined, plans } = props;
  const shownPlans = (plans ?? []).filter((p) => p.session || p.weekly);
  const hasUsage = !!combined && combined.found && (combined.costUsd > 0 || combined.messages > 0);
  // Nothing found and no plan window to show: a chip of zeros says nothing.
  if (!hasUsage && shownPlans.length === 0) return null;
  const u = combined ?? usageTotalOf({})!;
  const share = cap > 0 ? u.costUsd / cap : 0;
  const level = budgetLevel(u.costUsd, cap);
  const tip = [
    t('usage.tip', {
      input: shortCount(u.input),
      output: shortCount(u.output),
      cache: shortCount(u.cacheRead + u.cacheWrite),
      msgs: u.messages,
    }),
    ...(props.split
      ? [t('usage.split', { local: usd(props.split.local), remote: usd(props.split.remote) })]
      : []),
    t('usageWin.clickHint'),
  ].join('\n');
  return (
    <div className="status-item usage clickable" title={tip} onClick={() => openUsage()}>
      {shownPlans.length > 0 ? (
        shownPlans.map((p) => {
          const w = p.session ?? p.weekly!;
          return (
            <span key={p.agent} className={`plan-chip pc-${p.agent}`}>
              ✦ {agentName(p.agent)} {Math.round(w.usedPercent)}%
              <span className="plan-tag">{p.session ? '5h' : t('usage.weekTag')}</span>
            </span>
          );
        })
      ) : (
        <span>
          ✦ {costTooLarge(u.costUsd) ? t('usage.costTooLarge') : `$${usd(u.costUsd)}`} ·{' '}
          {shortCount(tokensOf(u))}
        </span>
      )}
      {cap > 0 && (
        <span
          className={`budget-bar${level === 2 ? ' over' : level === 1 ? ' near' : ''}`}
          title={t('budget.gauge', { spent: usd(u.costUsd), cap: usd(cap) })}
        >
          <span style={{ width: `${Math.min(share, 1) * 100}%` }} />
        </span>
      )}
      <button
        type="button"
        className={`plan-refresh${props.loading ? ' loading' : ''}`}
        title={t('status.planRefresh')}
        aria-label={t('status.planRefresh')}
        onClick={(e) => {
          e.stopPropagation();
          props.refresh();
        }}
      >
        ⟳
      </button>
    </div>
  );
}

/** Picks an image, uploads it for the pane active at the press, and types its path there. */
async function pickAndUpload(pane: Pane, t: (key: string) => string): Promise<void> {
  const picked = await openDialog({
    multiple: false,
    filters: [{ name: 'Image', extensions: IMAGE_EXTENSIONS }],
  });
  const path = Array.isArray(picked) ? picked[0] : picked;
  if (!path) return;
  let remote: string;
  try {
    remote = await backendApi.uploadLocalImage(path, pane.kind === 'ssh' ? (pane.serverId ?? null) : null);
  } catch (err) {
    useStore.getState().showToast(err instanceof Error ? err.message : String(err), 6000, 'warn');
    return;
  }
  const typed = typedUploadPath(remote, paneQuoteKind(pane));
  if (typed === null) {
    useStore.getState().showToast(t('drop.badName'), 6000, 'warn');
    return;
  }
  if (pane.sessionId)
    void backendApi.sshSend(pane.sessionId, textToBase64(typed)).catch(() => {
      // The pane closed meanwhile; the upload itself is done.
    });
}

export function StatusBar() {
  const t = useT();
  const chipsRef = useRef<HTMLDivElement>(null);
  useChipRoom(chipsRef);
  const pane = useStore(activePaneOf);
  const title = useStore(activeTitleOf);
  const seenName = useNameSeen();
  const tabs = useStore((s) => s.tabs);
  const servers = useStore((s) => s.servers);
  const settings = useStore((s) => s.settings);
  const broadcast = useStore((s) => s.broadcast);
  const scope = useStore((s) => s.broadcastScope);
  const inTerminal = useTerminalFocus();
  const counts = useMemo(() => agentCounts(tabs), [tabs]);
  const readings = useUsageReadings();
  const remote = useRemoteUsage();
  const combined = combineUsage(readings.local.total, remote);
  useBudgetWarnings(combined, readings.budgeted, readings.local.byProject);

  const detect = settings?.agentDetect !== false;
  const pasteOn = settings?.pasteUpload !== false;
  const toolbarAuto = (typeof settings?.paneToolbar === 'string' ? settings.paneToolbar : 'auto') === 'auto';
  const saved = pane?.kind === 'ssh' ? servers.find((s) => s.id === pane.serverId) : undefined;
  const forwards =
    pane?.status === 'connected' && Array.isArray(saved?.forwards)
      ? (saved.forwards as Array<Record<string, unknown>>)
      : [];
  const waitKey = bindingLabel(
    settings?.keybinds as Record<string, string> | undefined,
    'gotoWaiting',
    defaultChordLabel('gotoWaiting'),
  );
  const paletteLabel = paletteChipLabel(settings?.keybinds as Record<string, string> | undefined, inTerminal);
  const flipPaste = () => useStore.getState().updateSettings({ pasteUpload: !pasteOn });
  const onKeyActivate = (run: () => void) => (e: React.KeyboardEvent) => {
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      run();
    }
  };

  return (
    <footer className="statusbar status-bar">
      <div className="status-left">
        <ChiefToggle place="status" />
        {pane ? (
          <>
            <span className={`status-kind ${pane.status}`} aria-hidden="true">
              {pane.kind === 'ssh' ? '⛁' : '›_'}
            </span>
            <span className="status-title" dir="auto">
              {seenName(title)}
            </span>
            {pane.kind === 'ssh' && pane.host && (
              <span className="status-sep">
                {text(pane.user)}@{asSeen(pane.host)}
              </span>
            )}
            <span className={paneBadge(pane).className}>{t(paneBadge(pane).textKey)}</span>
          </>
        ) : (
          <span className="status-muted">{t('status.noSession')}</span>
        )}
      </div>
      <div className="status-right" ref={chipsRef}>
        <AttentionBell />
        {detect && counts.waiting + counts.working + counts.done > 0 && (
          <button
            type="button"
            className={`status-item agent-chip${counts.waiting > 0 ? ' has-waiting' : ''}`}
            title={withKey(t('agent.chipHint'), waitKey)}
            onClick={() => useStore.getState().gotoWaitingPane()}
          >
            {counts.waiting > 0 && <span className="chip-wait">⏸ {counts.waiting}</span>}
            {counts.working > 0 && <span className="chip-work">▶ {counts.working}</span>}
            {counts.done > 0 && <span className="chip-done">✓ {counts.done}</span>}
          </button>
        )}
        {forwards.length > 0 && (
          <button
            type="button"
            className="status-item fwd-chip"
            title={forwards
              .map((f) => `localhost:${f.localPort} → ${f.remoteHost}:${f.remotePort}`)
              .join('\n')}
            onClick={() => void openUrl(`http://localhost:${Number(forwards[0].localPort)}`).catch(() => {})}
          >
            ⇄ {forwards.map((f) => String(f.localPort)).join(' ')}
          </button>
        )}
        {pane && paneLiveFolder(pane) && (
          <span className="status-item cwd" title={asSeen(paneLiveFolder(pane), true)}>
            {folderChipText(asSeen(paneLiveFolder(pane)))}
          </span>
        )}
        <UsageChip
          combined={combined}
          split={remote ? { local: readings.local.total?.costUsd ?? 0, remote: remote.costUsd } : null}
          plans={readings.plans}
          loading={readings.loading}
          refresh={readings.refreshPlans}
        />
        {broadcast && (
          <span className="status-item broadcast-live" title={t('palette.broadcast')}>
            <button
              type="button"
              className="broadcast-label"
              onClick={() => useStore.getState().toggleBroadcast(false)}
            >
              ⦿ {t('broadcast.on')}
            </button>
            <button
              type="button"
              className="broadcast-scope"
              title={t('broadcast.scopeHint')}
              onClick={(e) => {
                e.stopPropagation();
                useStore.getState().setBroadcastScope(scope === 'all' ? 'tab' : 'all');
              }}
            >
              {t(scope === 'all' ? 'broadcast.all' : 'broadcast.tab')}
            </button>
          </span>
        )}
        {pane?.appMouse === true && toolbarAuto && <AppMouseNotice />}
        <span
          className={`status-item paste-toggle${pasteOn ? ' on' : ''}`}
          role="switch"
          tabIndex={0}
          aria-checked={pasteOn}
          aria-label={t('paste.toggleLabel')}
          title={t(pasteOn ? 'paste.toggleOn' : 'paste.toggleOff')}
          onClick={flipPaste}
          onKeyDown={onKeyActivate(flipPaste)}
        >
          📋 {pasteOn ? 'ON' : 'OFF'}
        </span>
        {pane && (
          <span
            className="status-item paste-pick"
            role="button"
            tabIndex={0}
            title={t('paste.pickFile')}
            aria-label={t('paste.pickFile')}
            onClick={() => void pickAndUpload(pane, t)}
            onKeyDown={onKeyActivate(() => void pickAndUpload(pane, t))}
          >
            ⬆
          </span>
        )}
        {pane?.cols && pane.rows ? (
          <span
            className="status-item status-dims"
            title={t('status.sizeTip', {
              cols: pane.cols,
              rows: pane.rows,
              enc: `UTF-8 · ${pane.kind === 'ssh' ? 'xterm-256color' : 'shell'}`,
            })}
            aria-label={t('status.sizeLabel', { cols: pane.cols, rows: pane.rows })}
          >
            {pane.cols}×{pane.rows}
          </span>
        ) : null}
        <AssistantStatusItem />
        {paletteLabel && (
          <button
            type="button"
            className="status-item muted status-palette"
            title={t(
              inTerminal && paletteLabel === 'Ctrl+Shift+K' ? 'status.paletteTipTerm' : 'status.paletteTip',
            )}
            onMouseDown={(e) => e.preventDefault()}
            onClick={() => useStore.getState().togglePalette()}
          >
            {paletteLabel}
          </button>
        )}
      </div>
    </footer>
  );
}
