// The work-queue chip of the Recipes section's head and the panel it opens.

import { useTranslate } from '../../ui/use_translate';
import { openQueuePanel, queueCounts, useWorkQueue } from './work_queue';

/** "⏸" or "☰", "Queue", then waiting + sent and the problems when there are any. */
export function queueChipText(
  state: { paused: boolean; counts: ReturnType<typeof queueCounts> },
  short: string,
): string {
  const { wait, sent, problem } = state.counts;
  let out = `${state.paused ? '⏸' : '☰'} ${short}`;
  if (wait + sent + problem > 0) out += ` ${wait + sent}`;
  if (problem > 0) out += ` ⚠${problem}`;
  return out;
}

export function QueueChip() {
  const t = useTranslate();
  const items = useWorkQueue((s) => s.items);
  const paused = useWorkQueue((s) => s.paused);
  const counts = queueCounts(items);
  return (
    <button
      type="button"
      className={`chip queue-chip${counts.problem ? ' warn' : ''}`}
      title={t('queue.title')}
      onClick={(e) => {
        e.stopPropagation();
        openQueuePanel();
      }}
    >
      {queueChipText({ paused, counts }, t('queue.short'))}
    </button>
  );
}

export { QueuePanel } from './work_queue_panel';
