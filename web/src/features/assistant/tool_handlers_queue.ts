// The assistant's tools for the work queue (tasks waiting for a free agent)
// and for the shells the background session keeper still runs. They use the
// queue's own operations and the main store's session actions.

import { translate } from '../../i18n/translate';
import { useStore } from '../../store/main_access';
import {
  addQueueItems,
  clearFinished,
  queueLineLabel,
  removeQueueItems,
  retryOrSkip,
  setQueuePaused,
  useWorkQueue,
  type QueueItem,
} from '../coord/work_queue';
import { findPane, paneOf, quoted, textList, trimmed, visibleTabs, type Handler } from './tool_handler_kit';
import { resolveTab } from './tool_resolve';

const say = (key: string) => translate(useStore.getState().locale, key);
const tabArg = (raw: unknown) => resolveTab(visibleTabs(), useStore.getState().activeTabId, raw);
const labelOf = (line: string, label: string) => queueLineLabel(line, label, useStore.getState().tabs, say);

// A tab's line is its pane's.
function lineOf(raw: unknown): { line: string; title: string } {
  const tab = tabArg(raw);
  const pane = paneOf(tab);
  if (!pane) throw new Error(`${quoted(tab.title)} has no pane`);
  return { line: pane.id, title: tab.title };
}

const items = () => useWorkQueue.getState().items;
const findItem = (id: string) => items().find((i) => i.id === id);

function itemLine(i: QueueItem): string {
  const went = i.sentTo && i.sentTo !== i.paneId ? ` → ${quoted(labelOf(i.sentTo, ''))}` : '';
  return `  ${i.id} · ${i.state}${i.why ? ` (${i.why})` : ''}${went} · ${i.text.slice(0, 200)}`;
}

// The background sessions as the keeper reports them now.
async function backgroundSessions() {
  await useStore.getState().findOrphanSessions();
  return useStore.getState().orphanSessions;
}

async function knownSession(raw: unknown) {
  const id = trimmed(raw);
  const found = (await backgroundSessions()).find((s) => s.id === id);
  if (!found) throw new Error('unknown id — list_background_sessions first');
  return found;
}

export const QUEUE_HANDLERS: Readonly<Record<string, Handler>> = {
  queue_add: (args) => {
    const tasks = textList(args.tasks);
    if (tasks.length === 0) throw new Error('tasks is required');
    const target = trimmed(args.tab) ? lineOf(args.tab) : null;
    return {
      card: {
        items: [
          target?.title ?? say('queue.shared'),
          ...tasks.map((t, i) => `${i + 1}. ${t.length > 200 ? `${t.slice(0, 200)}…` : t}`),
        ],
      },
      run: async () => {
        const added = addQueueItems(target?.line ?? '', tasks, args.front === true);
        const { paused, pausedLines } = useWorkQueue.getState();
        const held = paused || pausedLines.includes(target?.line ?? '');
        return (
          `queued ${added.length} task(s) for ${target ? quoted(target.title) : 'the shared line'} (ids ${added.map((a) => a.id).join(', ')})` +
          (held ? ' — the queue is paused' : '')
        );
      },
    };
  },
  queue_list: () => ({
    run: async () => {
      const { items: all, paused, pausedLines } = useWorkQueue.getState();
      if (all.length === 0) return 'the work queue is empty';
      const lines = [...new Set(['', ...all.map((i) => i.paneId)])].filter((l) =>
        all.some((i) => i.paneId === l),
      );
      const out = [`Queue ${paused ? 'PAUSED' : 'running'}.`];
      for (const line of lines) {
        const mine = all.filter((i) => i.paneId === line);
        const name = line ? quoted(labelOf(line, mine[0]?.label ?? '')) : 'shared line';
        out.push(`${name}${pausedLines.includes(line) ? ' (paused)' : ''}:`, ...mine.map(itemLine));
      }
      return out.join('\n');
    },
  }),
  queue_remove: (args) => {
    const ids = textList(args.ids);
    const done = args.done === true;
    const found = ids.map(findItem).filter((i): i is QueueItem => i !== undefined);
    const sent = found.filter((i) => i.state === 'sent');
    if (sent.length > 0)
      throw new Error(`already sent, cannot be taken back: ${sent.map((i) => i.id).join(', ')}`);
    if (found.length === 0 && !done)
      throw new Error(ids.length > 0 ? 'no such task (queue_list shows the ids)' : 'give ids, or done: true');
    return {
      card: { items: [...found.map((i) => i.text.slice(0, 200)), ...(done ? [say('queue.clearDone')] : [])] },
      run: async () => {
        removeQueueItems(found.map((i) => i.id));
        if (done) clearFinished();
        return `removed ${found.length} task(s)${done ? ' and cleared the finished ones' : ''}`;
      },
    };
  },
  queue_pause: (args) => {
    const on = args.on !== false;
    const raw = trimmed(args.tab);
    const target = raw === '' ? null : raw.toLowerCase() === 'shared' ? { line: '', title: '' } : lineOf(raw);
    return {
      run: async () => {
        setQueuePaused(on, target?.line);
        const what = !target
          ? 'the work queue'
          : target.line
            ? `the line of ${quoted(target.title)}`
            : 'the shared line';
        return `${what} is ${on ? 'paused' : 'running'}`;
      },
    };
  },
  queue_resolve: (args) => {
    const item = findItem(trimmed(args.id));
    if (!item) throw new Error('no such task (queue_list shows the ids)');
    if (item.state !== 'stuck' && item.state !== 'failed')
      throw new Error(`that task is ${item.state}, not stuck`);
    const action = args.action === 'skip' ? 'skip' : 'retry';
    const target = item.paneId ? (findPane(item.paneId)?.sessionId ?? '') : '';
    return {
      gateKey: `prompt:${target}`,
      card: { items: [item.text.slice(0, 200), action] },
      run: async () => {
        retryOrSkip(item.id, action);
        return action === 'retry' ? 'it will be sent again first in its line' : 'set aside; its line goes on';
      },
    };
  },
  list_background_sessions: () => ({
    run: async () => {
      const sessions = await backgroundSessions();
      if (sessions.length === 0) return 'none';
      return sessions
        .map(
          (s) =>
            `${s.id} · ${s.cwd || '?'} · ${Math.round(s.ageSecs / 60)} min old${s.attached ? ' · attached' : ''}`,
        )
        .join('\n');
    },
  }),
  adopt_background_session: async (args) => {
    const session = await knownSession(args.id);
    return {
      run: async () => {
        useStore.getState().adoptDaemonSession(session);
        return `opened a tab on ${session.id}`;
      },
    };
  },
  close_background_session: async (args) => {
    const session = await knownSession(args.id);
    return {
      card: { items: [`${session.id} · ${session.cwd}`], warn: say('assistant.warn.undo') },
      run: async () => {
        useStore.getState().closeDaemonSession(session.id);
        return `ended ${session.id}`;
      },
    };
  },
};
