// Scheduled snippets: while the program is open, each enabled schedule's
// latest slot opens a new tab on its target that runs the snippet. A slot
// missed while the program was closed is caught up at the next start when it
// lies within the schedule's catch-up window; an older one is only recorded.

import type { Server, Snippet } from '../../api/records';
import { translate } from '../../i18n/translate';
import { readJson, writeJson } from '../../ipc/local_storage';
import type { MainStore } from '../../store/types';
import { quoteKindFor, type QuoteKind } from '../terminal/typed_text';
import { onWindows } from '../tabs/pane_rules';
import { countFeature } from '../stats/count_feature';
import { lastSlotTime } from './schedule';
import { agentCommandOf, isAgentSnippet, oneLine, quoteForShell } from './snippet_run';

export const AUTO_RUNS_KEY = 'corvella.autoRuns';
export const FIRST_CHECK_DELAY_MS = 5000;
export const CHECK_INTERVAL_MS = 30_000;
const MINUTE_MS = 60_000;

const text = (v: unknown) => (typeof v === 'string' ? v : '');
const asObject = (value: unknown): Record<string, unknown> =>
  value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : {};

/**
 * The start-up line of a scheduled run: an agent started with the whole
 * prompt as one quoted word, or a shell command exactly as stored.
 * Variables and questions are not filled in: nobody is there to answer.
 */
export function snippetStartup(snippet: Snippet, kind: QuoteKind): string {
  if (!isAgentSnippet(snippet)) return text(snippet.body);
  return `${agentCommandOf(snippet)} ${quoteForShell(oneLine(text(snippet.body)), kind)}`;
}

/** What a check reads and does; the page's store, or a test's. */
export type AutomationStore = Pick<
  MainStore,
  | 'snippets'
  | 'settings'
  | 'servers'
  | 'locale'
  | 'localShellName'
  | 'openLocalTab'
  | 'openSshTab'
  | 'showToast'
>;

/** The quoting of this PC's default shell: POSIX here, or fish's. */
function localQuoteKind(s: AutomationStore): QuoteKind {
  const shell = text(s.settings?.defaultShell) || s.localShellName;
  return quoteKindFor({ ssh: false, windows: onWindows(), shell });
}

/** Opens the tab of one scheduled run; false when its target server no longer exists. */
export function runScheduledSnippet(s: AutomationStore, snippet: Snippet): boolean {
  const schedule = asObject(snippet.schedule);
  const host = text(schedule.host);
  const cwd = text(schedule.cwd).trim();
  const title = `⏰ ${text(snippet.name) || [...text(snippet.body)].slice(0, 20).join('')}`;
  if (host === 'local') {
    s.openLocalTab(title, { cwd: cwd || undefined, startup: snippetStartup(snippet, localQuoteKind(s)) });
    return true;
  }
  const server: Server | undefined = s.servers.find((x) => x.id === host);
  if (!server) return false;
  if (server.kind === 'local') {
    s.openLocalTab(title, {
      serverId: server.id,
      cwd: cwd || text(server.path) || undefined,
      startup: snippetStartup(snippet, localQuoteKind(s)),
    });
    return true;
  }
  s.openSshTab(server, null, { cwd: cwd || undefined, title, startup: snippetStartup(snippet, 'posix') });
  return true;
}

function readRuns(): Record<string, number> {
  const out: Record<string, number> = {};
  for (const [id, at] of Object.entries(asObject(readJson(AUTO_RUNS_KEY))))
    if (typeof at === 'number' && Number.isFinite(at)) out[id] = at;
  return out;
}

/** One pass over the scheduled snippets at `now`. */
export function checkAutomations(s: AutomationStore, now: Date): void {
  if (s.settings?.automations === false) return;
  const runs = readRuns();
  let changed = false;
  const seen = new Set<string>();
  for (const snippet of s.snippets) {
    const id = text(snippet.id);
    const schedule = asObject(snippet.schedule);
    if (!id || schedule.enabled !== true || !text(schedule.host)) continue;
    seen.add(id);
    const slot = lastSlotTime(schedule, now);
    if (!slot) continue;
    const at = slot.getTime();
    const last = runs[id];
    if (last !== undefined && at <= last) continue;
    runs[id] = at;
    changed = true;
    // A schedule starts with the slot after it was first seen.
    if (last === undefined) continue;
    const grace = typeof schedule.graceMin === 'number' && schedule.graceMin > 0 ? schedule.graceMin : 60;
    if (now.getTime() - at > Math.max(1, grace) * MINUTE_MS) continue;
    // The slot is recorded before the tab opens, so a slow start cannot fire it twice.
    if (runScheduledSnippet(s, snippet)) {
      countFeature('automation_run');
      const name = text(snippet.name) || translate(s.locale, 'auto.unnamed');
      s.showToast(translate(s.locale, 'auto.ran', { name }), 5000, 'info');
    }
  }
  for (const id of Object.keys(runs)) {
    if (seen.has(id)) continue;
    delete runs[id];
    changed = true;
  }
  if (changed) writeJson(AUTO_RUNS_KEY, runs);
}

let started = false;

/** Checks 5 seconds from now and then every 30 seconds, once per program run. */
export function startAutomations(
  store: { getState(): AutomationStore },
  clock: () => Date = () => new Date(),
): void {
  if (started) return;
  started = true;
  const check = () => checkAutomations(store.getState(), clock());
  setTimeout(() => {
    check();
    setInterval(check, CHECK_INTERVAL_MS);
  }, FIRST_CHECK_DELAY_MS);
}

export function resetAutomationsForTests(): void {
  started = false;
}
