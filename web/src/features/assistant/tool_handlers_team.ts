// The assistant's tools for errands (one tab's agent asks another's) and
// peer talks (two agents discuss by turns). They start, list and end them
// through the relay's own operations, whose refusals come back as texts.

import { translate } from '../../i18n/translate';
import { useStore } from '../../store/main_access';
import { panesOf, type Tab } from '../../store/tab_types';
import { useErrandStore } from '../relay/errand_state';
import { cancelErrand, sendErrand } from '../relay/errand_store';
import {
  forgetTalk,
  pauseTalk,
  resumeTalk,
  startTalk,
  stopTalk,
  TALK_STYLES,
  useTalkStore,
  type Talk,
} from '../relay/talk_store';
import { cut, quoted, trimmed, visibleTabs, type Handler } from './tool_handler_kit';
import { resolveTab } from './tool_resolve';

const locale = () => useStore.getState().locale;
// English for the agent: a refusal key of the relay in the agent's language.
const inEnglish = (key: string, params?: Record<string, string | number>) => translate('en', key, params);

const tabArg = (raw: unknown) => resolveTab(visibleTabs(), useStore.getState().activeTabId, raw);
const sides = (talk: Talk) => `${talk.aName} ⇄ ${talk.bName}`;

/** The talk a tab takes part in, or the only one when no tab is named. */
export function talkFor(raw: unknown, talks: readonly Talk[]): Talk {
  if (trimmed(raw) === '') {
    if (talks.length === 1) return talks[0];
    throw new Error(
      talks.length === 0
        ? 'there is no peer talk'
        : 'there is more than one peer talk — name a tab taking part',
    );
  }
  const tab = tabArg(raw);
  const panes = new Set(panesOf(tab.layout).map((p) => p.id));
  const found = [...talks].reverse().find((t) => panes.has(t.a) || panes.has(t.b));
  if (!found) throw new Error(`${quoted(tab.title)} takes part in no peer talk`);
  return found;
}

const live = () => useTalkStore.getState().talks.filter((t) => t.status !== 'done');

// Two tabs are tied when one is the other's helper.
function tied(a: Tab, b: Tab): boolean {
  const leadOf = (t: Tab) => t.link?.leadPaneId ?? t.coord?.leadPaneId;
  const has = (t: Tab, paneId: string | undefined) =>
    !!paneId && panesOf(t.layout).some((p) => p.id === paneId);
  return has(a, leadOf(b)) || has(b, leadOf(a));
}

function talkAct(verb: string, act: (id: string) => void, among: () => Talk[] = live): Handler {
  return (args) => {
    const talk = talkFor(args.tab, among());
    return {
      card: { items: [sides(talk)] },
      run: async () => {
        act(talk.id);
        return `${verb} ${sides(talk)}`;
      },
    };
  };
}

export const TEAM_HANDLERS: Readonly<Record<string, Handler>> = {
  send_errand: (args) => {
    const from = tabArg(args.from);
    const to = tabArg(args.to);
    const task = trimmed(args.task);
    if (!task) throw new Error('task is required');
    const target = panesOf(to.layout).find((p) => p.id === to.activePaneId) ?? panesOf(to.layout)[0];
    return {
      gateKey: `prompt:${target?.sessionId ?? ''}`,
      card: { items: [`${from.title} → ${to.title}`, cut(task, 400)] },
      run: async () => {
        const refusal = sendErrand(from.id, to.id, task);
        if (refusal) throw new Error(inEnglish(refusal, { name: to.title }));
        return `sent: ${quoted(to.title)} works on it, and the answer goes back to ${quoted(from.title)}`;
      },
    };
  },
  list_errands: () => ({
    run: async () => {
      const errands = [...useErrandStore.getState().errands].reverse();
      if (errands.length === 0) return 'no errands';
      return errands
        .flatMap((e) => [
          `${e.id} · ${e.fromName} → ${e.toName} · ${e.status}${e.reason ? ` (${inEnglish(e.reason, { name: e.toName })})` : ''}`,
          `  task: ${e.task.slice(0, 200)}`,
          ...(e.result ? [`  answer: ${cut(e.result, 400)}`] : []),
        ])
        .join('\n');
    },
  }),
  cancel_errand: (args) => {
    const id = trimmed(args.id);
    if (!id) throw new Error('id is required');
    if (!useErrandStore.getState().errands.some((e) => e.id === id))
      throw new Error(`no errand ${id} — list_errands shows them`);
    return {
      run: async () => {
        cancelErrand(id);
        return `cancelled ${id}`;
      },
    };
  },
  start_talk: (args) => {
    const a = tabArg(args.a);
    const b = tabArg(args.b);
    const style = (TALK_STYLES as readonly string[]).includes(args.style as string)
      ? (args.style as string)
      : 'free';
    const topic = trimmed(args.topic);
    const first = panesOf(a.layout).find((p) => p.id === a.activePaneId) ?? panesOf(a.layout)[0];
    return {
      gateKey: `prompt:${first?.sessionId ?? ''}`,
      card: { items: [`${a.title} ⇄ ${b.title}`, topic] },
      run: async () => {
        if (!topic) throw new Error('topic is required');
        const maxMsgs = typeof args.maxMsgs === 'number' && Number.isFinite(args.maxMsgs) ? args.maxMsgs : 12;
        const refusal = startTalkOf(a, b, topic, style, maxMsgs);
        if (refusal) throw new Error(translate(locale(), refusal));
        return `peer talk started: ${quoted(a.title)} ⇄ ${quoted(b.title)}`;
      },
    };
  },
  pause_talk: talkAct('paused', pauseTalk),
  resume_talk: talkAct('resumed', resumeTalk),
  stop_talk: talkAct('stopped', stopTalk),
  clear_talk: (args) => {
    const talk = talkFor(args.tab, useTalkStore.getState().talks);
    return {
      card: { items: [sides(talk)], warn: translate(locale(), 'assistant.warn.undo') },
      run: async () => {
        stopTalk(talk.id);
        forgetTalk(talk.id);
        return `removed ${sides(talk)}`;
      },
    };
  },
};

function startTalkOf(a: Tab, b: Tab, topic: string, style: string, maxMsgs: number): string | null {
  return startTalk({ aTab: a.id, bTab: b.id, topic, style, talkOnly: !tied(a, b), maxMsgs });
}
