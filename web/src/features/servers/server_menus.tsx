// The right-click menus of the server list: one entry, a selection, a group
// head, a machine block and the list's background; and the nesting items
// they share.

import { useMemo, useState } from 'react';
import type { Server } from '../../api/records';
import { useTranslate } from '../../ui/use_translate';
import { backendApi } from '../../ipc/backend_api';
import { useStore } from '../../store/main_access';
import { askConfirm } from '../../ui/question_cards';
import { Flyout, Item, PopupMenu } from '../../ui/popup_menu';
import { ownGroupOf } from './server_drop';
import { displayName, isLocal, matchServer, nestCandidates } from './server_tree';
import { findPane, firstPane } from '../tabs/layout';
import { effectiveParents } from './server_drop';
import { collapseAllGroups, expandAllGroups } from './server_tree';
import { clearSelection, serverEnd, setCollapsed, useSidebar } from './sidebar_state';
import { NEW_LOCAL_SERVER } from './new_records';
import { joinFamily } from './join_actions';
import { importConfigHosts } from './ssh_import';
import { BRIDGE_SCRIPT } from '../remote/scripts';
import { showSetupCheck } from '../setup/setup_flow';
import { asSeen } from '../../ui/shown_text';

export type ListMenu =
  | { kind: 'row'; at: { x: number; y: number }; server: Server }
  | { kind: 'selection'; at: { x: number; y: number }; ids: string[]; clicked: Server }
  | { kind: 'group'; at: { x: number; y: number }; group: string; rename: () => void }
  | { kind: 'machine'; at: { x: number; y: number }; base: Server; members: Server[] }
  | { kind: 'list'; at: { x: number; y: number } };

/** The server list's bridge upload, with its notices. */
async function uploadBridge(server: Server, t: (key: string, params?: Record<string, string>) => string) {
  const { showToast } = useStore.getState();
  showToast(t('sidebar.installingBridge', { name: server.name || server.host }), null, 'info');
  try {
    const path = await backendApi.installRemoteBridge(server.id, BRIDGE_SCRIPT);
    showToast(t('sidebar.bridgeInstalled', { path }), 6000, 'success');
  } catch (err) {
    showToast(typeof err === 'string' ? err : String(err), 8000, 'warn');
  }
}

/** "Take out", "Put under another entry" and the family openings for `ids`. */
function NestItems({ ids, close }: { ids: string[]; close: () => void }) {
  const t = useTranslate();
  const servers = useStore((s) => s.servers);
  const parents = useMemo(() => new Map(servers.map((s) => [s.id, s])), [servers]);
  const effective = useMemo(() => effectiveParents(servers), [servers]);
  const [picking, setPicking] = useState(false);
  const [filter, setFilter] = useState('');
  const nested = ids.filter((id) => effective.get(id));
  const candidates = nestCandidates(servers, ids);
  const one = ids.length === 1 ? parents.get(ids[0]) : undefined;
  const ownGroup = one ? ownGroupOf(one) : null;
  const shown = candidates
    .filter((c) => matchServer(c, filter))
    .sort((a, b) => Number(ownGroupOf(b) === ownGroup) - Number(ownGroupOf(a) === ownGroup));
  const children = one ? servers.filter((s) => effective.get(s.id) === one.id) : [];
  const head = one && effective.get(one.id) ? parents.get(effective.get(one.id)!) : undefined;
  const store = useStore.getState;
  return (
    <>
      {nested.length > 0 && (
        <Item
          label={`↰ ${
            nested.length === 1 && head
              ? t('sidebar.nestOut', { name: displayName(head) })
              : t('sidebar.nestOutMany', { n: nested.length })
          }`}
          close={close}
          run={() => void store().nestServers(nested, null)}
        />
      )}
      {candidates.length > 0 && !picking && (
        <button type="button" role="menuitem" onClick={() => setPicking(true)}>
          ↳ {t('sidebar.nestUnder')} ▸
        </button>
      )}
      {picking && (
        <div className="nest-picker">
          <input
            autoFocus
            value={filter}
            placeholder={t('sidebar.nestFilter')}
            onChange={(e) => setFilter(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter' && shown[0]) {
                close();
                void store().nestServers(ids, shown[0].id);
              }
            }}
          />
          {shown.length === 0 && <div className="menu-note">{t('sidebar.noMatch')}</div>}
          {shown.map((c) => (
            <Item
              key={c.id}
              label={`${isLocal(c) ? '▣' : '⌁'} ${displayName(c)}${ownGroupOf(c) ? ` · ${ownGroupOf(c)}` : ''}`}
              close={close}
              run={() => void store().nestServers(ids, c.id)}
            />
          ))}
        </div>
      )}
      {one && children.length > 0 && (
        <>
          <Item
            label={t('sidebar.famOpenAll', { n: children.length + 1 })}
            close={close}
            run={() => [one, ...children].forEach((s) => void store().connectEntry(s))}
          />
          <Item
            label={t('sidebar.famLinkAll', { n: children.length })}
            title={t('sidebar.famLinkAllTip')}
            close={close}
            run={() => void joinFamily(one, children)}
          />
        </>
      )}
      {head && (
        <Item
          label={t('sidebar.famLinkUnder', { name: displayName(head) })}
          close={close}
          run={() => void (one && joinFamily(head, [one]))}
        />
      )}
    </>
  );
}

function MoveToGroup({ ids, exclude, close }: { ids: string[]; exclude: string | null; close: () => void }) {
  const t = useTranslate();
  const folders = useStore((s) => s.folders);
  const choices = folders.filter((f) => f !== exclude);
  if (choices.length === 0) return null;
  return (
    <Flyout label={`${t('folder.moveTo')} ▸`}>
      {choices.map((g) => (
        <Item
          key={g}
          label={`▸ ${g}`}
          close={close}
          run={() => void useStore.getState().dropServers(ids, { kind: 'group', folder: g })}
        />
      ))}
    </Flyout>
  );
}

export function ServerListMenu({
  menu,
  close,
  order,
}: {
  menu: ListMenu;
  close: () => void;
  order: Server[];
}) {
  const t = useTranslate();
  const store = useStore.getState;
  const allowAdmin = useStore((s) => s.settings?.allowAdminPanes !== false);
  const pinned = useStore((s) =>
    Array.isArray(s.settings?.pinnedServers) ? (s.settings!.pinnedServers as string[]) : [],
  );
  const servers = useStore((s) => s.servers);
  const folders = useStore((s) => s.folders);
  const importConfig = () => void importSshConfigAll();

  if (menu.kind === 'list') {
    return (
      <PopupMenu at={menu.at} close={close} className="tab-menu srv-menu">
        <Item label={t('connect.addServer')} close={close} run={() => store().openEditor(null)} />
        <Item
          label={t('connect.addLocal')}
          close={close}
          run={() => store().openEditor({ ...NEW_LOCAL_SERVER })}
        />
        <Item
          label={t('folder.new')}
          close={close}
          run={() => useSidebar.setState({ creatingGroup: true })}
        />
        <Item label={t('ssh.import')} close={close} run={importConfig} />
        <div className="menu-sep" />
        <Item label={t('connect.localShell')} close={close} run={() => store().openLocalTab()} />
        {allowAdmin && (
          <Item
            label={t('connect.localShellAdmin')}
            close={close}
            run={() => store().openLocalTab(null, { admin: true })}
          />
        )}
      </PopupMenu>
    );
  }
  if (menu.kind === 'group') {
    const members = servers.filter((s) => ownGroupOf(s) === menu.group);
    return (
      <PopupMenu at={menu.at} close={close} className="tab-menu srv-menu">
        {members.length > 0 && (
          <>
            <Item
              label={t('folder.connectAll')}
              close={close}
              run={() => members.forEach((s) => void store().connectEntry(s))}
            />
            <div className="menu-sep" />
          </>
        )}
        <Item label={t('folder.rename')} close={close} run={menu.rename} />
        <Item
          label={t('folder.delete')}
          close={close}
          run={async () => {
            if (await askConfirm(t('folder.deleteConfirm', { name: menu.group })))
              store().deleteFolder(menu.group);
          }}
        />
        <div className="menu-sep" />
        <Item
          label={t('folder.collapseAll')}
          close={close}
          run={() => collapseAllAndExpand(true, folders, servers)}
        />
        <Item
          label={t('folder.expandAll')}
          close={close}
          run={() => collapseAllAndExpand(false, folders, servers)}
        />
      </PopupMenu>
    );
  }
  if (menu.kind === 'machine') {
    const b = menu.base;
    return (
      <PopupMenu at={menu.at} close={close} className="tab-menu srv-menu">
        <div className="menu-head">{`${String(b.user ?? '')}@${asSeen(b.host)}:${typeof b.port === 'number' ? b.port : 22}`}</div>
        <Item label={`+ ${t('sidebar.machineAdd')}`} close={close} run={() => addProjectOn(b)} />
        <Item label={t('sidebar.machineEdit')} close={close} run={() => store().openEditor(b)} />
        <Item label={t('sidebar.files')} close={close} run={() => store().openSftp(b)} />
        <div className="menu-sep" />
        <Item
          label={t('sidebar.machineOpenAll', { n: menu.members.length })}
          close={close}
          run={() => menu.members.forEach((s) => void store().connectEntry(s))}
        />
      </PopupMenu>
    );
  }
  if (menu.kind === 'selection') {
    const chosen = order.filter((s) => menu.ids.includes(s.id));
    return (
      <PopupMenu at={menu.at} close={close} className="tab-menu srv-menu">
        <div className="menu-head">{t('sidebar.selected', { n: menu.ids.length })}</div>
        <Item
          label={t('sidebar.connectSelected')}
          close={close}
          run={() => chosen.forEach((s) => void store().connectEntry(s))}
        />
        {menu.ids.length === 2 && (
          <Item
            label={t('sidebar.pairSelected')}
            close={close}
            run={() => {
              const other = chosen.find((s) => s.id !== menu.clicked.id) ?? chosen[0];
              openJoin(other, menu.clicked, menu.at);
            }}
          />
        )}
        {folders.length > 0 && <MoveToGroup ids={chosen.map((s) => s.id)} exclude={null} close={close} />}
        {chosen.some((s) => ownGroupOf(s) !== null) && (
          <Item
            label={t('folder.removeFrom')}
            close={close}
            run={() =>
              void store().dropServers(
                chosen.map((s) => s.id),
                { kind: 'ungrouped' },
              )
            }
          />
        )}
        <NestItems ids={chosen.map((s) => s.id)} close={close} />
        <div className="menu-sep" />
        <Item label={t('sidebar.clearSelection')} close={close} run={clearSelection} />
      </PopupMenu>
    );
  }
  const s = menu.server;
  const ssh = !isLocal(s);
  const others = servers.filter((o) => o.id !== s.id);
  return (
    <PopupMenu at={menu.at} close={close} className="tab-menu srv-menu">
      <Item
        label={t(ssh ? 'sidebar.connect' : 'sidebar.open')}
        close={close}
        run={() => void store().connectEntry(s)}
      />
      {ssh && <Item label={t('sidebar.files')} close={close} run={() => store().openSftp(s)} />}
      <Flyout label={`🔗 ${t('sdrag.pairWith')}`}>
        {others.length === 0 && <div className="menu-note">{t('sdrag.pairNone')}</div>}
        {others.map((o) => (
          <Item key={o.id} label={`▸ ${displayName(o)}`} close={close} run={() => openJoin(s, o, menu.at)} />
        ))}
      </Flyout>
      {ssh && <Item label={t('sidebar.installBridge')} close={close} run={() => void uploadBridge(s, t)} />}
      <Item label={t('setup.menu')} close={close} run={() => void showSetupCheck(ssh ? s : null)} />
      <Item
        label={t(s.favorite ? 'sidebar.favRemove' : 'sidebar.favAdd')}
        close={close}
        run={() => store().toggleFavorite(s.id)}
      />
      <Item
        label={t(pinned.includes(s.id) ? 'tab.unpin' : 'tab.pin')}
        close={close}
        run={() => store().togglePin(s.id)}
      />
      <Item label={t('sidebar.editServer')} close={close} run={() => store().openEditor(s)} />
      <Item label={t('sidebar.duplicate')} close={close} run={() => duplicate(s, t('server.copySuffix'))} />
      <MoveToGroup ids={[s.id]} exclude={ownGroupOf(s)} close={close} />
      {ownGroupOf(s) !== null && (
        <Item
          label={t('folder.removeFrom')}
          close={close}
          run={() => void store().dropServers([s.id], { kind: 'ungrouped' })}
        />
      )}
      <NestItems ids={[s.id]} close={close} />
      <div className="menu-sep" />
      <Item
        label={t('sidebar.deleteServer')}
        close={close}
        run={async () => {
          if (await askConfirm(t('term.confirmDeleteServer', { name: displayName(s) })))
            await store()
              .removeServer(s.id)
              .catch(() => {});
        }}
      />
    </PopupMenu>
  );
}

/** The editor on a copy: no id, the name with the copy suffix, the secret copied when saved. */
export function duplicate(s: Server, suffix: string): void {
  const path =
    typeof s.path === 'string'
      ? (s.path
          .replace(/[\\/]+$/, '')
          .split(/[\\/]/)
          .pop() ?? '')
      : '';
  const base = (typeof s.name === 'string' && s.name) || s.host || path;
  const copy: Server = {
    ...s,
    id: '',
    name: `${base}${suffix}`,
    tags: Array.isArray(s.tags) ? [...s.tags] : [],
    forwards: Array.isArray(s.forwards) ? [...s.forwards] : [],
  };
  delete copy.parent;
  useStore.getState().openEditor(copy, { copySecretFrom: s.id });
}

/** The editor on a new project folder of the machine `base` stands for. */
export function addProjectOn(base: Server): void {
  const copy: Server = {
    ...base,
    id: '',
    name: '',
    cwd: '',
    startup: '',
    favorite: false,
    color: null,
    tags: Array.isArray(base.tags) ? [...base.tags] : [],
    forwards: Array.isArray(base.forwards) ? [...base.forwards] : [],
  };
  delete copy.parent;
  useStore.getState().openEditor(copy, { copySecretFrom: base.id });
}

export function openJoin(dragged: Server, target: Server, at: { x: number; y: number }): void {
  const tabs = useStore.getState().tabs;
  const hasTab = (id: string) =>
    tabs.some((tab) => (findPane(tab.layout, tab.activePaneId) ?? firstPane(tab.layout)).serverId === id);
  useSidebar.setState({
    join: {
      dragged: serverEnd(dragged, hasTab(dragged.id)),
      target: serverEnd(target, hasTab(target.id)),
      at,
    },
  });
}

/** Every host of ~/.ssh/config not saved yet, then a reload and the count. */
export const importSshConfigAll = () => importConfigHosts(null);

/** Collapse all: every shown group; expand all: only the section keys stay. */
function collapseAllAndExpand(
  collapse: boolean,
  folders: readonly string[],
  servers: readonly Server[],
): void {
  const keys = useSidebar.getState().collapsed;
  const groups = [...folders];
  for (const s of servers) {
    const g = ownGroupOf(s);
    if (g !== null && !groups.includes(g)) groups.push(g);
  }
  setCollapsed(collapse ? collapseAllGroups(keys, groups) : expandAllGroups(keys));
}
