// The assistant's tools for fan-out groups (one instruction to several
// agents in their own worktrees): the list and the clean-up, through the
// fan-out feature's own store and operations.

import { translate } from '../../i18n/translate';
import { useStore } from '../../store/main_access';
import type { FanoutGroup } from '../fanout/fanout_model';
import { clean_up_group, progress_of, state_of, useFanout } from '../fanout/fanout_store';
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
