// One entry of the server list: its status glyph, kind icon, name, pin mark,
// activity dots, host line and tools; and the activity dots on their own.

import type { PointerEvent as ReactPointerEvent, MouseEvent as ReactMouseEvent } from 'react';
import type { Server } from '../../api/records';
import { useTranslate } from '../../ui/use_translate';
import { useStore } from '../../store/main_access';
import { displayName, isLocal, machineLabel, type Activity, type LinkState } from './server_tree';
import { asSeen } from '../../ui/shown_text';

const GLYPH: Record<LinkState, string> = { connected: '●', connecting: '◍', idle: '○' };

export function KindIcon({ server }: { server: Server }) {
  const local = isLocal(server);
  return (
    <span className={`srv-kind ${local ? 'local' : 'ssh'}`} title={local ? 'Local' : 'SSH'} aria-hidden>
      {local ? '▣' : '⌁'}
    </span>
  );
}

export function ActivityDots({ activity }: { activity: Activity }) {
  const t = useTranslate();
  if (activity.tabs === 0) return null;
  const title = [
    t('sidebar.tabsOpen', { n: activity.tabs }),
    activity.need ? t('sidebar.agNeed', { n: activity.need }) : '',
    activity.working ? t('sidebar.agWorking', { n: activity.working }) : '',
    activity.done ? t('sidebar.agDone', { n: activity.done }) : '',
  ]
    .filter(Boolean)
    .join(' · ');
  const dot = (n: number, cls: string) =>
    n > 0 ? (
      <span className={`srv-dot ${cls}`}>{n > 1 && <span className="srv-dot-n">{n}</span>}</span>
    ) : null;
  return (
    <span className="srv-activity" title={asSeen(title, true)}>
      {dot(activity.need, 'agent-waiting')}
      {dot(activity.working, 'agent-working')}
      {dot(activity.done, 'agent-done')}
      <span className="srv-tabs">{activity.tabs}</span>
    </span>
  );
}

export type RowPlace = 'plain' | 'child' | 'member' | 'shortcut';

export interface ServerRowProps {
  server: Server;
  place: RowPlace;
  link: LinkState;
  activity: Activity;
  pinned: boolean;
  compact: boolean;
  missing: boolean;
  selected?: boolean;
  highlighted?: boolean;
  dragged?: boolean;
  dragCount?: number;
  mark?: 'before' | 'after' | 'nest' | null;
  underMark?: boolean;
  family?: { count: number; open: boolean; toggle: () => void };
  servers: readonly Server[];
  onPress?: (e: ReactPointerEvent<HTMLDivElement>) => void;
  onClick?: (e: ReactMouseEvent<HTMLDivElement>) => void;
  onMenu: (e: ReactMouseEvent<HTMLDivElement>) => void;
  onEnter?: (e: ReactMouseEvent<HTMLDivElement>) => void;
  onLeave?: () => void;
}

const text = (v: unknown) => (typeof v === 'string' ? v : '');

function hostLine(
  server: Server,
  place: RowPlace,
  servers: readonly Server[],
  t: ReturnType<typeof useTranslate>,
) {
  const local = isLocal(server);
  const folder = local ? text(server.path) : text(server.cwd) || '~';
  if (place === 'child') return `${local ? t('sidebar.thisPc') : machineLabel(server, servers)} · ${folder}`;
  if (place === 'member') return text(server.cwd) || '~';
  if (local) return text(server.path);
  return `${text(server.user)}@${server.host}:${typeof server.port === 'number' ? server.port : 22}`;
}

export function ServerRow(p: ServerRowProps) {
  const t = useTranslate();
  const s = p.server;
  const store = useStore.getState;
  const classes = ['srv-row', `srv-${p.place}`, `link-${p.link}`];
  if (p.selected) classes.push('selected');
  if (p.highlighted) classes.push('highlighted');
  if (p.dragged) classes.push('dragged');
  if (p.mark) classes.push(`drop-${p.mark}`);
  if (p.underMark) classes.push('drop-under');
  if (p.missing) classes.push('missing');
  const color = text(s.color);
  const line = hostLine(s, p.place, p.servers, t) + (p.missing ? ` · ${t('sidebar.pathMissing')}` : '');
  const stopPress = (e: ReactPointerEvent) => e.stopPropagation();
  const tool = (label: string, title: string, run: () => void) => (
    <button
      type="button"
      className="srv-tool"
      title={asSeen(title, true)}
      onPointerDown={stopPress}
      onClick={(e) => {
        e.stopPropagation();
        run();
      }}
    >
      {label}
    </button>
  );
  return (
    <div
      className={classes.join(' ')}
      style={color ? { borderLeftColor: color } : undefined}
      data-reorder-id={p.place === 'shortcut' ? undefined : s.id}
      data-server-drop={s.id}
      data-server-row={s.id}
      title={p.missing ? `${t('sidebar.pathMissing')} — ${asSeen(text(s.path))}` : undefined}
      onPointerDown={p.onPress}
      onClick={p.onClick}
      onContextMenu={p.onMenu}
      onMouseEnter={p.onEnter}
      onMouseLeave={p.onLeave}
    >
      <div className="srv-main">
        <span className={`srv-glyph ${p.link}`}>{GLYPH[p.link]}</span>
        <KindIcon server={s} />
        <span className="srv-name">
          {p.pinned && (
            <span className="srv-pin" title={t('tab.pinned')}>
              📌
            </span>
          )}
          {displayName(s)}
          {p.place === 'shortcut' && text(s.folder) && text(s.folder) !== displayName(s) && (
            <span className="srv-group-tag">{text(s.folder)}</span>
          )}
        </span>
        {p.family && (
          <button
            type="button"
            className="srv-fam-pill"
            title={t(p.family.open ? 'sidebar.famHide' : 'sidebar.famShow', { n: p.family.count })}
            onPointerDown={stopPress}
            onClick={(e) => {
              e.stopPropagation();
              p.family?.toggle();
            }}
          >
            {p.family.open ? '▾' : '▸'} {p.family.count}
          </button>
        )}
        {p.dragCount !== undefined && p.dragCount > 1 && (
          <span className="srv-drag-count">{t('sidebar.dragCount', { n: p.dragCount })}</span>
        )}
        <ActivityDots activity={p.activity} />
        <span className="srv-tools">
          {tool(s.favorite ? '★' : '☆', t(s.favorite ? 'sidebar.favRemove' : 'sidebar.favAdd'), () =>
            store().toggleFavorite(s.id),
          )}
          {tool('+', t('sidebar.newTab'), () => void store().connectEntry(s))}
          {!isLocal(s) && tool('⊞', t('sidebar.files'), () => store().openSftp(s))}
          {tool('✎', t('sidebar.editServer'), () => store().openEditor(s))}
        </span>
      </div>
      {!p.compact && p.place !== 'shortcut' && <div className="srv-host">{line}</div>}
      {p.underMark && (
        <div className="srv-under-mark">↳ {t('sidebar.dropUnder', { name: displayName(s) })}</div>
      )}
    </div>
  );
}
