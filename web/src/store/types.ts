import type {
  Config,
  Project,
  Recipe,
  Server,
  SessionInfo,
  Settings,
  Snippet,
  Workspace,
} from '../api/records';
import type { Locale } from '../i18n/translate';
import type { DaemonActions } from '../features/daemon/daemon_actions';
import type { ServerDropTarget } from '../features/servers/server_drop';
import type { TabFeatureActions } from '../features/tabs/tab_feature';
import type { WorkspaceActions } from '../features/workspaces/workspace_ops';
import type { Tab } from './tab_types';

export type ToastVariant = 'plain' | 'info' | 'success' | 'warn';
export interface ToastAction {
  label: string;
  run: () => void;
}

export interface ActivityEntry {
  [field: string]: unknown;
}

export interface ClosedTab {
  key: string;
  title: string;
  at: number;
  snap: unknown;
}

/** What the main window shows, in one store. */
export interface MainState {
  config: Config | null;
  settings: Settings | null;
  servers: Server[];
  folders: string[];
  snippets: Snippet[];
  projects: Project[];
  workspaces: Workspace[];
  recipes: Recipe[];
  tabs: Tab[];
  activeTabId: string | null;
  zoomedPaneId: string | null;
  copyModePane: string | null;
  closedTabs: ClosedTab[];
  attnRead: Record<string, string>;
  resumeCard: boolean;
  editing: Server | null;
  secretCopySrc: string | null;
  passwordPrompt: Server | null;
  themeId: string;
  locale: Locale;
  sidebarMode: 'full' | 'rail';
  sidebarWidth: number;
  rightPanelWidth: number;
  autoHide: boolean;
  paletteOpen: boolean;
  quickBarHidden: boolean;
  worktreeModal: boolean;
  worktreeCleanup: unknown;
  forkDialog: unknown;
  settingsOpen: boolean;
  settingsSection: string | null;
  settingsFind: string | null;
  /** A request for a new snippet in the editor: true, or the fields it starts with. */
  settingsSnippetAdd: boolean | Partial<Snippet>;
  sessionsOpen: boolean;
  changelogOpen: boolean;
  justUpdatedTo: string | null;
  onboardOpen: boolean;
  broadcast: boolean;
  broadcastScope: 'all' | 'tab';
  loggingSessions: string[];
  coordLog: ActivityEntry[];
  warmAllNonce: number;
  toastMsg: string | null;
  toastVariant: ToastVariant;
  toastAction: ToastAction | null;
  orphanSessions: SessionInfo[];
  /** The shell new local tabs are named after when the settings name none ("" when unknown). */
  localShellName: string;
  /** True while the saved tabs are being restored. */
  restoring: boolean;
  /**
   * True once the start has opened the tabs it opens (saved ones, the folder
   * it was started with) or given up: the empty window's screen waits for it.
   */
  startSettled: boolean;
}

/** The saved lists that the front-end keeps and sends whole. */
export type ListKey = 'projects' | 'workspaces' | 'recipes' | 'snippets';

export type SnippetSaveAnswer = { saved: true } | { saved: false; error: string };

export interface ConfigActions {
  /** Reads the config into the store, then does what a first start or an upgrade owes it (see `settleConfig`). */
  loadConfig(): Promise<void>;
  /** Reads the config into the store and nothing more: what a start needs before it opens its tabs. */
  readConfig(): Promise<void>;
  /**
   * What a first start or an upgrade owes the config once it is read: the
   * lead snippet seeded or healed, the notification defaults. Each step is a
   * save (and the seed a reload), so a start does it after its first tab is open.
   */
  settleConfig(): Promise<void>;
  /**
   * Brings a lead snippet the person never edited to the window's language
   * and the shipped wording: at each load and at each change of language.
   */
  healLeadSnippet(): Promise<void>;
  updateSettings(patch: Settings): void;
  /**
   * Holds the settings' save while a control is being dragged; letting go
   * saves the changes made meanwhile once (a close still flushes them).
   */
  holdSettingsSave(held: boolean): void;
  applyDefaultsMigration(): void;
  saveProjects(projects: Project[]): Promise<void>;
  /**
   * Puts a whole list into the store and sends it; a failure is shown as a
   * warning and thrown on, and the list stays unsaved (kept by loads, sent
   * again by the close flush).
   */
  persistList<K extends ListKey>(key: K, list: MainState[K]): Promise<void>;
  /** Saves the list and reloads the store; answers whether the file took it. */
  saveSnippets(snippets: Snippet[]): Promise<SnippetSaveAnswer>;
}

export interface LookActions {
  setTheme(id: string): void;
  setLocale(code: string): Promise<void>;
  toggleSidebar(): void;
  setSidebarMode(mode: 'full' | 'rail'): void;
  setSidebarWidth(width: number): void;
  setRightPanelWidth(width: number): void;
  toggleAutoHide(on?: boolean): void;
}

export interface PanelActions {
  togglePalette(open?: boolean): void;
  toggleWorktreeModal(open?: boolean): void;
  openWorktreeCleanup(value: unknown): void;
  openForkDialog(value: unknown): void;
  toggleSettings(open?: boolean, section?: string): void;
  toggleSessions(open?: boolean): void;
  toggleChangelog(open?: boolean): void;
  setJustUpdated(version: string | null): void;
  toggleOnboard(open?: boolean): void;
  hideQuickBarForNow(): void;
  toggleBroadcast(on?: boolean): void;
  setBroadcastScope(scope: 'all' | 'tab'): void;
  broadcastTargets(): string[];
  connectedSessionIds(): string[];
  setSessionLogging(sessionId: string, on: boolean): void;
  noteActivity(entry: ActivityEntry): void;
  clearActivity(): void;
  requestWarmAll(): void;
}

export interface ToastActions {
  showToast(
    text: string,
    duration?: number | null,
    variant?: ToastVariant,
    action?: ToastAction | null,
  ): void;
  hideToast(): void;
  holdToast(hold: boolean): void;
}

export interface ServerActions {
  upsertServer(server: Server, secret?: string): Promise<void>;
  removeServer(id: string): Promise<void>;
  assignFolder(serverId: string, folder: string | null): void;
  toggleFavorite(serverId: string): void;
  /** Drops saved entries on a place of the list; settles when the changes are saved. */
  dropServers(ids: string[], target: ServerDropTarget): Promise<void>;
  /** Nests saved entries under a parent entry, or takes them out with null. */
  nestServers(ids: string[], parentId: string | null): Promise<void>;
  moveServer(id: string, targetId: string, after?: boolean): void;
  persistServerOrder(): void;
  createFolder(name: string): void;
  renameFolder(oldName: string, newName: string): void;
  deleteFolder(name: string): void;
  moveFolder(name: string, targetName: string, after?: boolean): void;
  persistFolderOrder(): void;
  openEditor(server?: Server | null, options?: { copySecretFrom?: string }): void;
  closeEditor(): void;
  openPasswordPrompt(server: Server): void;
  closePasswordPrompt(): void;
  openSftp(server: Server): void;
  /** Opens a saved or ad-hoc server: a local tab, an SSH tab, or the password prompt first. */
  connectEntry(server: Server): Promise<void>;
}

export type MainStore = MainState &
  ConfigActions &
  LookActions &
  PanelActions &
  ToastActions &
  ServerActions &
  TabFeatureActions &
  DaemonActions &
  WorkspaceActions;

export type SetMain = (
  partial: Partial<MainStore> | ((state: MainStore) => Partial<MainStore> | MainStore),
) => void;
export type GetMain = () => MainStore;
