// The server list of the wide sidebar: quick connect, the start cards of an
// empty list, the shortcut sections, the ungrouped block and the groups with
// their families and machine blocks; selection, dragging and menus.

import {
  useCallback,
  useEffect,
  useMemo,
  useRef,
  useState,
  type MouseEvent as ReactMouseEvent,
  type ReactNode,
} from 'react';
import type { Server } from '../../api/records';
import { dropOnAssistant, showAssistant } from '../assistant/assistant_frame';
import { useTranslate } from '../../ui/use_translate';
import { backendApi } from '../../ipc/backend_api';
import { openDialog } from '../../ipc/shell_dialogs';
import { readText, SHELL_KEYS, writeText } from '../../ipc/local_storage';
import { useStore } from '../../store/main_access';
import { useReorderDrag } from '../../ui/reorder_drag';
import { useRowWindow, WindowRows } from '../../ui/row_window';
import { startAgentOf, useStartAgent } from '../welcome/start_agent';
import { dropTargetAt, ownGroupOf, type DropPlace } from './server_drop';
import { addProjectOn, openJoin, ServerListMenu, type ListMenu } from './server_menus';
import { ActivityDots, ServerRow, type RowPlace } from './server_row';
import {
  buildServerTree,
  COLLAPSE_FAV,
  COLLAPSE_OPEN,
  COLLAPSE_OTHER,
  COLLAPSE_RECENT,
  displayName,
  familyKey,
  isLocal,
  machineBlockKey,
  NO_ACTIVITY,
  openNowList,
  quickConnectServer,
  quickConnectTarget,
  rangeBetween,
  recentList,
  serverActivity,
  sumActivity,
  type ServerTree,
  type TreeBlock,
  type TreeItem,
} from './server_tree';
import { clearSelection, toggleCollapsed, useSidebar } from './sidebar_state';
import { asSeen } from '../../ui/shown_text';

const CARD_DELAY_MS = 400;
const TIP_MS = 4500;
let tipShownThisPage = false;

/**
 * One drawn piece of the list: a block's head, or one of its items (a
 * server, a family with its children, a machine with its projects). The
 * list draws only the pieces in sight; each carries its block's drop zone,
 * which the block's own box carried before.
 */
type Piece =
  | { kind: 'fixed'; key: string; node: ReactNode }
  | { kind: 'ungroupedHead'; key: string; zone: string }
  | { kind: 'groupHead'; key: string; zone: string; block: TreeBlock }
  | { kind: 'item'; key: string; zone: string; item: TreeItem; group: string | null };

const UNGROUPED_ZONE = 'srv:ungrouped';

/** The blocks of the tree as pieces, in the order they are drawn. */
function treePieces(tree: ServerTree): Piece[] {
  const out: Piece[] = [];
  const itemKey = (it: TreeItem) =>
    it.kind === 'row' ? `r-${it.server.id}` : it.kind === 'family' ? `fam-${it.head.id}` : `m-${it.key}`;
  if (tree.ungrouped.count > 0) {
    if (tree.groups.length > 0) out.push({ kind: 'ungroupedHead', key: 'u-head', zone: UNGROUPED_ZONE });
    if (!tree.ungrouped.collapsed)
      for (const item of tree.ungrouped.items)
        out.push({ kind: 'item', key: `u-${itemKey(item)}`, zone: UNGROUPED_ZONE, item, group: null });
  }
  for (const block of tree.groups) {
    const zone = `grp:${block.group}`;
    out.push({ kind: 'groupHead', key: `g-${block.group}`, zone, block });
    if (!block.collapsed)
      for (const item of block.items)
        out.push({ kind: 'item', key: `g-${block.group}-${itemKey(item)}`, zone, item, group: block.group });
  }
  return out;
}

/** The servers a piece draws, to find the piece of a highlighted server. */
function piecesServers(piece: Piece): string[] {
  if (piece.kind !== 'item') return [];
  const it = piece.item;
  if (it.kind === 'row') return [it.server.id];
  if (it.kind === 'family') return [it.head.id, ...it.children.map((c) => c.id)];
  return it.members.map((m) => m.id);
}

/**
 * The last tree built and what it was built from. The sidebar's header,
 * search field and list each ask for it at every key typed into the
 * search; over thousands of servers one build is the most of a key's
 * time, so they share it.
 */
let lastTree: { inputs: readonly unknown[]; tree: ServerTree } | null = null;

function sharedTree(servers: Server[], folders: string[], search: string, collapsed: string[]): ServerTree {
  const inputs = [servers, folders, search, collapsed];
  if (lastTree && lastTree.inputs.every((x, i) => Object.is(x, inputs[i]))) return lastTree.tree;
  const tree = buildServerTree(servers, folders, search, new Set(collapsed));
  lastTree = { inputs, tree };
  return tree;
}

/** The list as drawn now, shared with the search field's keys. */
export function useServerTree() {
  const servers = useStore((s) => s.servers);
  const folders = useStore((s) => s.folders);
  const search = useSidebar((s) => s.search);
  const collapsed = useSidebar((s) => s.collapsed);
  return useMemo(
    () => sharedTree(servers, folders, search, collapsed),
    [servers, folders, search, collapsed],
  );
}

/** Connects the highlighted row, else the quick-connect target; true when it did. */
export function connectFromSearch(order: readonly Server[]): boolean {
  const { search, highlight } = useSidebar.getState();
  const store = useStore.getState();
  const row = highlight >= 0 ? order[highlight] : undefined;
  if (row) {
    void store.connectEntry(row);
    return true;
  }
  const target = quickConnectTarget(search);
  if (!target) return false;
  void store.connectEntry(quickConnectServer(target));
  return true;
}

/** Asks once per path and page whether the folders of local entries exist here. */
function usePathChecks(servers: readonly Server[]) {
  const missing = useSidebar((s) => s.missing);
  useEffect(() => {
    const paths = [
      ...new Set(
        servers
          .filter((s) => isLocal(s) && typeof s.path === 'string' && s.path)
          .map((s) => s.path as string),
      ),
    ].filter((p) => !(p in useSidebar.getState().missing));
    if (paths.length === 0) return;
    backendApi
      .pathsExist(paths)
      .then((found) => {
        const next = { ...useSidebar.getState().missing };
        paths.forEach((p, i) => (next[p] = found[i] === false));
        useSidebar.setState({ missing: next });
      })
      .catch(() => {});
  }, [servers]);
  return (s: Server) => typeof s.path === 'string' && missing[s.path] === true;
}

export function ServerList({ onCard }: { onCard: (id: string | null, row?: HTMLElement) => void }) {
  const t = useTranslate();
  const servers = useStore((s) => s.servers);
  const folders = useStore((s) => s.folders);
  const tabs = useStore((s) => s.tabs);
  const settings = useStore((s) => s.settings);
  const search = useSidebar((s) => s.search);
  const highlight = useSidebar((s) => s.highlight);
  const selection = useSidebar((s) => s.selection);
  const collapsedKeys = useSidebar((s) => s.collapsed);
  const creatingGroup = useSidebar((s) => s.creatingGroup);
  const tree = useServerTree();
  const activity = useMemo(() => serverActivity(tabs), [tabs]);
  const recent = (
    settings?.recentServers && typeof settings.recentServers === 'object' ? settings.recentServers : {}
  ) as Record<string, unknown>;
  const pinned = Array.isArray(settings?.pinnedServers) ? (settings!.pinnedServers as string[]) : [];
  const compact = settings?.serverCompact === true;
  const isMissing = usePathChecks(servers);
  const [menu, setMenu] = useState<ListMenu | null>(null);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [place, setPlaceState] = useState<DropPlace | null>(null);
  const placeRef = useRef<DropPlace | null>(null);
  const setPlace = (next: DropPlace | null) => {
    placeRef.current = next;
    setPlaceState(next);
  };
  const [dragged, setDragged] = useState<string[]>([]);
  const cardTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const searching = search.trim() !== '';
  const store = useStore.getState;
  const collapsed = (key: string) => !searching && collapsedKeys.includes(key);

  // Rows that stop being visible leave the selection.
  useEffect(() => {
    const visible = new Set(tree.order.map((s) => s.id));
    const kept = selection.filter((id) => visible.has(id));
    if (kept.length !== selection.length) useSidebar.setState({ selection: kept });
  }, [tree.order, selection]);

  // A press outside rows and menus, or Escape, clears the selection.
  useEffect(() => {
    const onDown = (e: PointerEvent) => {
      const el = e.target as HTMLElement;
      if (!el.closest('[data-server-row], .menu')) clearSelection();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape' && useSidebar.getState().selection.length) clearSelection();
    };
    window.addEventListener('pointerdown', onDown, true);
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('pointerdown', onDown, true);
      window.removeEventListener('keydown', onKey);
    };
  }, []);

  const shownChildren = (head: string) => {
    for (const b of [tree.ungrouped, ...tree.groups])
      for (const item of b.items)
        if (item.kind === 'family' && item.head.id === head)
          return item.collapsed ? [] : item.children.map((c) => c.id);
    return [];
  };
  const draggedSet = (id: string) => {
    const sel = useSidebar.getState().selection;
    return sel.includes(id) && sel.length > 1
      ? tree.order.filter((s) => sel.includes(s.id)).map((s) => s.id)
      : [id];
  };

  const rows = useReorderDrag({
    axis: 'y',
    onDrag(id, info) {
      const ids = draggedSet(id);
      setDragged(ids);
      onCard(null);
      const next = dropTargetAt(
        servers,
        ids,
        { hovered: info.overId, after: info.after, zone: info.zone, dx: info.dx },
        shownChildren,
      );
      setPlace(next);
      if (
        next?.target.kind === 'row' &&
        !next.under &&
        !tipShownThisPage &&
        readText(SHELL_KEYS.nestPushTip) !== '1'
      ) {
        tipShownThisPage = true;
        writeText(SHELL_KEYS.nestPushTip, '1');
        store().showToast(t('sidebar.nestPushTip'), TIP_MS, 'info');
      }
    },
    onCommit(id, zone) {
      const ids = draggedSet(id);
      const target = placeRef.current;
      setPlace(null);
      setDragged([]);
      const server = servers.find((x) => x.id === id);
      if (server && dropOnAssistant(zone, { kind: 'server', id, label: server.name })) return;
      if (target) void store().dropServers(ids, target.target);
    },
    onCancel() {
      setPlace(null);
      setDragged([]);
    },
    onTap(id) {
      const s = servers.find((x) => x.id === id);
      clearSelection();
      if (s) void store().connectEntry(s);
    },
    link: {
      onArm: () => store().showToast(t('sdrag.arm'), 2600, 'info'),
      canTarget: (_id, target) => !target.startsWith('grp:'),
      onDrop(id, targetId) {
        const from = servers.find((s) => s.id === id);
        const to = servers.find((s) => s.id === targetId);
        const el = document.querySelector<HTMLElement>(`[data-reorder-id="${CSS.escape(targetId)}"]`);
        const r = el?.getBoundingClientRect();
        if (from && to) openJoin(from, to, { x: r ? r.right - 24 : 40, y: r ? r.top + 6 : 40 });
      },
    },
  });

  const groupDrag = useReorderDrag({
    axis: 'y',
    enabled: () => !searching,
    onMove(id, over, after) {
      if (over.startsWith('grp:') && id.startsWith('grp:'))
        store().moveFolder(id.slice(4), over.slice(4), after);
    },
    onCommit: () => store().persistFolderOrder(),
    onTap(id) {
      toggleCollapsed(id.slice(4));
    },
  });

  const press = (s: Server) => (e: React.PointerEvent<HTMLDivElement>) => {
    onCard(null);
    if (e.button !== 0) return;
    const { selection: sel, anchor } = useSidebar.getState();
    if (e.ctrlKey || e.metaKey) {
      useSidebar.setState({
        selection: sel.includes(s.id) ? sel.filter((x) => x !== s.id) : [...sel, s.id],
        anchor: s.id,
      });
      return;
    }
    if (e.shiftKey) {
      useSidebar.setState({ selection: rangeBetween(tree.order, anchor, s.id) });
      return;
    }
    rows.pressHandler(s.id)(e);
  };
  const openRowMenu = (s: Server) => (e: ReactMouseEvent) => {
    e.preventDefault();
    e.stopPropagation();
    onCard(null);
    const sel = useSidebar.getState().selection;
    const at = { x: e.clientX, y: e.clientY };
    setMenu(
      sel.includes(s.id) && sel.length > 1
        ? { kind: 'selection', at, ids: sel, clicked: s }
        : { kind: 'row', at, server: s },
    );
  };
  const enter = (s: Server) => (e: ReactMouseEvent<HTMLDivElement>) => {
    const row = e.currentTarget;
    if (cardTimer.current) clearTimeout(cardTimer.current);
    cardTimer.current = setTimeout(() => {
      if (dragged.length === 0 && !document.body.classList.contains('reordering') && row.isConnected)
        onCard(s.id, row);
    }, CARD_DELAY_MS);
  };
  const leave = () => {
    if (cardTimer.current) clearTimeout(cardTimer.current);
    onCard(null);
  };

  const row = (s: Server, rowPlace: RowPlace, extra: Partial<Parameters<typeof ServerRow>[0]> = {}) => {
    const a = activity.get(s.id);
    const target = place?.target.kind === 'row' && place.target.id === s.id ? place.target : null;
    return (
      <ServerRow
        key={`${rowPlace}-${s.id}`}
        server={s}
        place={rowPlace}
        link={a?.link ?? 'idle'}
        activity={a?.activity ?? NO_ACTIVITY}
        pinned={pinned.includes(s.id)}
        compact={compact}
        missing={isMissing(s)}
        servers={servers}
        selected={rowPlace !== 'shortcut' && selection.includes(s.id)}
        highlighted={rowPlace !== 'shortcut' && highlight >= 0 && tree.order[highlight]?.id === s.id}
        dragged={rowPlace !== 'shortcut' && dragged.includes(s.id)}
        dragCount={rows.dragId === s.id ? dragged.length : undefined}
        mark={
          target
            ? target.parent !== null && target.parent !== s.id
              ? 'nest'
              : target.after
                ? 'after'
                : 'before'
            : null
        }
        underMark={place?.under === s.id}
        onPress={rowPlace === 'shortcut' ? undefined : press(s)}
        onClick={rowPlace === 'shortcut' ? () => void store().connectEntry(s) : undefined}
        onMenu={openRowMenu(s)}
        onEnter={enter(s)}
        onLeave={leave}
        {...extra}
      />
    );
  };

  const item = (it: TreeItem, group: string | null) => {
    if (it.kind === 'row') return row(it.server, 'plain');
    if (it.kind === 'family') {
      const key = familyKey(it.head.id);
      return (
        <div
          key={`fam-${it.head.id}`}
          className={`srv-family${place?.target.kind === 'row' && place.target.parent === it.head.id ? ' receiving' : ''}`}
        >
          {row(it.head, 'plain', {
            family: { count: it.children.length, open: !it.collapsed, toggle: () => toggleCollapsed(key) },
          })}
          {!it.collapsed && it.children.map((c) => row(c, 'child'))}
        </div>
      );
    }
    const key = machineBlockKey(group, it.key);
    const act = sumActivity(it.members.map((m) => activity.get(m.id)?.activity ?? NO_ACTIVITY));
    const b = it.base;
    return (
      <div key={`m-${it.key}`} className="srv-machine">
        <div
          className="srv-machine-head"
          title={`${String(b.user ?? '')}@${asSeen(b.host)}:${typeof b.port === 'number' ? b.port : 22}`}
          onClick={() => toggleCollapsed(key)}
          onContextMenu={(e) => {
            e.preventDefault();
            setMenu({ kind: 'machine', at: { x: e.clientX, y: e.clientY }, base: b, members: it.members });
          }}
        >
          <span className="srv-chevron">{it.collapsed ? '▸' : '▾'}</span>
          <span className="srv-kind ssh">⌁</span>
          <span className="srv-name">
            {typeof b.cwd === 'string' && b.cwd.trim() ? asSeen(b.host) : displayName(b)}
          </span>
          <span className="srv-machine-addr">{`${String(b.user ?? '')}@${asSeen(b.host)}`}</span>
          <ActivityDots activity={act} />
          <span className="srv-count">{it.members.length}</span>
          <button
            type="button"
            className="srv-tool"
            title={t('sidebar.machineAdd')}
            onClick={(e) => {
              e.stopPropagation();
              addProjectOn(b);
            }}
          >
            +
          </button>
        </div>
        {!it.collapsed && it.members.map((m) => row(m, 'member'))}
      </div>
    );
  };

  const groupHead = (b: TreeBlock) => {
    const name = b.group!;
    const receiving = place && place.target.kind === 'group' && place.target.folder === name;
    if (renaming === name) {
      return (
        <div className="srv-group-head editing">
          <span className="srv-chevron">▾</span>
          <input
            autoFocus
            defaultValue={name}
            onKeyDown={(e) => {
              if (e.key === 'Enter') e.currentTarget.blur();
              if (e.key === 'Escape') {
                e.stopPropagation();
                setRenaming(null);
              }
            }}
            onBlur={(e) => {
              const next = e.currentTarget.value.trim();
              if (renaming !== null && next && next !== name) store().renameFolder(name, next);
              setRenaming(null);
            }}
          />
        </div>
      );
    }
    return (
      <div
        className={`srv-group-head${receiving ? ' receiving' : ''}${groupDrag.dragId === `grp:${name}` ? ' dragged' : ''}`}
        data-reorder-id={`grp:${name}`}
        data-drop-zone={`grp:${name}`}
        onPointerDown={groupDrag.pressHandler(`grp:${name}`)}
        onContextMenu={(e) => {
          e.preventDefault();
          setMenu({
            kind: 'group',
            at: { x: e.clientX, y: e.clientY },
            group: name,
            rename: () => setRenaming(name),
          });
        }}
      >
        <span className="srv-chevron">{b.collapsed ? '▸' : '▾'}</span>
        <span className="srv-group-name">{asSeen(name)}</span>
        <span className="srv-count">{b.count}</span>
      </div>
    );
  };

  const shortcut = (key: string, title: string, list: Server[]) =>
    list.length === 0 ? null : (
      <div className="srv-section" key={key}>
        <div className="srv-section-head" onClick={() => toggleCollapsed(key)}>
          <span className="srv-chevron">{collapsed(key) ? '▸' : '▾'}</span>
          <span>{asSeen(title)}</span>
          <span className="srv-count">{list.length}</span>
        </div>
        {!collapsed(key) && list.map((s) => row(s, 'shortcut'))}
      </div>
    );

  const quick = quickConnectTarget(search);
  const empty = servers.length === 0 && folders.length === 0 && !searching && !creatingGroup;
  const draggingGrouped = dragged.some((id) => {
    const s = servers.find((x) => x.id === id);
    return s && ownGroupOf(s) !== null;
  });

  // Everything above the blocks is a few pieces drawn like the rest, so
  // the list scrolls as one and draws only what is in sight.
  const fixed = (key: string, node: ReactNode): Piece[] => (node ? [{ kind: 'fixed', key, node }] : []);
  const blocks = useMemo(() => treePieces(tree), [tree]);
  const pieces: Piece[] = [
    ...fixed(
      'quick',
      quick && (
        <div
          className={`srv-row srv-quick${highlight < 0 ? ' highlighted' : ''}`}
          onClick={() => void store().connectEntry(quickConnectServer(quick))}
        >
          <span className="srv-name">{t('ssh.quickConnect')}</span>
          <span className="srv-host">{`${quick.user}@${asSeen(quick.host)}:${quick.port}`}</span>
        </div>
      ),
    ),
    ...fixed(
      'new-group',
      creatingGroup && (
        <div className="srv-group-head editing">
          <span className="srv-chevron">▾</span>
          <input
            autoFocus
            placeholder={t('folder.namePlaceholder')}
            onKeyDown={(e) => {
              if (e.key === 'Enter') e.currentTarget.blur();
              if (e.key === 'Escape') {
                e.stopPropagation();
                e.currentTarget.value = '';
                useSidebar.setState({ creatingGroup: false });
              }
            }}
            onBlur={(e) => {
              const name = e.currentTarget.value.trim();
              if (name) store().createFolder(name);
              useSidebar.setState({ creatingGroup: false });
            }}
          />
        </div>
      ),
    ),
    ...fixed('start', empty && <StartCards />),
    ...fixed(
      'no-match',
      searching && tree.shown.length === 0 && !quick && servers.length > 0 && (
        <div className="srv-empty">{t('sidebar.noMatch')}</div>
      ),
    ),
    ...(searching
      ? []
      : [
          ...fixed(
            COLLAPSE_OPEN,
            shortcut(COLLAPSE_OPEN, `● ${t('sidebar.openNow')}`, openNowList(servers, activity, recent)),
          ),
          ...fixed(
            COLLAPSE_FAV,
            shortcut(
              COLLAPSE_FAV,
              `★ ${t('sidebar.favorites')}`,
              servers.filter((s) => s.favorite),
            ),
          ),
          ...fixed(
            COLLAPSE_RECENT,
            shortcut(COLLAPSE_RECENT, t('sidebar.recent'), recentList(servers, activity, recent)),
          ),
        ]),
    ...blocks,
    ...fixed(
      'drop-ungroup',
      draggingGrouped && tree.ungrouped.count === 0 && (
        <div
          className={`srv-block srv-drop-ungroup${place?.target.kind === 'ungrouped' ? ' receiving' : ''}`}
          data-drop-zone={UNGROUPED_ZONE}
        >
          {t('sidebar.dropUngroup')}
        </div>
      ),
    ),
  ];

  const listBox = useRef<HTMLDivElement>(null);
  const keyOf = useCallback((i: number) => pieces[i].key, [pieces]);
  const drawn = useRowWindow({
    count: pieces.length,
    scroller: listBox,
    rowHeight: compact ? 24 : 30,
    keyOf,
  });

  // The search field's arrows move the highlight through rows that may not be drawn yet.
  const highlighted = highlight >= 0 ? tree.order[highlight]?.id : undefined;
  useEffect(() => {
    if (highlighted === undefined) return;
    const at = pieces.findIndex((p) => piecesServers(p).includes(highlighted));
    if (at >= 0) drawn.scrollToIndex(at);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [highlighted]);

  const receiving = (zone: string) =>
    zone === UNGROUPED_ZONE
      ? place?.target.kind === 'ungrouped'
      : place?.target.kind === 'group' && `grp:${place.target.folder}` === zone;
  const drawPiece = (piece: Piece) => {
    if (piece.kind === 'fixed') return piece.node;
    if (piece.kind === 'groupHead') return groupHead(piece.block);
    if (piece.kind === 'ungroupedHead')
      return (
        <div className="srv-section-head" onClick={() => toggleCollapsed(COLLAPSE_OTHER)}>
          <span className="srv-chevron">{tree.ungrouped.collapsed ? '▸' : '▾'}</span>
          <span>{t('sidebar.ungrouped')}</span>
          <span className="srv-count">{tree.ungrouped.count}</span>
        </div>
      );
    return item(piece.item, piece.group);
  };

  return (
    <div
      ref={listBox}
      className="srv-list"
      onContextMenu={(e) => {
        if ((e.target as HTMLElement).closest('[data-server-row], .srv-group-head, .srv-machine-head'))
          return;
        e.preventDefault();
        setMenu({ kind: 'list', at: { x: e.clientX, y: e.clientY } });
      }}
      onScroll={() => onCard(null)}
    >
      <WindowRows rows={drawn}>
        {(index, measure) => {
          const piece = pieces[index];
          const zone = piece.kind === 'fixed' ? undefined : piece.zone;
          return (
            <div
              key={piece.key}
              {...measure}
              className={`srv-piece${zone && piece.kind !== 'groupHead' && receiving(zone) ? ' receiving' : ''}`}
              data-drop-zone={zone}
            >
              {drawPiece(piece)}
            </div>
          );
        }}
      </WindowRows>
      {menu && <ServerListMenu menu={menu} close={() => setMenu(null)} order={tree.order} />}
    </div>
  );
}

/** The three start cards of an empty list and the assistant button. */
function StartCards() {
  const t = useTranslate();
  const store = useStore.getState;
  const agent = startAgentOf(useStartAgent((s) => s.id));
  const pickFolder = async (title: string, agentId: string | null) => {
    const chosen = await openDialog({ directory: true, title }).catch(() => null);
    if (typeof chosen === 'string' && chosen) store().openLocalTabInFolder(chosen, agentId);
  };
  return (
    <div className="srv-start">
      <div className="srv-start-row">
        <button
          type="button"
          className="srv-start-card"
          onClick={() => void pickFolder(t('start.pickAgentFolder', { agent: agent.name }), agent.id)}
        >
          <b>
            <span className={`agent-mark ag-${agent.id}`}>{agent.mark}</span> {t('start.agent')}
          </b>
          <span>{t('start.agentWith', { agent: asSeen(agent.name) })}</span>
        </button>
        <button
          type="button"
          className="srv-start-card"
          onClick={() => void pickFolder(t('start.pickFolder'), null)}
        >
          <b>{t('start.openFolder')}</b>
          <span>{t('start.openFolderSub')}</span>
        </button>
        <button type="button" className="srv-start-card" onClick={() => store().openEditor(null)}>
          <b>{t('start.addServer')}</b>
          <span>{t('start.addServerSub')}</span>
        </button>
      </div>
      <button type="button" className="srv-start-ask" onClick={() => showAssistant()}>
        ✦ {t('start.askAssistant')}
      </button>
    </div>
  );
}
