// What an approved plan step acts on is the tabs its card showed the person,
// resolved when the card was first drawn, not the names, the "current" or
// the selector its arguments give: renaming a tab never asks, nor does
// focusing another, so a step for "alpha" would otherwise cover typing into
// whichever tab is called "alpha" by then. A card whose tabs are renamed or
// closed while it waits is drawn again with their names as the strip shows
// them now, still bound to the same tabs, before Go ahead can approve it: a
// card bound afresh by name would read "alpha" as before while meaning the
// tab that took the name.

import type { PlanStep, TabBinding } from './assistant_model';
import { TOOL_DEFS } from './tool_defs';
import { visibleTabs } from './tool_handler_kit';
import { tabsToClose } from './tool_handlers_tabs';
import { resolveTab } from './tool_resolve';
import { useStore } from '../../store/main_access';

/** The arguments that may name a tab; a tool's own are those its schema has. */
const TAB_KEYS: ReadonlySet<string> = new Set([
  'tab',
  'tabs',
  'lead',
  'helper',
  'helpers',
  'a',
  'b',
  'target',
  'pane',
  'from',
  'to',
]);

/** Selectors that pick tabs by what they are now, each as the tool reads it. */
const SELECTORS: Record<string, Record<string, (args: Record<string, unknown>) => string[]>> = {
  close_tabs: {
    where: (args) => (args.where === undefined ? [] : tabsToClose({ where: args.where }).map((t) => t.id)),
  },
};

const tabKeysOf = new Map(
  TOOL_DEFS.map((d) => [d.name, Object.keys(d.inputSchema.properties ?? {}).filter((k) => TAB_KEYS.has(k))]),
);

/**
 * The tabs the call's arguments name now; an absent `tab` is the current
 * tab, as the handlers read it.
 */
export function tabBinding(tool: string, rawArgs: unknown): TabBinding {
  const args =
    rawArgs && typeof rawArgs === 'object' && !Array.isArray(rawArgs)
      ? (rawArgs as Record<string, unknown>)
      : {};
  const tabs = visibleTabs();
  const active = useStore.getState().activeTabId;
  const out: TabBinding = {};
  for (const key of tabKeysOf.get(tool) ?? []) {
    const v = args[key];
    const values = Array.isArray(v) ? v : v === undefined || v === null ? (key === 'tab' ? [''] : []) : [v];
    out[key] = values.map((x) => {
      try {
        return resolveTab(tabs, active, x).id;
      } catch {
        return null;
      }
    });
  }
  for (const [key, select] of Object.entries(SELECTORS[tool] ?? {})) {
    if (args[key] === undefined) continue;
    try {
      out[key] = select(args);
    } catch {
      out[key] = [null];
    }
  }
  return out;
}

/** The names of the bound tabs as the strip shows them now; a closed one is left out. */
export function boundTitles(bound: TabBinding): string[] {
  const tabs = visibleTabs();
  const ids = [...new Set(Object.values(bound).flat())];
  return ids.flatMap((id) => {
    const tab = id === null ? undefined : tabs.find((t) => t.id === id);
    return tab ? [tab.title] : [];
  });
}

/** A step as its card is first drawn: bound to the tabs it means now, with their names. */
export function drawStep(step: PlanStep): PlanStep {
  const bound = tabBinding(step.tool, step.args);
  return { ...step, bound, shown: boundTitles(bound) };
}

/** A drawn step drawn again: the same tabs, under their names as now. */
export function redrawStep(step: PlanStep): PlanStep {
  if (!step.bound) return drawStep(step);
  return { ...step, shown: boundTitles(step.bound) };
}

/** Whether the card shows each of the step's tabs under its name now, and none closed since. */
export function stillAsDrawn(step: PlanStep): boolean {
  if (!step.bound) return false;
  return JSON.stringify(boundTitles(step.bound)) === JSON.stringify(step.shown ?? []);
}

/** Whether a call acts on the very tabs its step was bound to at approval. */
export function boundToSameTabs(bound: TabBinding | undefined, tool: string, args: unknown): boolean {
  if (!bound) return false;
  const now = tabBinding(tool, args);
  const keys = new Set([...Object.keys(bound), ...Object.keys(now)]);
  return [...keys].every((k) => JSON.stringify(bound[k] ?? []) === JSON.stringify(now[k] ?? []));
}
