// The server card: a tooltip beside a sidebar row or rail button with the
// entry's address, group, tags, open tabs and agents, last use and start-up
// command.

import { useLayoutEffect, useMemo, useRef, useState } from 'react';
import { useTranslate } from '../../ui/use_translate';
import { useStore } from '../../store/main_access';
import { ownGroupOf } from './server_drop';
import { displayName, isLocal, NO_ACTIVITY, serverActivity } from './server_tree';
import { useSidebar } from './sidebar_state';
import { asSeen } from '../../ui/shown_text';

const EDGE = 8;

/** The time since a use, as the card words it. */
export function agoKey(nowMs: number, thenMs: number): { key: string; n?: number } {
  const secs = Math.max(0, Math.floor((nowMs - thenMs) / 1000));
  if (secs < 60) return { key: 'start.agoNow' };
  if (secs < 3600) return { key: 'start.agoMin', n: Math.floor(secs / 60) };
  if (secs < 86400) return { key: 'start.agoHour', n: Math.floor(secs / 3600) };
  return { key: 'start.agoDay', n: Math.floor(secs / 86400) };
}

/** Where the card goes: beside its anchor, held inside the window. */
export function cardPlace(
  anchor: { x: number; y: number; rail: boolean },
  size: { w: number; h: number },
  win: { W: number; H: number },
) {
  const x0 = anchor.rail ? anchor.x + 10 : anchor.x + 8;
  const y0 = anchor.rail ? anchor.y - size.h / 2 : anchor.y;
  return {
    x: Math.max(EDGE, Math.min(x0, win.W - size.w - EDGE)),
    y: Math.max(EDGE, Math.min(y0, win.H - size.h - EDGE)),
  };
}

export function ServerCard() {
  const t = useTranslate();
  const card = useSidebar((s) => s.card);
  const servers = useStore((s) => s.servers);
  const tabs = useStore((s) => s.tabs);
  const recent = useStore((s) => s.settings?.recentServers) as Record<string, unknown> | undefined;
  const server = card ? servers.find((s) => s.id === card.id) : undefined;
  const activity = useMemo(
    () => (server ? serverActivity(tabs).get(server.id)?.activity : undefined),
    [tabs, server],
  );
  const ref = useRef<HTMLDivElement>(null);
  const [at, setAt] = useState<{ x: number; y: number } | null>(null);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!card || !el) return setAt(null);
    const r = el.getBoundingClientRect();
    setAt(cardPlace(card, { w: r.width, h: r.height }, { W: window.innerWidth, H: window.innerHeight }));
  }, [card, server, activity]);
  if (!card || !server) return null;
  const a = activity ?? NO_ACTIVITY;
  const last = typeof recent?.[server.id] === 'number' ? (recent[server.id] as number) : null;
  const ago = last === null ? null : agoKey(Date.now(), last);
  const tags = Array.isArray(server.tags) ? (server.tags as string[]) : [];
  const startup = typeof server.startup === 'string' ? server.startup : '';
  return (
    <div
      ref={ref}
      id={card.rail ? 'rail-card' : undefined}
      className={`srv-card${card.rail ? ' from-rail' : ''}`}
      role="tooltip"
      style={at ? { left: at.x, top: at.y } : { visibility: 'hidden', left: 0, top: 0 }}
    >
      <div className="srv-card-name">{displayName(server)}</div>
      <div className="srv-card-addr">
        {isLocal(server)
          ? asSeen(String(server.path ?? ''))
          : `${String(server.user ?? '')}@${asSeen(server.host)}:${typeof server.port === 'number' ? server.port : 22}`}
      </div>
      <div className="srv-card-line">
        {t('sidebar.groupLabel')}: {ownGroupOf(server) ?? t('sidebar.ungrouped')}
      </div>
      {tags.length > 0 && (
        <div className="srv-card-line">
          {t('sidebar.tagsLabel')}:{' '}
          {tags.map((tag) => (
            <span key={tag} className="srv-tag">
              {tag}
            </span>
          ))}
        </div>
      )}
      <div className="srv-card-line">
        {a.tabs === 0 ? (
          t('sidebar.noTabs')
        ) : (
          <>
            {t('sidebar.tabsOpen', { n: a.tabs })}
            {a.need > 0 && (
              <span className="srv-dot agent-waiting">{t('sidebar.agNeed', { n: a.need })}</span>
            )}
            {a.working > 0 && (
              <span className="srv-dot agent-working">{t('sidebar.agWorking', { n: a.working })}</span>
            )}
            {a.done > 0 && <span className="srv-dot agent-done">{t('sidebar.agDone', { n: a.done })}</span>}
          </>
        )}
      </div>
      <div className="srv-card-line">
        {t('sidebar.lastUsed')}:{' '}
        {ago ? t(ago.key, ago.n === undefined ? undefined : { n: ago.n }) : t('sidebar.neverUsed')}
      </div>
      {startup && (
        <div className="srv-card-line">
          {t('sidebar.startupCmd')}: <code>{startup}</code>
        </div>
      )}
      {card.rail && (
        <div className="srv-card-hint">{t(isLocal(server) ? 'rail.hintLocal' : 'rail.hintSsh')}</div>
      )}
    </div>
  );
}
