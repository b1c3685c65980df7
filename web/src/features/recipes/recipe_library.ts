// Recipes apart from running them: the built-in ones (made in code in the
// current language, never stored), the user's own list, making a recipe from
// open tabs, copying, deleting and the checks applied to recipes from a file.

import type { Recipe } from '../../api/records';
import { translate } from '../../i18n/translate';
import type { Pane, Tab } from '../../store/tab_types';
import { panesOf } from '../../store/tab_types';
import { flagsFromCommand, agentOfCommand } from '../terminal/startup_lines';
import { findPane, firstPane } from '../tabs/layout';
import { paneAgent } from '../tabs/tab_look';
import { freeCopyName } from '../snippets/copy_name';

export const RECIPE_AGENTS = ['claude', 'codex', 'gemini', 'opencode'] as const;
export const TALK_STYLES = ['free', 'review', 'debate', 'verify', 'brainstorm'] as const;
const KEYS = 'abcdefghijklmnopqrstuvwxyz';

export interface RecipeTab {
  key: string;
  name: string;
  place: string;
  agent: string;
  startup?: string;
  role?: string;
  lead?: string;
}

export interface RecipeTalk {
  a: string;
  b: string;
  style: string;
  topic: string;
  maxMsgs: number;
}

export interface RecipeRecord {
  id: string;
  name: string;
  at: number;
  note: string;
  tabs: RecipeTab[];
  talk?: RecipeTalk;
  prompt: string;
  builtin?: boolean;
}

const text = (v: unknown) => (typeof v === 'string' ? v : '');
const isAgent = (v: unknown): v is string => RECIPE_AGENTS.includes(v as (typeof RECIPE_AGENTS)[number]);
export const isTalkStyle = (v: unknown): v is string =>
  TALK_STYLES.includes(v as (typeof TALK_STYLES)[number]);

/** Names compare lower-cased without white space. */
export const foldRecipeName = (name: unknown) => text(name).toLowerCase().replace(/\s+/g, '');

/** A finite number rounded and held to 2..40; anything else 12. */
export function clampTalkMessages(value: unknown): number {
  if (typeof value !== 'number' || !Number.isFinite(value)) return 12;
  return Math.min(40, Math.max(2, Math.round(value)));
}

let idCounter = 0;
export function newRecipeId(now = Date.now()): string {
  return `r${now.toString(36)}${(idCounter++).toString(36)}`;
}

/** The four built-in recipes in the current language. */
export function builtinRecipes(t: (key: string) => string): RecipeRecord[] {
  const b = (name: string, key: string) => t(`recipe.b.${name}.${key}`);
  const tab = (name: string, key: string, place: string, agent: string, extra: Partial<RecipeTab> = {}) => ({
    key,
    name: b(name, `${key}Name`),
    place,
    agent,
    role: b(name, `${key}Role`),
    ...extra,
  });
  const base = (name: string) => ({
    id: `builtin-${name}`,
    name: b(name, 'name'),
    at: 0,
    note: b(name, 'note'),
    builtin: true,
  });
  return [
    {
      ...base('review'),
      tabs: [tab('review', 'a', 'local', 'claude'), tab('review', 'b', 'local', 'codex')],
      talk: { a: 'a', b: 'b', style: 'review', topic: '{topic}', maxMsgs: 12 },
      prompt: '',
    },
    {
      ...base('tests'),
      tabs: [
        tab('tests', 'a', 'local', 'claude'),
        tab('tests', 'b', 'local', 'claude', { lead: 'a' }),
        tab('tests', 'c', 'local', 'claude', { lead: 'a' }),
      ],
      prompt: `${b('tests', 'prompt')}\n{topic}`,
    },
    {
      ...base('serverWin'),
      tabs: [
        tab('serverWin', 'a', 'server', 'claude'),
        tab('serverWin', 'b', 'local', 'claude', { lead: 'a' }),
      ],
      prompt: `{topic}\n\n${b('serverWin', 'prompt')}`,
    },
    {
      ...base('verify'),
      tabs: [
        { ...tab('verify', 'a', 'local', 'claude'), name: 'Claude' },
        { ...tab('verify', 'b', 'local', 'codex'), name: 'Codex' },
      ],
      talk: { a: 'a', b: 'b', style: 'verify', topic: '{topic}', maxMsgs: 10 },
      prompt: '',
    },
  ];
}

/** Built-ins first, then the user's own in stored order. */
export function allRecipes(own: readonly Recipe[], t: (key: string) => string): RecipeRecord[] {
  return [...builtinRecipes(t), ...(own as unknown as RecipeRecord[])];
}

/** One line: each tab with its agent and place, its lead, and the talk's style. */
export function recipeSummary(recipe: RecipeRecord, t: (key: string) => string): string {
  const nameOf = (key: string) => recipe.tabs.find((x) => x.key === key)?.name || key;
  const tabs = recipe.tabs.map((tab) => {
    let part = `${tab.name} (${tab.agent || t('recipe.shell')}`;
    if (tab.place === 'server') part += `·${t('recipe.server')}`;
    part += ')';
    if (tab.lead) part += ` → ${nameOf(tab.lead)}`;
    return part;
  });
  let line = tabs.join(', ');
  if (recipe.talk) line += ` · ⇄ ${t(`talk.styleT.${recipe.talk.style}`)}`;
  return line;
}

/** Recipes without the built-in marker, as they are stored and exported. */
export const withoutMarker = (recipe: RecipeRecord): RecipeRecord => {
  const { builtin: _marker, ...rest } = recipe;
  return rest;
};

/**
 * Merges incoming recipes into the own list: a built-in's name gets " (2)";
 * a name already listed takes that entry's place and id; others are appended
 * with their own id when it is free and not a built-in's.
 */
export function mergeRecipes(
  own: readonly RecipeRecord[],
  incoming: readonly RecipeRecord[],
  builtinNames: readonly string[],
  makeId: () => string = () => newRecipeId(),
): RecipeRecord[] {
  const out = [...own];
  const builtins = new Set(builtinNames.map(foldRecipeName));
  for (const raw of incoming) {
    const recipe = withoutMarker(raw);
    if (builtins.has(foldRecipeName(recipe.name))) recipe.name = `${recipe.name} (2)`;
    const at = out.findIndex((r) => foldRecipeName(r.name) === foldRecipeName(recipe.name));
    if (at >= 0) {
      out[at] = { ...recipe, id: out[at].id };
      continue;
    }
    const id = text(recipe.id);
    const free = id !== '' && !id.startsWith('builtin-') && !out.some((r) => r.id === id);
    out.push({ ...recipe, id: free ? id : makeId() });
  }
  return out;
}

/** The copy of a recipe under the first free " (n)" name among all recipes. */
export function copyOf(recipe: RecipeRecord, all: readonly RecipeRecord[], now = Date.now()): RecipeRecord {
  const name = freeCopyName(
    recipe.name,
    all.map((r) => r.name),
  );
  return { ...withoutMarker(recipe), id: newRecipeId(now), at: now, name };
}

const RESUME_WORDS = ['--resume', '-r', '--continue', '-c', '--session', 'resume'];

/** The recipe made from open tabs (without id), or null when nothing is left to save. */
export function recipeFromTabs(
  name: string,
  chosen: readonly Tab[],
  options: { note: string; prompt: string; serverStartup: (pane: Pane) => string },
  now = Date.now(),
): RecipeRecord | null {
  const trimmed = name.trim();
  if (!trimmed || !chosen.length) return null;
  const described = chosen.slice(0, KEYS.length).map((tab) => {
    const pane = findPane(tab.layout, tab.activePaneId) ?? firstPane(tab.layout);
    const leadPane = tab.link?.leadPaneId ?? tab.coord?.leadPaneId;
    const leadAt = leadPane ? chosen.findIndex((t) => panesOf(t.layout).some((p) => p.id === leadPane)) : -1;
    return {
      tab,
      pane,
      startup: (text(pane.launchOrigin) || text(pane.launchStartup) || options.serverStartup(pane)).trim(),
      agent: paneAgent(pane) ?? pane.agentSession?.agent ?? (pane.agentSession ? 'claude' : ''),
      leadAt,
    };
  });
  const tabs: RecipeTab[] = described.map((d, i) => {
    const found = d.startup ? agentOfCommand(d.startup) : null;
    const agent = isAgent(d.agent) ? d.agent : (found?.agent ?? '');
    let startup = d.startup;
    if (found && startup.split(/\s+/).some((w) => RESUME_WORDS.includes(w))) {
      // A saved recipe starts a fresh conversation: the resume part goes, the kept flags stay.
      const flags = flagsFromCommand(startup, found.agent);
      startup = flags ? `${found.program} ${flags}` : found.program;
    }
    const tab: RecipeTab = {
      key: KEYS[i],
      name: d.tab.title || String(i + 1),
      place: d.pane.kind === 'ssh' ? 'server' : 'local',
      agent,
    };
    if (startup && startup !== agent) tab.startup = startup;
    if (d.leadAt >= 0 && d.leadAt < KEYS.length && d.leadAt !== i) tab.lead = KEYS[d.leadAt];
    return tab;
  });
  return { id: '', name: trimmed, at: now, note: options.note, tabs, prompt: options.prompt };
}

/** A line of text: a string of at most `max` units without control characters (tab allowed). */
function line(value: unknown, max: number): string | undefined {
  if (typeof value !== 'string' || value.length > max) return undefined;
  return /[\u0000-\u0008\u000b-\u001f\u007f]/.test(value) ? undefined : value;
}

/** A block of text: as a line, with carriage returns and line feeds allowed. */
function block(value: unknown, max: number): string | undefined {
  if (typeof value !== 'string' || value.length > max) return undefined;
  return /[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f]/.test(value) ? undefined : value;
}

const isObject = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v);

/** A clean recipe from a file, or null when it cannot be one. */
export function sanitizeRecipe(raw: unknown, now = Date.now()): RecipeRecord | null {
  if (!isObject(raw)) return null;
  const name = line(raw.name, 120)?.trim();
  if (!name || !Array.isArray(raw.tabs)) return null;
  const tabs: RecipeTab[] = [];
  for (const entry of raw.tabs.slice(0, 12)) {
    if (!isObject(entry)) continue;
    const key = line(entry.key, 16)?.trim() || KEYS[tabs.length];
    if (tabs.some((t) => t.key === key)) continue;
    const tab: RecipeTab = {
      key,
      name: line(entry.name, 120)?.trim() || key,
      place: entry.place === 'server' ? 'server' : 'local',
      agent: isAgent(entry.agent) ? entry.agent : '',
    };
    const startup = line(entry.startup, 1024)?.trim();
    if (startup) tab.startup = startup;
    const role = line(entry.role, 200)?.trim();
    if (role) tab.role = role;
    const lead = line(entry.lead, 16);
    if (lead !== undefined) tab.lead = lead;
    tabs.push(tab);
  }
  if (!tabs.length) return null;
  for (const tab of tabs)
    if (tab.lead !== undefined && (tab.lead === tab.key || !tabs.some((t) => t.key === tab.lead)))
      delete tab.lead;
  const recipe: RecipeRecord = {
    id: line(raw.id, 64) ?? '',
    name,
    at: typeof raw.at === 'number' && Number.isFinite(raw.at) ? raw.at : now,
    note: line(raw.note, 2000) ?? '',
    tabs,
    prompt: block(raw.prompt, 8000) ?? '',
  };
  const talk = raw.talk;
  if (
    isObject(talk) &&
    talk.a !== talk.b &&
    tabs.some((t) => t.key === talk.a) &&
    tabs.some((t) => t.key === talk.b)
  ) {
    recipe.talk = {
      a: talk.a as string,
      b: talk.b as string,
      style: isTalkStyle(talk.style) ? talk.style : 'free',
      topic: block(talk.topic, 4000) ?? '{topic}',
      maxMsgs: clampTalkMessages(talk.maxMsgs),
    };
  }
  return recipe;
}

export type RecipeFileError = 'notJson' | 'notRecipes' | 'empty';

/** The recipes of an export file, or why there are none. */
export function parseRecipeFile(
  content: string,
  now = Date.now(),
): { recipes: RecipeRecord[] } | { error: RecipeFileError } {
  let value: unknown;
  try {
    value = JSON.parse(content);
  } catch {
    return { error: 'notJson' };
  }
  let entries: unknown[];
  if (Array.isArray(value)) entries = value;
  else if (isObject(value) && Array.isArray(value.recipes)) entries = value.recipes;
  else if (isObject(value) && 'tabs' in value) entries = [value];
  else return { error: 'notRecipes' };
  const recipes = entries.map((e) => sanitizeRecipe(e, now)).filter((r): r is RecipeRecord => r !== null);
  return recipes.length ? { recipes } : { error: 'empty' };
}

/** Every distinct start command the recipes would type, in order, whole. */
export function recipeCommands(recipes: readonly RecipeRecord[]): string[] {
  return [...new Set(recipes.flatMap((r) => r.tabs.map((t) => text(t.startup)).filter(Boolean)))];
}

/** The translation function of a language, for the built-ins' texts. */
export const translator = (locale: string) => (key: string) => translate(locale, key);
