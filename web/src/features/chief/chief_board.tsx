// The chief's board, unfolding from its bar: the chief's own terminal, the
// work it handed out, a map of the tabs, and its settings. It stays mounted
// while the chief is on, so the chief's terminal keeps its session while the
// board is folded.

import { useEffect, useRef, useState } from 'react';
import { translate } from '../../i18n/translate';
import { useTranslate } from '../../ui/use_translate';
import { backendApi } from '../../ipc/backend_api';
import { useStore } from '../../store/main_access';
import { panesOf, type Tab } from '../../store/tab_types';
import { askConfirm } from '../../ui/question_cards';
import { dragResize } from '../../ui/drag_resize';
import { PaneGrid } from '../terminal/pane_grid';
import { chooseChiefMode, hideChief, QUICK_ASKS, useAsk, useChiefAuto } from './chief_bar';
import { chiefTabOf, releaseChiefMarks, restartChief, startChief, switchChiefOff } from './chief_logic';
import {
  agoText,
  chiefPaneStatus,
  chiefTabTree,
  handedOutTabs,
  markedSessionsOf,
  serverLabel,
} from './chief_model';
import { DEFAULT_COLS, DEFAULT_SIDE_W, chiefStore, normaliseCols, sideWidth } from './chief_store';
import { asSeen, useNameSeen } from '../../ui/shown_text';

const ignore = () => {};
const CLOCK_MS = 30_000;

/** Whether the board shows: the chief on, the bar not hidden, the board unfolded. */
export const useChiefBoardVisible = () =>
  chiefStore((s) => s.config?.on === true && !s.hidden && s.boardOpen);

/** The width the main area leaves free for a board docked right. */
export function useChiefSideMargin(): number {
  const visible = useChiefBoardVisible();
  const right = chiefStore((s) => s.dock === 'right');
  const width = chiefStore((s) => s.sideW);
  return visible && right ? width : 0;
}

function useClock(): number {
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), CLOCK_MS);
    return () => clearInterval(timer);
  }, []);
  return now;
}

function goToTab(tabId: string) {
  useStore.getState().setActive(tabId);
}

function Header({ view, setView }: { view: 'now' | 'settings'; setView: (v: 'now' | 'settings') => void }) {
  const t = useTranslate();
  const tabs = useStore((s) => s.tabs);
  const servers = useStore((s) => s.servers);
  const marks = chiefStore((s) => s.assigned);
  const config = chiefStore((s) => s.config);
  const dock = chiefStore((s) => s.dock);
  const open = tabs.filter((x) => !x.chief);
  const panes = open.map((x) => panesOf(x.layout)[0]);
  const working = panes.filter((p) => p?.agentState === 'working').length;
  const waiting = panes.filter((p) => p?.agentState === 'waiting').length;
  const mine = handedOutTabs(tabs, marks).length;
  const server = servers.find((s) => s.id === config?.serverId);
  const placeText =
    config?.place === 'server'
      ? `⛁ ${t(config.tmux !== false ? 'chief.placeServerTmux' : 'chief.placeServer', { name: serverLabel(server) })}`
      : `▣ ${t('chief.placeLocalLong')}`;
  return (
    <div className="chief-board-head">
      <div className="chief-views" role="tablist">
        {(['now', 'settings'] as const).map((v) => (
          <button key={v} type="button" className={view === v ? 'on' : ''} onClick={() => setView(v)}>
            {t(v === 'now' ? 'chief.viewNow' : 'chief.viewSettings')}
          </button>
        ))}
      </div>
      <span className="chief-stat">
        {t(open.length === 1 ? 'chief.statTab' : 'chief.statTabs', { n: open.length })}
      </span>
      <span className="chief-stat">{t('chief.statWorking', { n: working })}</span>
      <span className={`chief-stat${waiting ? ' hot' : ''}`}>{t('chief.statWaiting', { n: waiting })}</span>
      <span className={`chief-stat${mine ? ' hot' : ''}`}>{t('chief.statMine', { n: mine })}</span>
      <span className="chief-place">{placeText}</span>
      <div className="chief-dock" role="group" aria-label={t('chief.dock')}>
        {(['top', 'right'] as const).map((d) => (
          <button
            key={d}
            type="button"
            className={dock === d ? 'on' : ''}
            onClick={() => chiefStore.setState({ dock: d })}
          >
            {t(d === 'top' ? 'chief.dockTop' : 'chief.dockRight')}
          </button>
        ))}
      </div>
      <button type="button" className="chief-fold" onClick={() => chiefStore.setState({ boardOpen: false })}>
        {t('chief.boardFold')} ▴
      </button>
    </div>
  );
}

function TalkColumn({
  active,
  wide,
  setWide,
}: {
  active: boolean;
  wide: boolean;
  setWide: (w: boolean) => void;
}) {
  const t = useTranslate();
  const tab = useStore((s) => chiefTabOf(s.tabs));
  const [error, setError] = useState('');
  const ask = useAsk(setError);
  return (
    <div className="chief-col chief-talk">
      <div className="chief-col-head">
        {t('chief.colTalk')}
        <button
          type="button"
          title={t(wide ? 'chief.talkNarrowTip' : 'chief.talkWideTip')}
          onClick={() => setWide(!wide)}
        >
          {t(wide ? 'chief.talkNarrow' : 'chief.talkWide')}
        </button>
      </div>
      <div className="chief-term">
        {tab ? (
          <PaneGrid
            tabId={tab.id}
            layout={tab.layout}
            activePaneId={tab.activePaneId}
            tabActive={active}
            multi={tab.layout.type === 'split'}
          />
        ) : (
          <div className="chief-not-running">
            <p>{t('chief.notRunning')}</p>
            <button type="button" onClick={() => void startChief().then((err) => setError(err ?? ''))}>
              {t('chief.start')}
            </button>
          </div>
        )}
      </div>
      {error && <div className="chief-error">{error}</div>}
      <div className="chief-chips">
        {QUICK_ASKS.map((key) => (
          <button key={key} type="button" title={t('chief.quickSendTip')} onClick={() => ask(t(key))}>
            {t(key)}
          </button>
        ))}
      </div>
    </div>
  );
}

function WorkCard({ tab, sessionId, now }: { tab: Tab; sessionId: string; now: number }) {
  const t = useTranslate();
  const seenName = useNameSeen();
  const mark = chiefStore((s) => s.assigned[sessionId]);
  if (!mark) return null;
  const first = panesOf(tab.layout)[0];
  const done = mark.doneAt !== undefined;
  const status = chiefPaneStatus(first);
  const ago = agoText(now - mark.at);
  const body =
    first?.agentState === 'waiting' && first.agentLastLine
      ? first.agentLastLine
      : mark.text || t('chief.tabTagTip');
  const live = first?.sessionId && (first.agentState === 'working' || first.agentState === 'waiting');
  return (
    <div className={`chief-card${done ? ' done' : ''}`} data-tab-id={tab.id}>
      <div className="chief-card-head">
        <span className={`chief-dot ${done ? 'ok' : status.dot}`} />
        <span className="chief-card-title">{seenName(tab.title)}</span>
        <span className="chief-card-state">
          {done ? t('chief.cardDone') : t(status.key)} · {t(ago.key, ago.params)}
        </span>
      </div>
      <div className="chief-card-text" title={mark.text || undefined}>
        {body}
      </div>
      <div className="chief-card-actions">
        <button type="button" onClick={() => goToTab(tab.id)}>
          {t('chief.cardGo')}
        </button>
        {live && (
          <button
            type="button"
            title={t('chief.cardStopTip')}
            onClick={() => void backendApi.sshSend(first.sessionId as string, 'Gw==').catch(ignore)}
          >
            {t('chief.cardStop')}
          </button>
        )}
        <button
          type="button"
          title={t('chief.cardReleaseTip')}
          onClick={() => releaseChiefMarks(markedSessionsOf(tab, chiefStore.getState().assigned))}
        >
          {t('chief.cardRelease')}
        </button>
      </div>
    </div>
  );
}

function WorkColumn() {
  const t = useTranslate();
  const tabs = useStore((s) => s.tabs);
  const marks = chiefStore((s) => s.assigned);
  const now = useClock();
  const out = handedOutTabs(tabs, marks);
  return (
    <div className="chief-col chief-work">
      <div className="chief-col-head">
        {t('chief.colWork')} <span className="chief-count">{out.length}</span>
        {out.length > 0 && (
          <button
            type="button"
            title={t('chief.releaseAllTip')}
            onClick={() => releaseChiefMarks(Object.keys(chiefStore.getState().assigned))}
          >
            {t('chief.releaseAll')}
          </button>
        )}
      </div>
      {out.length > 0 ? (
        <div className="chief-note">{t('chief.autoReleaseNote')}</div>
      ) : (
        <div className="chief-empty">
          <p>{t('chief.workEmpty')}</p>
          <p className="chief-example">{t('chief.workEmptyEx')}</p>
        </div>
      )}
      {out.map(({ tab, sessionId }) => (
        <WorkCard key={tab.id} tab={tab} sessionId={sessionId} now={Math.max(now, Date.now())} />
      ))}
    </div>
  );
}

/** Appends a tab's title to the ask box and brings the bar back. */
function mention(title: string) {
  const draft = chiefStore.getState().draft;
  const sep = draft && !draft.endsWith(' ') ? ' ' : '';
  chiefStore.setState({ draft: `${draft}${sep}"${title}" `, hidden: false });
}

function MapColumn() {
  const t = useTranslate();
  const seenName = useNameSeen();
  const tabs = useStore((s) => s.tabs);
  const servers = useStore((s) => s.servers);
  const marks = chiefStore((s) => s.assigned);
  const rows = chiefTabTree(tabs);
  const out = new Set(handedOutTabs(tabs, marks).map((h) => h.tab.id));
  return (
    <div className="chief-col chief-map">
      <div className="chief-col-head">
        {t('chief.colMap')} <span className="chief-count">{rows.length}</span>
      </div>
      {rows.length === 0 && <div className="chief-empty">{t('chief.mapEmpty')}</div>}
      {rows.map(({ tab, depth }) => {
        const first = panesOf(tab.layout)[0];
        const status = chiefPaneStatus(first);
        const place =
          first?.kind === 'ssh'
            ? servers.find((s) => s.id === first.serverId)?.name || first.host || 'SSH'
            : t('chief.placeLocal');
        return (
          <div
            key={tab.id}
            className="chief-map-row"
            style={{ paddingLeft: 8 + 16 * depth }}
            data-tab-id={tab.id}
          >
            <button
              type="button"
              className="chief-map-go"
              title={t('chief.mapGo')}
              onClick={() => goToTab(tab.id)}
            >
              {depth > 0 && <span className="chief-branch">└</span>}
              <span className={`chief-dot ${status.dot}`} title={t(status.key)} />
              <span className="chief-map-title">{seenName(tab.title)}</span>
              {out.has(tab.id) && <span className="chief-tab-tag">◆</span>}
              <span className="chief-map-place">{place}</span>
            </button>
            <button
              type="button"
              className="chief-mention"
              title={t('chief.mention')}
              aria-label={t('chief.mention')}
              onClick={() => mention(tab.title)}
            >
              ＋
            </button>
          </div>
        );
      })}
      <div className="chief-map-foot">{t('chief.mapFoot')}</div>
    </div>
  );
}

function ColumnEdge({ which, board }: { which: 0 | 1; board: React.RefObject<HTMLDivElement | null> }) {
  const t = useTranslate();
  const set = (x: number) => {
    const rect = board.current?.getBoundingClientRect();
    if (!rect || rect.width <= 0) return;
    const pct = ((x - rect.left) / rect.width) * 100;
    const [talk, work] = chiefStore.getState().cols;
    chiefStore.setState({
      cols: which === 0 ? normaliseCols(pct, talk + work - pct) : normaliseCols(talk, pct - talk),
    });
  };
  return (
    <div
      className="chief-col-edge"
      title={t('chief.colEdgeTip')}
      onPointerDown={dragResize(set)}
      onDoubleClick={() => chiefStore.setState({ cols: DEFAULT_COLS })}
    />
  );
}

function SettingsView() {
  const t = useTranslate();
  const auto = useChiefAuto();
  const dock = chiefStore((s) => s.dock);
  const cards: Array<{ icon: string; title: string; hint: string; button: string; run: () => void }> = [
    {
      icon: '⛁',
      title: 'chief.setPlace',
      hint: 'chief.setPlaceHint',
      button: 'chief.setPlaceBtn',
      run: () => chiefStore.setState({ setupOpen: true }),
    },
    {
      icon: '✓',
      title: 'chief.setMode',
      hint: auto ? 'chief.modeAutoTip' : 'chief.modeAskTip',
      button: auto ? 'chief.setModeToAsk' : 'chief.setModeToAuto',
      run: () => void chooseChiefMode(!auto),
    },
    {
      icon: '◫',
      title: 'chief.setDock',
      hint: 'chief.setDockHint',
      button: dock === 'top' ? 'chief.dockRight' : 'chief.dockTop',
      run: () => chiefStore.setState({ dock: dock === 'top' ? 'right' : 'top' }),
    },
    { icon: '—', title: 'chief.setHide', hint: 'chief.setHideHint', button: 'chief.hide', run: hideChief },
    {
      icon: '↻',
      title: 'chief.setRestart',
      hint: 'chief.setRestartHint',
      button: 'chief.setRestartBtn',
      run: () =>
        void restartChief().then((err) => {
          if (err) useStore.getState().showToast(err, 6000, 'warn');
        }),
    },
    {
      icon: '⏻',
      title: 'chief.setOff',
      hint: 'chief.setOffHint',
      button: 'chief.setOffBtn',
      run: () =>
        void (async () => {
          const s = useStore.getState();
          if (await askConfirm(translate(s.locale, 'chief.offConfirm')))
            await switchChiefOff().catch((err) => s.showToast(String(err), 6000, 'warn'));
        })(),
    },
  ];
  return (
    <div className="chief-settings">
      {cards.map((c) => (
        <div key={c.title} className="chief-set-card">
          <span className="chief-set-icon">{c.icon}</span>
          <div className="chief-set-text">
            <div className="chief-set-title">{t(asSeen(c.title))}</div>
            <div className="chief-set-hint">{t(c.hint)}</div>
          </div>
          <button type="button" onClick={c.run}>
            {t(c.button)}
          </button>
        </div>
      ))}
    </div>
  );
}

/** Follows the main row's top and bottom, so a board docked right spans it. */
function useMainRowBox(active: boolean): { top: number; bottom: number } {
  const [box, setBox] = useState({ top: 0, bottom: 0 });
  useEffect(() => {
    if (!active) return;
    const row = document.querySelector('.main-row');
    if (!row) return;
    const measure = () => {
      const r = row.getBoundingClientRect();
      setBox({ top: r.top, bottom: Math.max(0, window.innerHeight - r.bottom) });
    };
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(row);
    if (row.parentElement) observer.observe(row.parentElement);
    window.addEventListener('resize', measure);
    return () => {
      observer.disconnect();
      window.removeEventListener('resize', measure);
    };
  }, [active]);
  return box;
}

export function ChiefBoard() {
  const t = useTranslate();
  const on = chiefStore((s) => s.config?.on === true);
  const visible = useChiefBoardVisible();
  const dock = chiefStore((s) => s.dock);
  const pct = chiefStore((s) => s.boardPct);
  const sideW = chiefStore((s) => s.sideW);
  const [talk, work] = chiefStore((s) => s.cols);
  const [view, setView] = useState<'now' | 'settings'>('now');
  const [wide, setWide] = useState(false);
  const board = useRef<HTMLDivElement>(null);
  const cols = useRef<HTMLDivElement>(null);
  const box = useMainRowBox(visible && dock === 'right');
  if (!on) return null;
  const style: React.CSSProperties =
    dock === 'right'
      ? { position: 'fixed', right: 0, top: box.top, bottom: box.bottom, width: sideW }
      : { height: `${pct}vh` };
  if (!visible) style.display = 'none';
  const setPct = (y: number) => {
    const top = board.current?.getBoundingClientRect().top ?? 0;
    chiefStore.setState({
      boardPct: Math.round(Math.min(80, Math.max(20, ((y - top) / window.innerHeight) * 100))),
    });
  };
  return (
    <div ref={board} className={`chief-board dock-${dock}`} style={style} data-view={view}>
      {dock === 'right' && (
        <div
          className="chief-side-edge"
          title={t('chief.sideEdgeTip')}
          onPointerDown={dragResize((x) =>
            chiefStore.setState({ sideW: sideWidth(window.innerWidth - x, window.innerWidth) }),
          )}
          onDoubleClick={() => chiefStore.setState({ sideW: DEFAULT_SIDE_W })}
        />
      )}
      <Header view={view} setView={setView} />
      <div className="chief-cols" ref={cols} style={{ display: view === 'now' ? undefined : 'none' }}>
        <div className="chief-col-wrap" style={{ flexBasis: wide ? '100%' : `${talk}%` }}>
          <TalkColumn active={visible && view === 'now'} wide={wide} setWide={setWide} />
        </div>
        {!wide && (
          <>
            <ColumnEdge which={0} board={cols} />
            <div className="chief-col-wrap" style={{ flexBasis: `${work}%` }}>
              <WorkColumn />
            </div>
            <ColumnEdge which={1} board={cols} />
            <div className="chief-col-wrap grow">
              <MapColumn />
            </div>
          </>
        )}
      </div>
      {view === 'settings' && <SettingsView />}
      {dock === 'top' && (
        <div
          className="chief-bottom-edge"
          title={t('chief.edgeTip')}
          onPointerDown={dragResize(setPct, undefined, 'y')}
        />
      )}
    </div>
  );
}
