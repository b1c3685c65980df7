// The assistant's tools for checkpoints (snapshots of a tab's folder): the
// list, a save now, and putting the folder back, through the checkpoint
// feature and the same git port the fan-out uses.

import { translate } from '../../i18n/translate';
import { useStore } from '../../store/main_access';
import {
  choose_checkpoint,
  paneOfTab,
  rewind_to_checkpoint,
  tab_checkpoints,
  take_checkpoint,
  type Checkpoint,
} from '../fanout/checkpoints';
import { backendGitPort, takeOptions } from '../fanout/fanout_wiring';
import { tabOf, type Handler } from './tool_handler_kit';

const when = (ms: number) => new Date(ms).toLocaleString();
const tabs = () => useStore.getState().tabs;

function checkpointLine(c: Checkpoint, i: number): string {
  return `${i + 1}. ${when(c.at)} · ${c.files} files changed · ${c.why} · ${c.sha.slice(0, 10)}`;
}

export const CHECKPOINT_HANDLERS: Readonly<Record<string, Handler>> = {
  list_checkpoints: (args) => {
    const tab = tabOf(args);
    return {
      run: async () => {
        const { top, list } = await tab_checkpoints(backendGitPort, tabs(), tab.id);
        const off = useStore.getState().settings?.checkpoints !== true;
        const head = `${top}${off ? ' (automatic checkpoints are off — setting checkpoints)' : ''}`;
        return list.length === 0
          ? `${head}\nno checkpoints yet`
          : [head, ...list.map(checkpointLine)].join('\n');
      },
    };
  },
  save_checkpoint: (args) => {
    const tab = tabOf(args);
    const pane = paneOfTab(tab);
    if (!pane) throw new Error('that tab has no pane');
    return {
      run: async () => {
        const saved = await take_checkpoint(takeOptions, pane, tab.title, 'manual', true);
        if (!saved) return 'nothing saved';
        const skipped = saved.skipped ?? [];
        const left =
          skipped.length > 0
            ? `; left out (repositories of their own with no commit yet): ${skipped.join(', ')}`
            : '';
        return `saved checkpoint ${saved.sha.slice(0, 10)} (${saved.files} files changed)${left}`;
      },
    };
  },
  rewind: async (args) => {
    const tab = tabOf(args);
    const { top, list } = await tab_checkpoints(backendGitPort, tabs(), tab.id);
    const chosen = choose_checkpoint(
      typeof args.checkpoint === 'number' ? args.checkpoint : String(args.checkpoint ?? ''),
      list,
    );
    if (typeof chosen === 'string') throw new Error(chosen);
    const working = paneOfTab(tab)?.agentState === 'working';
    return {
      card: {
        items: [`${tab.title}: ${top}`, `→ ${when(chosen.at)} (${chosen.files} files)`],
        warn: working ? translate(useStore.getState().locale, 'rewind.running') : undefined,
      },
      run: async () => (await rewind_to_checkpoint(takeOptions, tabs(), tab.id, chosen)).text,
    };
  },
};
