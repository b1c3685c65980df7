// The configuration and settings part of the main store: loading the store
// file, the debounced whole-record save of the settings, and the one-time
// upgrades that run after a load.

import type { Config, Settings, Snippet, Workspace } from '../api/records';
import { translate } from '../i18n/translate';
import { backendApi } from '../ipc/backend_api';
import { buildLeadSnippet, healLeadSnippets } from '../store/lead_snippet';
import { readJsonList, removeKey, SHELL_KEYS } from '../ipc/local_storage';
import {
  counter,
  defaultsMigrationPatch,
  notifyDefaultsPatch,
  roundIntegerSettings,
  SETTINGS_SAVE_DELAY_MS,
  SNIPPET_SEED_LEVEL,
} from '../store/settings_rules';
import type { ConfigActions, GetMain, ListKey, MainState, SetMain } from '../store/types';

import { mergeWorkspaces, sanitizeWorkspace } from '../features/workspaces/workspace_import';

export interface ConfigRuntime {
  /** Writes a waiting or failed settings save now; settles when it has answered. */
  flushSettings(): Promise<void>;
  /** Sends again every saved list whose last save failed; settles when they have answered. */
  flushLists(): Promise<void>;
  /** The shell that new local tabs are named after ("" when unknown). */
  localDefaultShell(): string;
}

const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));

export function createConfigSlice(
  set: SetMain,
  get: GetMain,
): { actions: ConfigActions; runtime: ConfigRuntime } {
  const api = backendApi;
  let defaultShell = '';
  let saveTimer: ReturnType<typeof setTimeout> | null = null;
  // Each change of the working record counts up; a save that succeeds marks
  // the count it carried. While a change is newer than the last good save the
  // record is unsaved, and a load keeps it rather than reverting it.
  let changeCount = 0;
  let savedCount = 0;
  let inFlight: Promise<void> | null = null;
  let firstLoad: Promise<void> | null = null;

  const unsaved = () => changeCount > savedCount;

  // A list whose last save failed stays as the user left it: a load does not
  // put the file's older list back, and the next change or the close flush
  // sends it again.
  const listSavers: { [K in ListKey]: (list: MainState[K]) => Promise<null> } = {
    projects: (list) => api.saveProjects(list),
    workspaces: (list) => api.saveWorkspaces(list),
    recipes: (list) => api.saveRecipes(list),
    snippets: (list) => api.saveSnippets(list),
  };
  const listLabels: Record<ListKey, string> = {
    projects: 'saveProjects',
    workspaces: 'saveWorkspaces',
    recipes: 'saveRecipes',
    snippets: 'saveSnippets',
  };
  const listUnsaved = new Set<ListKey>();

  const persistList = async <K extends ListKey>(key: K, list: MainState[K]): Promise<void> => {
    set({ [key]: list } as Partial<MainState>);
    listUnsaved.add(key);
    try {
      await (listSavers[key] as (list: MainState[K]) => Promise<null>)(list);
    } catch (err) {
      console.error(listLabels[key], err);
      const { locale, showToast } = get();
      showToast(translate(locale, 'list.saveFailed', { error: errorText(err) }), 6000, 'warn');
      throw err;
    }
    // A later change may be on its way; only the list now shown counts as saved.
    if (get()[key] === list) listUnsaved.delete(key);
  };

  const flushLists = async () => {
    for (const key of [...listUnsaved]) {
      await persistList(key, get()[key]).catch(() => {
        // Already shown and logged; the list stays unsaved.
      });
    }
  };

  const saveNow = (): Promise<void> => {
    const record = get().settings;
    if (!record) return Promise.resolve();
    const carried = changeCount;
    const attempt = api.saveSettings(record).then(
      () => {
        savedCount = Math.max(savedCount, carried);
      },
      (err) => {
        console.error('saveSettings', err);
        const { locale, showToast } = get();
        showToast(translate(locale, 'settings.saveFailed', { error: errorText(err) }), null, 'warn');
      },
    );
    const tracked: Promise<void> = attempt.finally(() => {
      if (inFlight === tracked) inFlight = null;
    });
    inFlight = tracked;
    return attempt;
  };

  // While a slider is held, its steps change the record (the panes follow
  // at once) but nothing is saved: the drag is one change, saved once when
  // it is let go, however long it takes.
  let saveHeld = false;
  let changedWhileHeld = false;

  const scheduleSave = () => {
    if (saveHeld) {
      changedWhileHeld = true;
      return;
    }
    if (saveTimer) clearTimeout(saveTimer);
    saveTimer = setTimeout(() => {
      saveTimer = null;
      void saveNow();
    }, SETTINGS_SAVE_DELAY_MS);
  };

  const flushSettings = async () => {
    const waiting = saveTimer !== null;
    if (saveTimer) clearTimeout(saveTimer);
    saveTimer = null;
    if (waiting) return saveNow();
    if (inFlight) await inFlight;
    // A save that failed earlier is tried once more before the window goes.
    if (unsaved()) await saveNow();
  };

  const updateSettings = (patch: Settings) => {
    const current = get().settings;
    if (!current) {
      firstLoad ??= actions.loadConfig().finally(() => {
        firstLoad = null;
      });
      firstLoad.then(
        () => updateSettings(patch),
        (err) => console.error('updateSettings', err),
      );
      return;
    }
    const next = roundIntegerSettings({ ...current, ...patch });
    changeCount++;
    set({ settings: next });
    if (typeof patch.theme === 'string' && patch.theme !== '') get().setTheme(patch.theme);
    scheduleSave();
  };

  const importLegacyWorkspaces = async () => {
    const kept = readJsonList(SHELL_KEYS.workspaces)
      .map((raw) => sanitizeWorkspace(raw))
      .filter((w): w is Workspace => w !== null);
    if (!kept.length) return;
    const merged = mergeWorkspaces(get().workspaces, kept);
    set({ workspaces: merged });
    try {
      await api.saveWorkspaces(merged);
      removeKey(SHELL_KEYS.workspaces);
    } catch (err) {
      // The key stays, so the next load tries again.
      console.error('saveWorkspaces', err);
    }
  };

  const withSeedCounter = (settings: Settings | null, fallback: Settings): Settings => ({
    ...(settings ?? fallback),
    snippetSeed: SNIPPET_SEED_LEVEL,
  });

  /** The lead snippet when this load is to seed it, or null. */
  const leadDue = () => {
    const settings = get().settings;
    if (!settings || counter(settings, 'snippetSeed') >= SNIPPET_SEED_LEVEL) return null;
    return buildLeadSnippet(get().locale);
  };
  const isLead = (lead: Snippet) => (s: Snippet) => s.name === lead.name && s.body === lead.body;

  // A first start shows the lead snippet, and the bar it sits in, from its
  // first frame: the bar arriving later shrank the first pane and resized
  // its terminal in the middle of that frame. It is saved once the first
  // pane is open (seedLeadSnippet), and seeded again by the next load if
  // that save fails.
  const showLeadSnippet = () => {
    const lead = leadDue();
    if (lead && !get().snippets.some(isLead(lead))) set((s) => ({ snippets: [...s.snippets, lead] }));
  };

  const seedLeadSnippet = async () => {
    const settings = get().settings;
    const lead = leadDue();
    if (!settings || !lead) return;
    const snippets = get().snippets;
    const stored = get().config?.snippets ?? [];
    if (stored.some(isLead(lead))) {
      api.saveSettings(withSeedCounter(settings, settings)).catch(() => {});
      set((s) => ({ settings: withSeedCounter(s.settings, settings) }));
      return;
    }
    const extended = snippets.some(isLead(lead)) ? snippets : [...snippets, lead];
    try {
      await api.saveSnippets(extended);
      await api.saveSettings(withSeedCounter(get().settings, settings));
    } catch (err) {
      // The counter stays below its level: the next load seeds again.
      console.error('seedSnippets', err);
      return;
    }
    try {
      const config = await api.loadConfig();
      set((s) => ({
        config,
        settings: unsaved() ? withSeedCounter(s.settings, config.settings) : config.settings,
        snippets: config.snippets ?? [],
      }));
    } catch {
      set((s) => ({ settings: withSeedCounter(s.settings, settings), snippets: extended }));
    }
  };

  const healLeadSnippet = async () => {
    const healed = healLeadSnippets(get().snippets, buildLeadSnippet(get().locale));
    if (!healed) return;
    try {
      await api.saveSnippets(healed);
      set({ snippets: healed });
    } catch (err) {
      console.error('healLead', err);
    }
  };

  const seedNotifyDefaults = () => {
    const settings = get().settings;
    const patch = settings && notifyDefaultsPatch(settings);
    if (patch) updateSettings(patch);
  };

  const actions: ConfigActions = {
    async loadConfig() {
      await actions.readConfig();
      await actions.settleConfig();
    },

    async readConfig() {
      const [config, shell] = await Promise.all([
        api.loadConfig() as Promise<Config>,
        api.localDefaultShell().catch(() => ''),
      ]);
      defaultShell = typeof shell === 'string' ? shell : '';
      set((s) => ({
        config,
        localShellName: defaultShell,
        settings: unsaved() && s.settings ? s.settings : config.settings,
        servers: config.servers ?? [],
        folders: (config.folders ?? []).map((f) => f.name).filter((name) => typeof name === 'string'),
        snippets: listUnsaved.has('snippets') ? s.snippets : (config.snippets ?? []),
        projects: listUnsaved.has('projects') ? s.projects : (config.projects ?? []),
        workspaces: listUnsaved.has('workspaces') ? s.workspaces : (config.workspaces ?? []),
        recipes: listUnsaved.has('recipes') ? s.recipes : (config.recipes ?? []),
      }));
      // Workspaces kept by older versions in the page's storage join before
      // the start restores anything (there is nothing to save without them).
      await importLegacyWorkspaces();
      showLeadSnippet();
    },

    async settleConfig() {
      await seedLeadSnippet();
      await healLeadSnippet();
      seedNotifyDefaults();
    },

    healLeadSnippet,

    updateSettings,

    holdSettingsSave(held: boolean) {
      saveHeld = held;
      if (held || !changedWhileHeld) return;
      changedWhileHeld = false;
      scheduleSave();
    },

    applyDefaultsMigration() {
      const settings = get().settings;
      const patch = settings && defaultsMigrationPatch(settings);
      if (patch) updateSettings(patch);
    },

    async saveProjects(projects) {
      await persistList('projects', projects).catch(() => {
        // Shown, logged and kept for the next try.
      });
    },

    persistList,

    async saveSnippets(snippets: Snippet[]) {
      try {
        await persistList('snippets', snippets);
      } catch (err) {
        return { saved: false, error: errorText(err) };
      }
      // The reload brings the ids the backend gave new snippets.
      await actions.loadConfig().catch((err) => console.error('loadConfig', err));
      return { saved: true };
    },
  };

  return { actions, runtime: { flushSettings, flushLists, localDefaultShell: () => defaultShell } };
}
