// The assistant's tools for fan-out groups (one instruction to several
// agents in their own worktrees): the list and the clean-up, through the
// fan-out feature's own store and operations.

import { translate } from '../../i18n/translate';
import { useStore } from '../../store/main_access';
import type { FanoutGroup } from '../fanout/fanout_model';
import { clean_up_group, pick_member, progress_of, state_of, useFanout } from '../fanout/fanout_store';
import { nothingToDo, quoted, trimmed, type Handler } from './tool_handler_kit';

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

export const FANOUT_HANDLERS: Readonly<Record<string, Handler>> = {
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
