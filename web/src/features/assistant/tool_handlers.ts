// The handlers of the assistant's tools. A handler reads and checks its
// arguments against the app as it is now and hands back what it would do;
// nothing acts before the runner has decided whether to ask first.

import { translate } from '../../i18n/translate';
import { backendApi } from '../../ipc/backend_api';
import { useStore } from '../../store/main_access';
import { panesOf } from '../../store/tab_types';
import { unreadAttention } from '../agents/attention';
import { linkTabs, unlinkTab } from '../coord/tab_links';
import { paneView } from '../terminal/pane_registry';
import { paneAsking, typeOrThrow } from '../coord/pane_typing';
import {
  agentRuns,
  cut,
  flagOr,
  paneOf,
  quoted,
  tabLine,
  tabOf,
  trimmed,
  visibleTabs,
  type Handler,
} from './tool_handler_kit';
import { APP_HANDLERS } from './tool_handlers_app';
import { CARD_HANDLERS, proposePlanHandler } from './tool_handlers_cards';
import { CHECKPOINT_HANDLERS } from './tool_handlers_checkpoints';
import { COMMAND_HANDLERS } from './tool_handlers_commands';
import { FANOUT_HANDLERS } from './tool_handlers_fanout';
import { FILE_HANDLERS } from './tool_handlers_files';
import { GITHUB_HANDLERS } from './tool_handlers_github';
import { JOIN_HANDLERS } from './tool_handlers_join';
import { PC_HANDLERS } from './tool_handlers_pcs';
import { PROJECT_HANDLERS } from './tool_handlers_projects';
import { QUEUE_HANDLERS } from './tool_handlers_queue';
import { RECIPE_HANDLERS } from './tool_handlers_recipes';
import { REPORT_HANDLERS } from './tool_handlers_reports';
import { REVIEW_HANDLERS } from './tool_handlers_review';
import { SERVER_HANDLERS } from './tool_handlers_servers';
import { SETTINGS_HANDLERS } from './tool_handlers_settings';
import { SETUP_HANDLERS } from './tool_handlers_setup';
import { SNIPPET_HANDLERS } from './tool_handlers_snippets';
import { TEAM_HANDLERS } from './tool_handlers_team';
import { TAB_HANDLERS } from './tool_handlers_tabs';
import { resolveTab } from './tool_resolve';

export type { Handler, Prepared } from './tool_handler_kit';

const CORE_HANDLERS: Readonly<Record<string, Handler>> = {
  list_tabs: () => ({
    act: 'none',
    run: async () => {
      const tabs = visibleTabs();
      const active = useStore.getState().activeTabId;
      return tabs.length === 0 ? 'no tabs open' : tabs.map((t) => tabLine(t, tabs, active)).join('\n');
    },
  }),
  focus_tab: (args) => {
    const tab = tabOf(args);
    return {
      act: 'none',
      run: async () => {
        useStore.getState().setActive(tab.id);
        return `showing ${quoted(tab.title)}`;
      },
    };
  },
  rename_tab: (args) => {
    const tab = tabOf(args);
    const name = trimmed(args.name);
    if (!name) throw new Error('name is required');
    return {
      act: 'none',
      run: async () => {
        useStore.getState().renameTab(tab.id, name);
        return `renamed ${quoted(tab.title)} to ${quoted(name)}`;
      },
    };
  },
  send_to_pane: (args) => {
    const tab = tabOf(args);
    if (typeof args.text !== 'string' || args.text === '') throw new Error('text is required');
    const text = args.text;
    const pane = paneOf(tab);
    const sessionId = pane?.sessionId;
    if (!pane || !sessionId) throw new Error(`${quoted(tab.title)} is not connected`);
    const intoShell = !agentRuns(pane);
    // Read when the call is prepared, which is when its card is drawn: a
    // question there is the card's to say, and no plan step or remembered
    // answer covers typing into it. What the pane shows when the text goes
    // in is read again on the typing road.
    const question = paneAsking(sessionId);
    const locale = useStore.getState().locale;
    const warn = question
      ? translate(locale, 'assistant.warn.answersQuestion')
      : intoShell
        ? translate(locale, 'assistant.warn.shell')
        : undefined;
    return {
      act: 'prompt',
      gateKey: `prompt:${sessionId}`,
      facts: { intoShell, question },
      card: { items: [tab.title, cut(text, 400)], warn },
      run: async () => {
        await typeOrThrow({
          road: 'assistant',
          sessionId,
          text,
          submit: flagOr(args.submit, true),
          answersQuestion: question,
        });
        return `typed into ${quoted(tab.title)}${intoShell ? ' (its shell)' : ''}`;
      },
    };
  },
  move_tab: (args) => {
    const tab = tabOf(args);
    const target = resolveTab(visibleTabs(), useStore.getState().activeTabId, args.target);
    const after = flagOr(args.after, false);
    return {
      act: 'none',
      run: async () => {
        useStore.getState().moveTab(tab.id, target.id, after);
        return `moved ${quoted(tab.title)}${after ? ' after ' : ' before '}${quoted(target.title)}`;
      },
    };
  },
  split_pane: (args) => {
    const tab = tabOf(args);
    const down = args.dir === 'down';
    return {
      act: 'none',
      run: async () => {
        const store = useStore.getState();
        store.setActive(tab.id);
        store.splitActive(down ? 'col' : 'row');
        return `split ${quoted(tab.title)}${down ? ' down' : ' right'}`;
      },
    };
  },
  zoom_pane: (args) => {
    const tab = tabOf(args);
    return {
      act: 'none',
      run: async () => {
        const pane = paneOf(tab);
        if (!pane) throw new Error('that tab has no pane');
        const store = useStore.getState();
        store.setActive(tab.id);
        store.toggleZoom(pane.id);
        const zoomed = useStore.getState().zoomedPaneId !== null;
        return zoomed ? `maximized a pane of ${quoted(tab.title)}` : `restored ${quoted(tab.title)}`;
      },
    };
  },
  resize_split: (args) => {
    const tab = tabOf(args);
    if (typeof args.ratio !== 'number' || !Number.isFinite(args.ratio)) throw new Error('ratio is required');
    const ratio = Math.min(0.9, Math.max(0.1, args.ratio));
    return {
      act: 'none',
      run: async () => {
        const layout = tab.layout;
        if (layout.type !== 'split') throw new Error(`${quoted(tab.title)} is not split`);
        useStore.getState().setSplitRatio(tab.id, layout.id, ratio);
        return `${quoted(tab.title)} split at ${Math.round(ratio * 100)}%`;
      },
    };
  },
  set_language: (args) => {
    const locale = trimmed(args.locale);
    if (!['ko', 'en', 'zh', 'ja'].includes(locale)) throw new Error('locale must be ko, en, zh or ja');
    return {
      run: async () => {
        await useStore.getState().setLocale(locale);
        return `language is now ${locale}`;
      },
    };
  },
  set_view: (args) => ({
    act: 'none',
    run: async () => {
      const store = useStore.getState();
      if (args.sidebar === 'full' || args.sidebar === 'rail') store.setSidebarMode(args.sidebar);
      if (typeof args.autoHide === 'boolean') store.toggleAutoHide(args.autoHide);
      return 'done';
    },
  }),
  link_tabs: (args) => {
    const tabs = visibleTabs();
    const active = useStore.getState().activeTabId;
    const lead = resolveTab(tabs, active, args.lead);
    const helper = resolveTab(tabs, active, args.helper);
    if (lead.id === helper.id) throw new Error('lead and helper are the same tab');
    return {
      act: 'link',
      gateKey: `link:${paneOf(lead)?.sessionId ?? ''}:${paneOf(helper)?.sessionId ?? ''}`,
      card: { items: [`${lead.title} → ${helper.title}`] },
      run: async () => {
        const link = linkTabs(lead.id, helper.id);
        return link
          ? `${quoted(link.sub.title)} now helps ${quoted(link.lead.title)}`
          : 'could not connect them (a tab has no pane yet)';
      },
    };
  },
  unlink_tab: (args) => {
    const tab = tabOf(args);
    return {
      act: 'none',
      run: async () => {
        const ends = unlinkTab(tab.id);
        return ends.length > 0
          ? `disconnected ${ends.map((e) => quoted(e.title)).join(' and ')}`
          : `${quoted(tab.title)} was not connected`;
      },
    };
  },
  set_broadcast: (args) => {
    const on = flagOr(args.on, true);
    const scope = args.scope === 'all' || args.scope === 'tab' ? args.scope : null;
    return {
      act: 'broadcast',
      gateKey: 'broadcast',
      card: { items: [translate(useStore.getState().locale, on ? 'assistant.on' : 'assistant.off')] },
      run: async () => {
        const store = useStore.getState();
        if (scope) store.setBroadcastScope(scope);
        store.toggleBroadcast(on);
        return `broadcast typing ${on ? 'on' : 'off'}`;
      },
    };
  },
  set_session_logging: (args) => {
    const tab = tabOf(args);
    const sessionId = paneOf(tab)?.sessionId;
    if (!sessionId) throw new Error(`${quoted(tab.title)} is not connected`);
    const on = flagOr(args.on, true);
    return {
      run: async () => {
        useStore.getState().setSessionLogging(sessionId, on);
        return `logging of ${quoted(tab.title)}${on ? ' on' : ' off'}`;
      },
    };
  },
  close_pane: (args) => {
    const tab = tabOf(args);
    const at = typeof args.pane === 'number' && Number.isFinite(args.pane) ? Math.round(args.pane) : null;
    const pane = at === null ? paneOf(tab) : panesOf(tab.layout)[at - 1];
    if (!pane) throw new Error('no such pane');
    const running = agentRuns(pane);
    const warn = running
      ? translate(useStore.getState().locale, 'assistant.warn.agentRunning', { n: 1 })
      : undefined;
    return {
      act: 'close',
      gateKey: `close:${pane.sessionId ?? ''}`,
      facts: { agentRunning: running },
      card: { items: [`${tab.title} · ${pane.title}`], warn },
      run: async () => {
        useStore.getState().closePane(tab.id, pane.id);
        return `closed a pane of ${quoted(tab.title)}`;
      },
    };
  },
  list_attention: () => ({
    act: 'none',
    run: async () => {
      const { attnRead, settings } = useStore.getState();
      const agentsOnly = settings?.notifyAgentsOnly !== false;
      const lines = visibleTabs().flatMap((tab) =>
        panesOf(tab.layout).flatMap((pane) => {
          const kind = unreadAttention(pane, agentsOnly, attnRead);
          if (!kind) return [];
          const question = kind === 'need' && pane.agentLastLine ? ` · ${pane.agentLastLine}` : '';
          return [
            `${tab.id} ${quoted(tab.title)} · ${kind === 'need' ? 'wants you' : 'finished'}${question}`,
          ];
        }),
      );
      return lines.length > 0 ? lines.join('\n') : 'nothing waiting';
    },
  }),
  mark_read: (args) => {
    const names = Array.isArray(args.tabs) ? args.tabs.filter((t) => typeof t === 'string') : [];
    const tabs = visibleTabs();
    const active = useStore.getState().activeTabId;
    const named = names.map((n) => resolveTab(tabs, active, n));
    return {
      act: 'none',
      run: async () => {
        const panes = named.flatMap((t) => panesOf(t.layout).map((p) => p.id));
        useStore.getState().markAttnRead(named.length > 0 ? panes : null);
        return 'marked read';
      },
    };
  },
  read_pane: (args) => {
    const tab = tabOf(args);
    const given = typeof args.lines === 'number' && Number.isFinite(args.lines) ? Math.round(args.lines) : 0;
    const lines = given > 0 ? Math.min(given, 400) : 60;
    return {
      act: 'none',
      run: async () => {
        const pane = paneOf(tab);
        if (!pane?.sessionId) throw new Error(`${quoted(tab.title)} is not connected`);
        const view = paneView(pane.id);
        if (!view)
          throw new Error(`${quoted(tab.title)} is not on screen yet — focus_tab it first, then read again`);
        const text = view.readScreenLines(lines).join('\n');
        return text.trim() === '' ? '(empty screen)' : text;
      },
    };
  },
  pane_result: (args) => {
    const tab = tabOf(args);
    return {
      act: 'none',
      run: async () => {
        const pane = paneOf(tab);
        if (!pane) return 'no pane';
        const conversation = pane.agentSession;
        const text = await backendApi.assistantPaneResult({
          kind: pane.kind,
          serverId: pane.serverId ?? '',
          agent: conversation?.agent ?? pane.agentProc ?? '',
          agentSession: conversation?.sessionId ?? '',
          cwd: pane.cwd ?? pane.launchCwd ?? conversation?.cwd ?? '',
        });
        if (text === null)
          return `${quoted(tab.title)} has not answered yet (${pane.agentState ?? 'unknown'})`;
        const working = pane.agentState === 'working' || pane.agentState === 'stalled';
        return working ? `(still working — answer so far)\n${text}` : text;
      },
    };
  },
};

/** Every tool's handler, one table over the groups. */
export const HANDLERS: Readonly<Record<string, Handler>> = {
  ...CORE_HANDLERS,
  ...CARD_HANDLERS,
  ...TAB_HANDLERS,
  ...SERVER_HANDLERS,
  ...FILE_HANDLERS,
  ...SNIPPET_HANDLERS,
  ...PROJECT_HANDLERS,
  ...TEAM_HANDLERS,
  ...QUEUE_HANDLERS,
  ...JOIN_HANDLERS,
  ...PC_HANDLERS,
  ...APP_HANDLERS,
  ...SETTINGS_HANDLERS,
  ...RECIPE_HANDLERS,
  ...SETUP_HANDLERS,
  ...COMMAND_HANDLERS,
  ...CHECKPOINT_HANDLERS,
  ...GITHUB_HANDLERS,
  ...FANOUT_HANDLERS,
  ...REPORT_HANDLERS,
  ...REVIEW_HANDLERS,
  propose_plan: proposePlanHandler((tool) => Object.hasOwn(HANDLERS, tool)),
};
