// The assistant's tools for snippets and their schedules (automations).
// The list is saved whole through the store, as the settings' snippet
// editor saves it, so the file takes or refuses it the same way.

import type { Snippet } from '../../api/records';
import { translate } from '../../i18n/translate';
import { useStore } from '../../store/main_access';
import { mergeSchedule, type SnippetSchedule } from '../snippets/schedule';
import { entryOrLocal } from './tool_handlers_servers';
import { isObject, quoted, textOf, trimmed, type Handler, type Prepared } from './tool_handler_kit';
import { resolveNamed } from './tool_resolve';

const KINDS = ['term', 'agent', 'codex', 'gemini', 'opencode'];
const kindOr = (v: unknown) => (typeof v === 'string' && KINDS.includes(v) ? v : 'term');
const snippets = () => useStore.getState().snippets;
const scheduled = (s: Snippet) => isObject(s.schedule);
const onOff = (s: Snippet) => ((s.schedule as { enabled?: unknown }).enabled === true ? 'on' : 'off');
const json = (v: unknown) => JSON.stringify(v) ?? 'null';

/** A new snippet id: the time in base 36 and four random characters. */
export const newSnippetId = () =>
  `sn-${Date.now().toString(36)}${Math.floor(Math.random() * 36 ** 4)
    .toString(36)
    .padStart(4, '0')}`;

async function save(list: Snippet[]): Promise<void> {
  const answer = await useStore.getState().saveSnippets(list);
  if (!answer.saved) throw new Error(answer.error);
}

const replaced = (next: Snippet) => snippets().map((s) => (s.id === next.id ? next : s));

function hostId(raw: unknown): string {
  const value = trimmed(raw);
  if (value === '' || value.toLowerCase() === 'local') return value.toLowerCase();
  return entryOrLocal(value)?.id ?? 'local';
}

function hostName(host: string): string {
  if (host === 'local') return 'local';
  return useStore.getState().servers.find((s) => s.id === host)?.name ?? host;
}

/** A schedule built from tool arguments over `base`; throws on a time that is not HH:MM. */
export function scheduleFrom(args: Record<string, unknown>, base: SnippetSchedule): SnippetSchedule {
  const next: SnippetSchedule = { ...base };
  if (args.freq === 'hourly' || args.freq === 'daily' || args.freq === 'weekly') next.freq = args.freq;
  if (args.time !== undefined) {
    const time = textOf(args.time);
    if (!/^([01]\d|2[0-3]):[0-5]\d$/.test(time)) throw new Error(`time must be HH:MM, not ${quoted(time)}`);
    next.time = time;
  }
  if (typeof args.minute === 'number' && Number.isFinite(args.minute))
    next.minute = Math.min(59, Math.max(0, Math.round(args.minute)));
  if (Array.isArray(args.days))
    next.days = args.days.filter((d): d is number => Number.isInteger(d) && d >= 0 && d <= 6);
  if (typeof args.cwd === 'string') next.cwd = args.cwd;
  if (typeof args.graceMin === 'number') next.graceMin = args.graceMin;
  if (typeof args.enabled === 'boolean') next.enabled = args.enabled;
  return next;
}

function newSnippet(args: Record<string, unknown>): Snippet {
  const name = trimmed(args.name);
  if (!name) throw new Error('name is required');
  if (typeof args.body !== 'string' || args.body === '') throw new Error('body is required');
  return {
    id: newSnippetId(),
    name,
    body: args.body,
    sendEnter: args.sendEnter !== false,
    kind: kindOr(args.kind),
  };
}

const changeItems = (changes: Record<string, unknown>, cutAt: number | null) =>
  Object.keys(changes).map(
    (k) => `${k}: ${cutAt === null ? json(changes[k]) : json(changes[k]).slice(0, cutAt)}`,
  );

// Deleting takes a snippet of the list it was named in, schedule and all.
function deleteOne(kind: string, among: readonly Snippet[], raw: unknown): Prepared {
  const old = resolveNamed(kind, among, raw);
  return {
    card: { items: [old.name], warn: translate(useStore.getState().locale, 'assistant.warn.undo') },
    run: async () => {
      await save(snippets().filter((s) => s.id !== old.id));
      return `deleted ${kind} ${quoted(old.name)}`;
    },
  };
}

export const SNIPPET_HANDLERS: Readonly<Record<string, Handler>> = {
  list_snippets: () => ({
    run: async () => {
      const list = snippets();
      if (list.length === 0) return 'no snippets';
      return list
        .map((s) =>
          [
            `${s.id} ${quoted(s.name)}`,
            textOf(s.kind) || 'term',
            ...(scheduled(s) ? [`scheduled (${onOff(s)})`] : []),
            s.body.slice(0, 60),
          ].join(' · '),
        )
        .join('\n');
    },
  }),
  add_snippet: (args) => {
    const snippet = newSnippet(args);
    return {
      card: { items: [snippet.name, snippet.body.slice(0, 200)] },
      run: async () => {
        await save([...snippets(), snippet]);
        return `saved snippet ${snippet.id} ${quoted(snippet.name)}`;
      },
    };
  },
  edit_snippet: (args) => {
    const old = resolveNamed(
      'snippet',
      snippets().filter((s) => !scheduled(s)),
      args.snippet,
    );
    const changes = isObject(args.changes) ? args.changes : {};
    const next: Snippet = { ...old };
    for (const key of ['name', 'body', 'cwd']) if (typeof changes[key] === 'string') next[key] = changes[key];
    for (const key of ['sendEnter', 'coordOnly'])
      if (typeof changes[key] === 'boolean') next[key] = changes[key];
    if (typeof changes.kind === 'string') next.kind = kindOr(changes.kind);
    if (typeof changes.host === 'string') next.host = hostId(changes.host);
    return {
      card: { items: [old.name, ...changeItems(changes, 120)] },
      run: async () => {
        await save(replaced(next));
        return `updated snippet ${quoted(next.name)}`;
      },
    };
  },
  delete_snippet: (args) => deleteOne('snippet', snippets(), args.snippet),
  list_automations: () => ({
    run: async () => {
      const list = snippets().filter(scheduled);
      if (list.length === 0) return 'no automations';
      return list
        .map((s) => {
          const sc = mergeSchedule(s.schedule);
          const when =
            sc.freq === 'hourly'
              ? `hourly at :${String(sc.minute ?? 0).padStart(2, '0')}`
              : `${sc.freq} ${sc.time}${sc.freq === 'weekly' ? ` days ${sc.days.join(',')}` : ''}`;
          return `${s.id} ${quoted(s.name)} · ${when} · on ${hostName(sc.host)} · ${onOff(s)}`;
        })
        .join('\n');
    },
  }),
  add_automation: (args) => {
    const base = {
      ...mergeSchedule({}),
      enabled: true,
      freq: 'daily' as const,
      graceMin: 30,
      host: hostId(args.host) || 'local',
    };
    const schedule = scheduleFrom(args, base);
    if (args.time === undefined && schedule.freq !== 'hourly') schedule.time = '09:00';
    const snippet: Snippet = { ...newSnippet(args), sendEnter: true, schedule };
    return {
      card: {
        items: [
          snippet.name,
          `${schedule.freq} ${schedule.time} · ${hostName(schedule.host)}`,
          snippet.body.slice(0, 200),
        ],
      },
      run: async () => {
        const off = useStore.getState().settings?.automations === false;
        await save([...snippets(), snippet]);
        return `saved automation ${snippet.id} ${quoted(snippet.name)}${off ? ' — note: automations are switched off in settings' : ''}`;
      },
    };
  },
  edit_automation: (args) => {
    const old = resolveNamed('automation', snippets().filter(scheduled), args.automation);
    const changes = isObject(args.changes) ? args.changes : {};
    const over = typeof changes.host === 'string' ? { host: hostId(changes.host) } : {};
    const schedule = scheduleFrom(changes, { ...mergeSchedule(old.schedule), ...over });
    const next: Snippet = { ...old, schedule };
    for (const key of ['name', 'body']) if (typeof changes[key] === 'string') next[key] = changes[key];
    return {
      card: { items: [old.name, ...changeItems(changes, null)] },
      run: async () => {
        await save(replaced(next));
        return `updated automation ${quoted(next.name)} (${schedule.enabled ? 'on' : 'off'})`;
      },
    };
  },
  delete_automation: (args) => deleteOne('automation', snippets().filter(scheduled), args.automation),
};
