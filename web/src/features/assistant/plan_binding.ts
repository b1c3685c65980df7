// What an approved plan step acts on is the tabs the person saw when they
// approved it, not the names or the "current" its arguments give: renaming
// a tab never asks, nor does focusing another, so a step for "alpha" would
// otherwise cover typing into whichever tab is called "alpha" by then.

import type { TabBinding } from './assistant_model';
import { TOOL_DEFS } from './tool_defs';
import { visibleTabs } from './tool_handler_kit';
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
  return out;
}

/** Whether a call acts on the very tabs its step was bound to at approval. */
export function boundToSameTabs(bound: TabBinding | undefined, tool: string, args: unknown): boolean {
  if (!bound) return false;
  const now = tabBinding(tool, args);
  const keys = new Set([...Object.keys(bound), ...Object.keys(now)]);
  return [...keys].every((k) => JSON.stringify(bound[k] ?? []) === JSON.stringify(now[k] ?? []));
}
