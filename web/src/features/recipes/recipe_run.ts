// Running a recipe: the inputs it needs, the plan of numbered steps, and
// carrying the steps out one by one (turn coordination on, open each tab,
// link helpers to their lead, start the peer talk or queue the first
// instruction). A run stops at its first failed step, which can be retried
// or skipped.

import type { Server, Settings } from '../../api/records';
import type { Pane, Tab } from '../../store/tab_types';
import { panesOf } from '../../store/tab_types';
import type { LocalTabOptions, SshTabOptions } from '../tabs/tab_slice';
import { findPane, firstPane } from '../tabs/layout';
import { clampTalkMessages, isTalkStyle, type RecipeRecord } from './recipe_library';

export interface RecipeFill {
  place: 'recipe' | 'local' | 'server';
  folder: string;
  server: string;
  serverFolder: string;
  topic: string;
}

export type StepKind = 'coordOn' | 'open' | 'link' | 'talk' | 'prompt';
export type StepState = 'wait' | 'run' | 'ok' | 'fail' | 'skip';

export interface RecipeStep {
  id: string;
  kind: StepKind;
  label: string;
  state: StepState;
  error?: string;
  key?: string;
  name?: string;
  place?: 'local' | 'server';
  serverId?: string;
  cwd?: string;
  startup?: string;
  lead?: string;
  helper?: string;
  a?: string;
  b?: string;
  topic?: string;
  style?: string;
  maxMsgs?: number;
  text?: string;
}

export type RunStatus = 'running' | 'done' | 'failed' | 'cancelled';

export interface RecipeRun {
  recipe: RecipeRecord;
  steps: RecipeStep[];
  tabs: Map<string, string>;
  status: RunStatus;
  cancelled: boolean;
  mark: (stepId: string, state: StepState, error?: string) => void;
}

/** What the steps act on; the page's store and coordination, or a test's. */
export interface RecipeDeps {
  t: (key: string, params?: Record<string, string | number>) => string;
  settings(): Settings | null;
  servers(): Server[];
  tabs(): Tab[];
  updateSettings(patch: Settings): void;
  openLocalTab(title: string, options: LocalTabOptions): string;
  openSshTab(server: Server, password: null, options: SshTabOptions): string;
  renameTab(tabId: string, title: string): void;
  setActive(tabId: string): void;
  linkTabs(leadTabId: string, helperTabId: string): unknown;
  /** Starts a peer talk; throws its refusal. Absent while the page has no talks. */
  startTalk?: (talk: {
    a: string;
    b: string;
    topic: string;
    style: string;
    maxMsgs: number;
  }) => Promise<void>;
  /** Queues a prompt for a pane ahead of its other items. Absent while the page has no prompt queue. */
  queuePrompt?: (paneId: string, text: string) => Promise<void>;
  /** Whether a pane's agent is up (connected and live). */
  agentUp(pane: Pane): boolean;
  sleep(ms: number): Promise<void>;
  now(): number;
}

export const TALK_WAIT_MS = 4 * 60_000;
export const TALK_CHECK_MS = 500;

const tabPlace = (recipeTab: { place: string }, fill: RecipeFill): 'local' | 'server' =>
  fill.place === 'recipe' ? (recipeTab.place === 'server' ? 'server' : 'local') : fill.place;

const talkNeedsTopic = (recipe: RecipeRecord) => {
  const topic = recipe.talk?.topic ?? '';
  return !!recipe.talk && (topic.includes('{topic}') || !topic.trim());
};

export function recipeNeeds(recipe: RecipeRecord, place: RecipeFill['place']) {
  const places = recipe.tabs.map((t) => tabPlace(t, { place } as RecipeFill));
  const talk = talkNeedsTopic(recipe);
  return {
    folder: places.includes('local'),
    server: places.includes('server'),
    topic: talk || recipe.prompt.includes('{topic}'),
    topicRequired: talk || recipe.prompt.trim() === '{topic}',
  };
}

/** The locale keys of what is missing, in the order the dialog lists them. */
export function checkRecipeFill(
  recipe: RecipeRecord,
  fill: RecipeFill,
  sshServerIds: readonly string[],
): string[] {
  const needs = recipeNeeds(recipe, fill.place);
  const missing: string[] = [];
  if (needs.folder && !fill.folder.trim()) missing.push('recipe.need.folder');
  if (needs.server && !sshServerIds.includes(fill.server)) missing.push('recipe.need.server');
  if (needs.topicRequired && !fill.topic.trim()) missing.push('recipe.need.topic');
  return missing;
}

export function fillTopic(text: string, topic: string): string {
  return text
    .split('{topic}')
    .join(topic.trim())
    .replace(/\n{3,}/g, '\n\n')
    .trim();
}

export function recipeLeadKey(recipe: RecipeRecord): string | null {
  const led = recipe.tabs.find((t) => recipe.tabs.some((x) => x.lead === t.key));
  return led?.key ?? recipe.tabs[0]?.key ?? null;
}

export function recipeFirstPrompt(recipe: RecipeRecord, topic: string, t: RecipeDeps['t']): string {
  const lead = recipeLeadKey(recipe);
  const parts = [fillTopic(recipe.prompt, topic)];
  const helpers = recipe.tabs.filter((x) => lead && x.lead === lead);
  if (helpers.length) {
    const lines = helpers.map((h) => `- "${h.name}"${h.role ? ` — ${h.role}` : ''}`);
    parts.push([t('recipe.brief.team'), ...lines, t('recipe.brief.how')].join('\n'));
  }
  return parts.filter(Boolean).join('\n\n');
}

const helpersOf = (recipe: RecipeRecord) =>
  recipe.tabs.filter((t) => t.lead && t.lead !== t.key && recipe.tabs.some((x) => x.key === t.lead));

export function planRecipe(
  recipe: RecipeRecord,
  fill: RecipeFill,
  deps: Pick<RecipeDeps, 't' | 'settings' | 'servers'>,
): RecipeStep[] {
  const { t } = deps;
  const steps: Omit<RecipeStep, 'id' | 'state'>[] = [];
  const nameOf = (key: string) => recipe.tabs.find((x) => x.key === key)?.name || key;
  const helpers = helpersOf(recipe);
  if (helpers.length && deps.settings()?.coordEnabled !== true)
    steps.push({ kind: 'coordOn', label: t('recipe.step.coordOn') });
  const server = deps.servers().find((s) => s.id === fill.server);
  for (const tab of recipe.tabs) {
    const place = tabPlace(tab, fill);
    const startup =
      tab.startup?.trim() || (['claude', 'codex', 'gemini', 'opencode'].includes(tab.agent) ? tab.agent : '');
    const cwd = (place === 'local' ? fill.folder : fill.serverFolder).trim();
    let where = place === 'local' ? t('proj.local') : server?.name || '?';
    if (cwd) where += ` · ${cwd}`;
    steps.push({
      kind: 'open',
      key: tab.key,
      name: tab.name || tab.key,
      place,
      ...(place === 'server' ? { serverId: fill.server } : {}),
      ...(cwd ? { cwd } : {}),
      ...(startup ? { startup } : {}),
      label: t('recipe.step.open', { name: tab.name || tab.key, where, cmd: startup || t('recipe.shell') }),
    });
  }
  for (const h of helpers)
    steps.push({
      kind: 'link',
      lead: h.lead,
      helper: h.key,
      label: t('recipe.step.link', { lead: nameOf(h.lead as string), helper: nameOf(h.key) }),
    });
  const talk = recipe.talk;
  if (
    talk &&
    talk.a !== talk.b &&
    recipe.tabs.some((x) => x.key === talk.a) &&
    recipe.tabs.some((x) => x.key === talk.b)
  ) {
    const topic = [
      fillTopic(recipe.prompt, fill.topic),
      fillTopic(talk.topic.trim() || '{topic}', fill.topic),
    ]
      .filter(Boolean)
      .join('\n\n');
    const style = isTalkStyle(talk.style) ? talk.style : 'free';
    steps.push({
      kind: 'talk',
      a: talk.a,
      b: talk.b,
      topic,
      style,
      maxMsgs: clampTalkMessages(talk.maxMsgs),
      label: t('recipe.step.talk', {
        a: nameOf(talk.a),
        b: nameOf(talk.b),
        style: t(`talk.styleT.${style}`),
      }),
    });
  } else {
    const lead = recipeLeadKey(recipe);
    const text = recipeFirstPrompt(recipe, fill.topic, t);
    if (lead && text) {
      const shown = text.length > 60 ? `${text.slice(0, 57)}…` : text;
      steps.push({
        kind: 'prompt',
        key: lead,
        text,
        label: t('recipe.step.prompt', { name: nameOf(lead), text: shown }),
      });
    }
  }
  return steps.map((s, i) => ({ ...s, id: String(i + 1), state: 'wait' }));
}

let current: RecipeRun | null = null;
export const currentRecipeRun = () => current;

export function newRecipeRun(
  recipe: RecipeRecord,
  steps: RecipeStep[],
  mark: RecipeRun['mark'] = () => {},
): RecipeRun {
  return { recipe, steps, tabs: new Map(), status: 'running', cancelled: false, mark };
}

const activePane = (tab: Tab): Pane => findPane(tab.layout, tab.activePaneId) ?? firstPane(tab.layout);

/** A title no pane of any open tab bears: "name", "name · 2", … */
function freeTitle(name: string, tabs: readonly Tab[]): string {
  const taken = new Set(tabs.flatMap((t) => panesOf(t.layout)).map((p) => p.title));
  if (!taken.has(name)) return name;
  for (let n = 2; ; n++) if (!taken.has(`${name} · ${n}`)) return `${name} · ${n}`;
}

async function runStep(
  run: RecipeRun,
  step: RecipeStep,
  deps: RecipeDeps,
  foreground: boolean,
): Promise<void> {
  const tabOf = (key: string): Tab => {
    const id = run.tabs.get(key);
    const tab = id ? deps.tabs().find((t) => t.id === id) : undefined;
    if (!tab) throw new Error(deps.t('recipe.err.notOpen', { key }));
    return tab;
  };
  switch (step.kind) {
    case 'coordOn':
      deps.updateSettings({ coordEnabled: true });
      return;
    case 'open': {
      const name = step.name as string;
      let tabId: string;
      if (step.place === 'server') {
        const server = deps.servers().find((s) => s.id === step.serverId && s.kind !== 'local');
        if (!server) throw new Error(deps.t('recipe.err.serverGone'));
        tabId = deps.openSshTab(server, null, {
          cwd: step.cwd,
          startup: step.startup,
          title: name,
          background: !foreground,
        });
      } else {
        tabId = deps.openLocalTab(freeTitle(name, deps.tabs()), {
          cwd: step.cwd,
          startup: step.startup,
          background: !foreground,
        });
      }
      const opened = deps.tabs().find((t) => t.id === tabId);
      if (opened) deps.renameTab(tabId, opened.title);
      run.tabs.set(step.key as string, tabId);
      return;
    }
    case 'link':
      if (!deps.linkTabs(tabOf(step.lead as string).id, tabOf(step.helper as string).id))
        throw new Error(deps.t('recipe.err.link'));
      return;
    case 'talk': {
      const a = tabOf(step.a as string);
      const b = tabOf(step.b as string);
      const deadline = deps.now() + TALK_WAIT_MS;
      for (;;) {
        if (run.cancelled) throw new Error(deps.t('recipe.err.stopped'));
        const tabs = deps.tabs();
        const now = [a, b].map((x) => tabs.find((t) => t.id === x.id));
        if (now.every((t) => t && deps.agentUp(activePane(t)))) break;
        if (deps.now() >= deadline) throw new Error(deps.t('recipe.err.agentsLate'));
        await deps.sleep(TALK_CHECK_MS);
      }
      if (!deps.startTalk) throw new Error(deps.t('recipe.err.talkUnavailable'));
      await deps.startTalk({
        a: a.id,
        b: b.id,
        topic: step.topic ?? '',
        style: step.style ?? 'free',
        maxMsgs: step.maxMsgs ?? 12,
      });
      return;
    }
    case 'prompt': {
      const pane = activePane(tabOf(step.key as string));
      let text = step.text ?? '';
      // The brief names helpers as the recipe does; their tabs may have got another title.
      for (const tab of run.recipe.tabs) {
        const id = run.tabs.get(tab.key);
        const title = deps.tabs().find((t) => t.id === id)?.title;
        if (title && title !== tab.name) text = text.split(`"${tab.name}"`).join(`"${title}"`);
      }
      if (!deps.queuePrompt) throw new Error(deps.t('recipe.err.queueUnavailable'));
      await deps.queuePrompt(pane.id, text);
      return;
    }
  }
}

const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));

export async function runRecipeSteps(run: RecipeRun, from: number, deps: RecipeDeps): Promise<RunStatus> {
  current = run;
  run.status = 'running';
  for (let i = from; i < run.steps.length; i++) {
    const step = run.steps[i];
    if (step.state === 'ok' || step.state === 'skip') continue;
    if (run.cancelled) {
      run.status = 'cancelled';
      return run.status;
    }
    step.state = 'run';
    step.error = undefined;
    run.mark(step.id, 'run');
    const foreground = step.kind === 'open' && !run.steps.some((s) => s.kind === 'open' && s.state === 'ok');
    try {
      await runStep(run, step, deps, foreground);
    } catch (err) {
      step.state = 'fail';
      step.error = errorText(err);
      run.mark(step.id, 'fail', step.error);
      run.status = 'failed';
      return run.status;
    }
    step.state = 'ok';
    run.mark(step.id, 'ok');
  }
  run.status = 'done';
  const focus = run.steps.find((s) => s.kind === 'prompt' || s.kind === 'talk');
  const key = focus ? (focus.kind === 'prompt' ? focus.key : focus.a) : run.recipe.tabs[0]?.key;
  const tabId = key ? run.tabs.get(key) : undefined;
  if (tabId && deps.tabs().some((t) => t.id === tabId)) deps.setActive(tabId);
  return run.status;
}

/** Retries or skips the current run's failed step; null when there is none. */
export async function continueRecipeRun(how: 'retry' | 'skip', deps: RecipeDeps): Promise<RunStatus | null> {
  const run = current;
  const at = run ? run.steps.findIndex((s) => s.state === 'fail') : -1;
  if (!run || at < 0) return null;
  if (how === 'skip') {
    run.steps[at].state = 'skip';
    run.mark(run.steps[at].id, 'skip');
  }
  return runRecipeSteps(run, at, deps);
}

/** The fixed English account of a run, for the assistant. */
export function recipeRunReport(run: RecipeRun, tabs: readonly Tab[]): string {
  const list = [...run.tabs.entries()]
    .map(([key, id]) => {
      const recipeTab = run.recipe.tabs.find((t) => t.key === key);
      const title = tabs.find((t) => t.id === id)?.title ?? (recipeTab?.name || key);
      return `${id} "${title}"`;
    })
    .join(', ');
  const tabList = list || 'none';
  if (run.status === 'done') {
    let tail = '';
    if (run.steps.some((s) => s.kind === 'talk')) tail = 'The peer talk has started.';
    else if (run.steps.some((s) => s.kind === 'prompt'))
      tail = 'The first instruction is queued for the lead (sent when its agent is ready; see queue_list).';
    return `recipe "${run.recipe.name}" is set up. Tabs: ${tabList}. ${tail}`;
  }
  if (run.status === 'failed') {
    const step = run.steps.find((s) => s.state === 'fail');
    return `stopped at step ${step?.id} (${step?.label}): ${step?.error}. Tabs so far: ${tabList}. If the person wants, call run_recipe with continue "retry" or "skip".`;
  }
  return 'cancelled';
}
