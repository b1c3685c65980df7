// The left edge of the main window: the wide sidebar (search, the section
// frames above the servers, the server list, the foot and the resize
// handle), the rail, and the peek of the wide sidebar over the content.

import { lazy, Suspense, useEffect, useRef, useState } from 'react';
import { useTranslate } from '../../ui/use_translate';
import { useStore } from '../../store/main_access';
import { useSurface } from '../../store/surfaces';
import { dragResize } from '../../ui/drag_resize';
import { PanelBoundary } from '../../ui/panel_boundary';
import { QueuePanel } from '../coord/queue_chip';
import { RecipeSaveModal } from '../recipes/recipe_save';
import { LinkedPcsSection } from '../peers/linked_pcs_section';
import { useRecipeDialog } from '../recipes/recipe_dialog';
import { RecipesSection } from '../recipes/recipes_section';
import { registerDialogPaletteRows } from '../workspaces/palette_rows';
import { ProjectEditModal } from '../workspaces/project_edit';
import { ProjectSaveModal, ProjectsSection } from '../workspaces/projects_section';
import { JoinMenu } from './join_menu';
import { PasswordPrompt } from './password_prompt';
import { ServerCard } from './server_card';
import { connectFromSearch, ServerList, useServerTree } from './server_list';
import { importSshConfigAll } from './server_menus';
import { ServerRail } from './server_rail';
import { useSidebar } from './sidebar_state';
import './servers.css';
import { openPeerDialog } from '../peers/peer_store';

const ServerModal = lazy(() => import('./server_modal'));
// A recipe's run dialog loads when a recipe is first run.
const RecipeRunModal = lazy(() =>
  import('../recipes/recipe_run_modal').then((m) => ({ default: m.RecipeRunModal })),
);
const NARROW = '(max-width: 999px)';

function useNarrow(): boolean {
  const [narrow, setNarrow] = useState(() => window.matchMedia?.(NARROW).matches ?? false);
  useEffect(() => {
    const mq = window.matchMedia?.(NARROW);
    if (!mq) return;
    const on = () => setNarrow(mq.matches);
    mq.addEventListener('change', on);
    return () => mq.removeEventListener('change', on);
  }, []);
  return narrow;
}

function SearchField() {
  const t = useTranslate();
  const search = useSidebar((s) => s.search);
  const tree = useServerTree();
  const input = useRef<HTMLInputElement>(null);
  const onKey = (e: React.KeyboardEvent<HTMLInputElement>) => {
    if (e.nativeEvent.isComposing || e.keyCode === 229) return;
    const { highlight } = useSidebar.getState();
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      const last = tree.order.length - 1;
      const next = e.key === 'ArrowDown' ? Math.min(last, highlight + 1) : Math.max(0, highlight - 1);
      // The list brings the highlighted row into sight, drawn or not.
      useSidebar.setState({ highlight: next });
    } else if (e.key === 'Enter') {
      e.preventDefault();
      connectFromSearch(tree.order);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      if (search) useSidebar.setState({ search: '', highlight: -1 });
      else {
        input.current?.blur();
        document.querySelector<HTMLElement>('.tab-layout[style*="block"] .xterm-helper-textarea')?.focus();
      }
    }
  };
  return (
    <div className="side-search">
      <span aria-hidden>⌕</span>
      <input
        ref={input}
        value={search}
        placeholder={t('sidebar.search')}
        title={t('sidebar.searchKeys')}
        aria-label={t('sidebar.searchLabel')}
        onChange={(e) =>
          useSidebar.setState({ search: e.target.value, highlight: e.target.value.trim() ? 0 : -1 })
        }
        onKeyDown={onKey}
      />
    </div>
  );
}

function WideSidebar({ overlay }: { overlay: boolean }) {
  const t = useTranslate();
  const width = useStore((s) => s.sidebarWidth);
  const autoHide = useStore((s) => s.autoHide);
  const compact = useStore((s) => s.settings?.serverCompact === true);
  const customTitlebar = useStore((s) => s.settings?.customTitlebar !== false);
  const tree = useServerTree();
  const search = useSidebar((s) => s.search);
  const root = useRef<HTMLElement>(null);
  const store = useStore.getState;
  const onCard = (id: string | null, row?: HTMLElement) => {
    if (!id || !row) return useSidebar.setState({ card: null });
    const right = root.current?.getBoundingClientRect().right ?? row.getBoundingClientRect().right;
    useSidebar.setState({ card: { id, x: right, y: row.getBoundingClientRect().top, rail: false } });
  };
  return (
    <aside ref={root} className={`sidebar${overlay ? ' sidebar-peek' : ''}`} style={{ width }}>
      <div className="side-head" data-drag-region={customTitlebar && !overlay ? '' : undefined}>
        <span className="brand">▎ CORVELLA</span>
        <button
          type="button"
          className={`icon-btn${autoHide ? ' active' : ''}`}
          title={t('sidebar.autoHide')}
          onClick={() => store().toggleAutoHide()}
        >
          ⇲
        </button>
        <button
          type="button"
          className="icon-btn"
          title={t('sidebar.collapse')}
          onClick={() => store().setSidebarMode('rail')}
        >
          «
        </button>
      </div>
      <SearchField />
      <ProjectsSection search={search} />
      <RecipesSection search={search} />
      <LinkedPcsSection search={search} />
      <div className="srv-head">
        <span className="srv-title" title={t('sidebar.selectHint')}>
          {t('sidebar.servers')}
        </span>
        <button
          type="button"
          className="icon-btn"
          title={t('ssh.import')}
          onClick={() => void importSshConfigAll()}
        >
          ⭳ config
        </button>
        <button
          type="button"
          className={`icon-btn${compact ? ' active' : ''}`}
          aria-pressed={compact}
          title={t('sidebar.compact')}
          onClick={() => store().updateSettings({ serverCompact: !compact })}
        >
          ☰
        </button>
        <span className="srv-count">{tree.shown.length}</span>
      </div>
      <ServerList onCard={onCard} />
      <div className="side-foot">
        <button type="button" title={t('connect.localShellTip')} onClick={() => store().openLocalTab()}>
          + {t('connect.localShell')}
        </button>
        <button type="button" title={t('connect.addServerTip')} onClick={() => store().openEditor(null)}>
          {t('connect.addServer')}
        </button>
        <button type="button" title={t('connect.peerTip')} onClick={() => openPeerDialog('invite')}>
          {t('connect.peer')}
        </button>
      </div>
      <div className="side-status">
        <button
          type="button"
          title={`${t('common.settings')} (Ctrl+,)`}
          onClick={() => store().toggleSettings(true)}
        >
          ⚙ {t('common.settings')}
        </button>
      </div>
      {!overlay && (
        <div className="side-resize" onPointerDown={dragResize((x) => store().setSidebarWidth(x))} />
      )}
    </aside>
  );
}

/** The server editor while a record is being edited; loaded on first use. */
function EditorHost() {
  useSurface('serverEditor');
  const editing = useStore((s) => s.editing);
  if (!editing) return null;
  return (
    <PanelBoundary name="panel.dialog">
      <Suspense fallback={null}>
        <ServerModal />
      </Suspense>
    </PanelBoundary>
  );
}

export function Sidebar() {
  const mode = useStore((s) => s.sidebarMode);
  const autoHide = useStore((s) => s.autoHide);
  const narrow = useNarrow();
  const [peek, setPeek] = useState(false);
  const hosted = autoHide || (narrow && mode === 'full');
  useEffect(() => registerDialogPaletteRows(), []);
  const recipeRunning = useRecipeDialog((s) => s.view !== null);
  return (
    <>
      {hosted ? (
        <div className="sidebar-host" onPointerLeave={() => setPeek(false)}>
          <div onPointerEnter={() => setPeek(true)}>
            <ServerRail />
          </div>
          {peek && <WideSidebar overlay />}
        </div>
      ) : mode === 'full' ? (
        <WideSidebar overlay={false} />
      ) : (
        <ServerRail />
      )}
      <ServerCard />
      <JoinMenu />
      <PasswordPrompt />
      <EditorHost />
      <ProjectSaveModal />
      <ProjectEditModal />
      {recipeRunning && (
        <Suspense fallback={null}>
          <RecipeRunModal />
        </Suspense>
      )}
      <RecipeSaveModal />
      <QueuePanel />
    </>
  );
}
