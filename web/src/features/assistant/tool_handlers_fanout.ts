// The assistant's tools for fan-out groups (one instruction to several
// agents in their own worktrees): the list and the clean-up, through the
// fan-out feature's own store and operations.

import { translate } from '../../i18n/translate';
import { useStore } from '../../store/main_access';
import { compare_summary, type FanoutGroup } from '../fanout/fanout_model';
import {
  clean_up_group,
  compare_group,
  open_compare,
  pick_member,
  progress_of,
  start_fanout,
  state_of,
  useFanout,
} from '../fanout/fanout_store';
import { entryOrLocal } from './tool_handlers_servers';
import {
  nothingToDo,
  paneOf,
  quoted,
  textList,
  trimmed,
  visibleTabs,
  type Handler,
} from './tool_handler_kit';

/** The group an argument names, else the newest. */
export function fanoutGroup(raw: unknown): FanoutGroup {
  const groups = useFanout.getState().groups;
  const id = trimmed(raw);
  const group = id
    ? groups.find((g) => g.id === id)
    : [...groups].sort((a, b) => b.createdAt - a.createdAt)[0];
  if (!group) throw new Error(id ? `no fan-out group ${id} — list_fanouts shows them` : 'no fan-out groups');
  return group;
}

/** The member by letter, or by agent when only one member runs it. */
function memberOf(group: FanoutGroup, raw: unknown) {
  const which = trimmed(raw);
  const byLetter = group.members.find((m) => m.letter.toLowerCase() === which.toLowerCase());
  if (byLetter) return byLetter;
  const byAgent = group.members.filter((m) => m.agent === which.toLowerCase());
  if (byAgent.length === 1) return byAgent[0];
  throw new Error(
    byAgent.length > 1
      ? `more than one member runs ${which} — give its letter`
      : `no member ${quoted(which)} in ${group.id} — give a letter (${group.members.map((m) => m.letter).join(', ')})`,
  );
}

const AGENTS = ['claude', 'codex', 'gemini', 'opencode'];
const MAX_AGENTS = 8;
const say = (key: string) => translate(useStore.getState().locale, key);

// The folder: the one given, else the current tab's when it is on the same
// computer, else the server's start folder.
function fanoutFolder(given: string, serverId: string): string {
  if (given) return given;
  const store = useStore.getState();
  const pane = visibleTabs().find((t) => t.id === store.activeTabId);
  const active = pane ? paneOf(pane) : undefined;
  const sameComputer = active && (serverId ? active.serverId === serverId : active.kind === 'local');
  if (active && sameComputer && (active.cwd || active.launchCwd)) return active.cwd || active.launchCwd || '';
  const server = store.servers.find((s) => s.id === serverId);
  return typeof server?.cwd === 'string' ? server.cwd : '';
}

export const FANOUT_HANDLERS: Readonly<Record<string, Handler>> = {
  fanout: (args) => {
    const agents = textList(args.agents).map((a) => a.toLowerCase());
    if (agents.length === 0) throw new Error('give agents, e.g. ["claude", "codex"]');
    const unknown = agents.filter((a) => !AGENTS.includes(a));
    if (unknown.length > 0)
      throw new Error(`unknown agent: ${unknown.join(', ')} (claude, codex, gemini, opencode)`);
    if (agents.length > MAX_AGENTS) throw new Error(`at most ${MAX_AGENTS} agents`);
    const prompt = trimmed(args.prompt);
    if (!prompt) throw new Error('prompt is required');
    const server = entryOrLocal(args.server);
    if (server?.kind === 'local')
      throw new Error(`${quoted(server.name)} is a local folder entry — give folder instead`);
    const folder = fanoutFolder(trimmed(args.folder), server?.id ?? '');
    if (!folder) throw new Error('which folder? give folder (the repository)');
    const worktrees = args.worktrees !== false;
    const testCmd = trimmed(args.testCmd);
    const letters = agents.map((a, i) => `${String.fromCharCode(65 + i)} ${a}`).join(' · ');
    return {
      gateKey: `spawn:${agents[0]}:${folder}`,
      card: {
        items: [
          `${letters} — ${server?.name ?? say('fanout.thisPc')}: ${folder}`,
          `“${prompt.length > 200 ? `${prompt.slice(0, 199)}…` : prompt}”`,
          say(worktrees ? 'fanout.worktrees' : 'fanout.sameFolderWarn'),
          ...(testCmd ? [`${say('fanout.testCmd')}: ${testCmd}`] : []),
        ],
      },
      run: async () => {
        const group = await start_fanout({
          prompt,
          agents,
          worktrees,
          serverId: server?.id ?? '',
          cwd: folder,
          testCmd,
        });
        const members = group.members
          .map((m) => `${m.letter} ${m.agent}${m.branch ? ` (branch ${m.branch})` : ''}`)
          .join(', ');
        return (
          `started fan-out ${group.id}: ${members}${group.base ? `, from ${group.base}` : ''}. ` +
          'Tabs open in the background; use compare_results when they finish (the person is told).'
        );
      },
    };
  },
  list_fanouts: () => ({
    run: async () => {
      const groups = [...useFanout.getState().groups].sort((a, b) => b.createdAt - a.createdAt);
      if (groups.length === 0) return 'no fan-out groups';
      return groups
        .map((g) => {
          const p = progress_of(g);
          const members = g.members.map((m) => `${m.letter} ${m.agent} [${state_of(g, m)}]`).join(', ');
          const prompt = g.prompt.replace(/\s+/g, ' ').slice(0, 80);
          return `${g.id} · ${quoted(prompt)} · ${p.finished}/${p.total} finished · ${members}${g.picked ? ` · picked ${g.picked}` : ''}`;
        })
        .join('\n');
    },
  }),
  compare_results: (args) => {
    const group = fanoutGroup(args.group);
    return {
      run: async () => {
        const data = await compare_group(group.id, { tests: args.tests === true });
        open_compare(group.id);
        return compare_summary(group, data);
      },
    };
  },
  pick_result: (args) => {
    const group = fanoutGroup(args.group);
    const member = memberOf(group, args.which);
    const mode = args.mode === 'pr' ? 'pr' : 'merge';
    if (group.picked) throw new Error(`${group.picked} was already picked in this group`);
    const working = state_of(group, member) === 'working';
    return {
      card: {
        items: [
          `${member.letter} ${member.agent} · ${member.branch} → ${mode === 'pr' ? 'pull request' : group.base}`,
          group.top,
        ],
        warn: working ? translate(useStore.getState().locale, 'fanout.pickRunning') : undefined,
      },
      run: () => pick_member(group.id, member.letter, mode),
    };
  },
  cleanup_fanout: (args) => {
    const group = fanoutGroup(args.group);
    const which = args.which === 'all' ? 'all' : 'others';
    if (which === 'others' && !group.picked)
      throw new Error('nothing was picked yet — pick_result first, or which: all to throw every result away');
    const members = group.members.filter((m) => which === 'all' || m.letter !== group.picked);
    if (members.length === 0) return nothingToDo('nothing to clean up');
    return {
      card: {
        items: members.map((m) => `${m.letter} ${m.agent}${m.branch ? ` · ${m.wt}` : ''}`),
        warn: translate(useStore.getState().locale, 'assistant.warn.undo'),
      },
      run: () => clean_up_group(group.id, which),
    };
  },
};
