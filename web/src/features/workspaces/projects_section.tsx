// The Projects section of the sidebar and the "Save as project" dialog that
// it, the tab menu and the palette open.

import { useCallback, useMemo, useRef, useState } from 'react';
import type { Workspace } from '../../api/records';
import { useTranslate } from '../../ui/use_translate';
import { SHELL_KEYS } from '../../ipc/local_storage';
import { FoldHead, useFold } from './fold_head';
import { openSaveProject, useProjectDialogs, type SaveRequest } from './project_dialogs';
import { ProjectMenuView, type ProjectMenu } from './project_menus';
import { NameInput, SaveButtons, saveAndClose, TabChecks } from './save_dialog_parts';
import { useStore } from '../../store/main_access';
import { panesOf, type Tab } from '../../store/tab_types';
import { ModalBackdrop } from '../../ui/modal_backdrop';
import { useRowWindow, WindowRows } from '../../ui/row_window';
import { folderName } from '../tabs/pane_rules';
import type { TabSnapshot } from '../tabs/snapshot';
import { snapshotPanes } from '../tabs/snapshot';
import { foldWorkspaceName } from './workspace_import';
import './projects.css';

export { openSaveProject, saveRequestForTab, tabGroupIds, useProjectDialogs } from './project_dialogs';
import { asSeen } from '../../ui/shown_text';

const text = (v: unknown) => (typeof v === 'string' ? v : '');

function whereOf(
  tab: Tab,
  servers: ReturnType<typeof useStore.getState>['servers'],
  t: (k: string) => string,
) {
  const pane = panesOf(tab.layout)[0];
  const place =
    pane.kind === 'local'
      ? t('proj.local')
      : servers.find((x) => x.id === pane.serverId)?.name || pane.host || 'ssh';
  const folder = (pane.cwd || pane.launchCwd || '').replace(/[\\/]+$/, '');
  return folder ? `${place} · ${folderName(folder)}` : place;
}

export function ProjectSaveModal() {
  const t = useTranslate();
  const request = useProjectDialogs((s) => s.save);
  if (!request) return null;
  return <SaveForm key={request.tabIds.join(',')} request={request} t={t} />;
}

function SaveForm({
  request,
  t,
}: {
  request: SaveRequest;
  t: (k: string, p?: Record<string, string | number>) => string;
}) {
  const tabs = useStore((s) => s.tabs).filter((x) => !x.chief);
  const servers = useStore((s) => s.servers);
  const workspaces = useStore((s) => s.workspaces);
  const firstChosen = tabs.find((x) => request.tabIds.includes(x.id));
  const belongs = workspaces.find((w) => w.id === firstChosen?.workspaceId);
  const [name, setName] = useState(request.name ?? text(belongs?.name));
  const [note, setNote] = useState(text(belongs?.note));
  const [chosen, setChosen] = useState(() => new Set(request.tabIds));
  const [busy, setBusy] = useState(false);
  const close = () => useProjectDialogs.setState({ save: null });
  const exists = workspaces.some((w) => name.trim() && foldWorkspaceName(w.name) === foldWorkspaceName(name));
  const canSave = !!name.trim() && chosen.size > 0 && !busy;
  const save = () => {
    if (!canSave) return;
    void saveAndClose(
      async () => {
        const ids = tabs.filter((x) => chosen.has(x.id)).map((x) => x.id);
        const saved = await useStore
          .getState()
          .saveWorkspace(name, { tabIds: ids, note: note.trim(), chatId: request.chatId });
        if (saved)
          useStore.getState().showToast(
            t('proj.saved', {
              name: text(saved.name),
              n: Array.isArray(saved.tabs) ? saved.tabs.length : 0,
            }),
            4000,
            'success',
          );
      },
      close,
      setBusy,
    );
  };
  return (
    <ModalBackdrop onClose={close}>
      <div className="confirm-card prompt-wide project-save">
        <div className="confirm-msg">{t('proj.saveTitle')}</div>
        <div className="prompt-hint">{t('proj.saveText')}</div>
        <label>
          {t('proj.name')}
          <NameInput value={name} onChange={setName} onEnter={save} placeholder={t('proj.namePh')} />
        </label>
        {exists && <div className="prompt-hint">{t('proj.replaceHint')}</div>}
        <div className="project-tabs-head">
          {t('proj.tabsToInclude')}
          <button type="button" className="btn" onClick={() => setChosen(new Set(tabs.map((x) => x.id)))}>
            {t('proj.all')}
          </button>
          <button type="button" className="btn" onClick={() => setChosen(new Set())}>
            {t('proj.none')}
          </button>
        </div>
        <TabChecks
          tabs={tabs}
          chosen={chosen}
          setChosen={setChosen}
          where={(tab) => whereOf(tab, servers, t)}
        />
        <label>
          {t('proj.note')}
          <textarea
            className="confirm-input"
            rows={2}
            value={note}
            placeholder={t('proj.notePh')}
            onChange={(e) => setNote(e.target.value)}
          />
        </label>
        <div className="prompt-hint">{t('proj.noPasswords')}</div>
        <SaveButtons close={close} save={save} canSave={canSave} />
      </div>
    </ModalBackdrop>
  );
}

/** Each place a workspace's panes run, once: "This PC", a server's name, or "?". */
function placesOf(
  w: Workspace,
  servers: ReturnType<typeof useStore.getState>['servers'],
  t: (k: string) => string,
) {
  const panes = snapshotPanes(Array.isArray(w.tabs) ? (w.tabs as TabSnapshot[]) : []);
  const places = panes.map((p) =>
    p.kind === 'local' ? t('proj.local') : servers.find((s) => s.id === p.serverId)?.name || '?',
  );
  return [...new Set(places)].join(', ');
}

export function ProjectsSection({ search }: { search: string }) {
  const t = useTranslate();
  const workspaces = useStore((s) => s.workspaces);
  const tabs = useStore((s) => s.tabs);
  const servers = useStore((s) => s.servers);
  const [collapsed, toggle] = useFold(SHELL_KEYS.projectsCollapsed, false);
  const [menu, setMenu] = useState<ProjectMenu | null>(null);
  const query = search.trim().toLowerCase();
  const shown = useMemo(
    () =>
      query
        ? workspaces.filter((w) => `${text(w.name)} ${text(w.note)}`.toLowerCase().includes(query))
        : workspaces,
    [workspaces, query],
  );
  // Open tabs per project, counted once instead of once per row.
  const openCounts = useMemo(() => {
    const counts = new Map<string, number>();
    for (const x of tabs) if (x.workspaceId) counts.set(x.workspaceId, (counts.get(x.workspaceId) ?? 0) + 1);
    return counts;
  }, [tabs]);
  const listBox = useRef<HTMLDivElement>(null);
  const keyOf = useCallback((i: number) => String(shown[i].id), [shown]);
  const drawn = useRowWindow({ count: shown.length, scroller: listBox, rowHeight: 24, keyOf });
  if (query && !shown.length) return null;
  return (
    <div className="side-section projects-section">
      <FoldHead
        folded={collapsed}
        searching={!!query}
        toggle={toggle}
        title={t('proj.title')}
        onMenu={(at) => setMenu({ at })}
      >
        <button
          type="button"
          className="icon-btn"
          title={t('proj.saveTip')}
          onClick={(e) => {
            e.stopPropagation();
            openSaveProject();
          }}
        >
          + {t('common.save')}
        </button>
        <span className="srv-count">{workspaces.length}</span>
      </FoldHead>
      {(!collapsed || query) &&
        (shown.length ? (
          <div ref={listBox} className="project-list">
            <WindowRows rows={drawn}>
              {(index, measure) => {
                const w = shown[index];
                const open = openCounts.get(String(w.id)) ?? 0;
                const count = Array.isArray(w.tabs) ? w.tabs.length : 0;
                return (
                  <div
                    key={String(w.id)}
                    {...measure}
                    className="project-row"
                    data-project-row={String(w.id)}
                    title={[asSeen(text(w.name)), text(w.note)].filter(Boolean).join('\n')}
                    onClick={() => void useStore.getState().openProject(String(w.id))}
                    onContextMenu={(e) => {
                      e.preventDefault();
                      setMenu({ at: { x: e.clientX, y: e.clientY }, id: String(w.id) });
                    }}
                  >
                    <span className="project-title">
                      <span>{open ? '◆' : '◇'}</span>
                      <span className="project-name">{asSeen(text(w.name))}</span>
                    </span>
                    <span className="prompt-hint">
                      {open ? `${t('proj.openCount', { n: open })} · ` : ''}
                      {t('proj.tabCount', { n: count })} · {placesOf(w, servers, t)}
                    </span>
                  </div>
                );
              }}
            </WindowRows>
          </div>
        ) : (
          <div className="prompt-hint">{t('proj.exportNone')}</div>
        ))}
      {menu && <ProjectMenuView menu={menu} close={() => setMenu(null)} />}
    </div>
  );
}
