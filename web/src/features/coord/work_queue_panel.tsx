// The work-queue panel: adding tasks to a line, and every line's items with
// their marks, reasons and buttons.

import './work_queue.css';
import { useState } from 'react';
import { useTranslate } from '../../ui/use_translate';
import { useStore } from '../../store/main_access';
import { panesOf, type Pane, type Tab } from '../../store/tab_types';
import { ModalBackdrop } from '../../ui/modal_backdrop';
import {
  addQueueItems,
  clearFinished,
  closeQueuePanel,
  moveQueueItem,
  paneTitleIn,
  queueLineLabel,
  removeQueueItems,
  retryOrSkip,
  setQueuePaused,
  splitTaskLines,
  useWorkQueue,
  workerTabs,
  type QueueItem,
} from './work_queue';
import { useNameSeen } from '../../ui/shown_text';

const MARKS: Record<string, string> = { sent: '⏳', done: '✓', stuck: '⚠', failed: '✗' };

type T = ReturnType<typeof useTranslate>;

/** The shared line, then open panes in tab order, then closed panes' lines as they first appear; only lines with items. */
export function queueLines(items: readonly QueueItem[], tabs: readonly Tab[]): string[] {
  const used = new Set(items.map((i) => i.paneId));
  const open = tabs.flatMap((tab) => panesOf(tab.layout).map((p) => p.id));
  const openSet = new Set(open);
  const closed = [...new Set(items.map((i) => i.paneId))].filter((l) => l !== '' && !openSet.has(l));
  return [...(used.has('') ? [''] : []), ...open.filter((id) => used.has(id)), ...closed];
}

function paneById(tabs: readonly Tab[], id: string): Pane | undefined {
  for (const tab of tabs) {
    const pane = panesOf(tab.layout).find((p) => p.id === id);
    if (pane) return pane;
  }
  return undefined;
}

const stateWord = (t: T, pane: Pane | undefined) =>
  pane?.agentState ? t(`queue.agent.${pane.agentState}`) : '';

function AddBox(props: { tabs: readonly Tab[] }) {
  const t = useTranslate();
  const seenName = useNameSeen();
  const initial = useWorkQueue((s) => s.line);
  const [line, setLine] = useState(initial);
  const [text, setText] = useState('');
  const tasks = splitTaskLines(text);
  const add = () => {
    if (!tasks.length) return;
    addQueueItems(line, tasks);
    setText('');
  };
  return (
    <div className="queue-add">
      <label className="queue-add-to">
        {t('queue.addTo')}{' '}
        <select value={line} onChange={(e) => setLine(e.target.value)}>
          <option value="">{t('queue.sharedLong')}</option>
          {workerTabs(props.tabs).flatMap((tab) =>
            panesOf(tab.layout).map((pane) => {
              const word = stateWord(t, pane);
              return (
                <option key={pane.id} value={pane.id}>
                  {seenName(tab.title, paneTitleIn(props.tabs, pane.id) ?? tab.title) +
                    (word ? ` · ${word}` : '')}
                </option>
              );
            }),
          )}
        </select>
      </label>
      <textarea
        rows={3}
        value={text}
        placeholder={t('queue.addPh')}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && (e.ctrlKey || e.metaKey) && !e.nativeEvent.isComposing) {
            e.preventDefault();
            add();
          }
        }}
      />
      <div className="queue-add-row">
        <span className="prompt-hint">{t('queue.addHint')}</span>
        <button type="button" className="btn primary" disabled={!tasks.length} onClick={add}>
          {t('queue.add')}
        </button>
      </div>
    </div>
  );
}

function ItemRow(props: { item: QueueItem; place: number; waits: number; tabs: readonly Tab[] }) {
  const t = useTranslate();
  const { item, place, waits, tabs } = props;
  const sentToLabel = () =>
    queueLineLabel(item.sentTo ?? item.paneId, item.sentTo === item.paneId ? item.label : '', tabs, t);
  const problem = item.state === 'stuck' || item.state === 'failed';
  return (
    <li className={`queue-item ${item.state}`}>
      <span className="queue-mark">{item.state === 'wait' ? String(place) : MARKS[item.state]}</span>
      <span className="queue-text" title={item.text}>
        {item.text}
      </span>
      {item.state === 'sent' && item.paneId === '' && item.sentTo && (
        <span className="queue-to">→ {sentToLabel()}</span>
      )}
      {problem && (
        <span className="queue-why">
          {t(`queue.whyShort.${item.why ?? 'stalled'}`)} · {sentToLabel()}
        </span>
      )}
      {item.state === 'wait' && (
        <>
          <button
            type="button"
            className="icon-btn"
            title={t('queue.up')}
            disabled={place === 1}
            onClick={() => moveQueueItem(item.id, -1)}
          >
            ↑
          </button>
          <button
            type="button"
            className="icon-btn"
            title={t('queue.down')}
            disabled={place === waits}
            onClick={() => moveQueueItem(item.id, 1)}
          >
            ↓
          </button>
        </>
      )}
      {problem && (
        <>
          <button type="button" className="chip" onClick={() => retryOrSkip(item.id, 'retry')}>
            {t('queue.retry')}
          </button>
          <button type="button" className="chip" onClick={() => retryOrSkip(item.id, 'skip')}>
            {t('queue.skip')}
          </button>
        </>
      )}
      {item.state !== 'sent' && (
        <button
          type="button"
          className="icon-btn"
          title={t('queue.remove')}
          onClick={() => removeQueueItems([item.id])}
        >
          ×
        </button>
      )}
    </li>
  );
}

function LineBlock(props: { line: string; items: readonly QueueItem[]; tabs: readonly Tab[] }) {
  const t = useTranslate();
  const pausedLines = useWorkQueue((s) => s.pausedLines);
  const { line, items, tabs } = props;
  const mine = items.filter((i) => i.paneId === line);
  const paused = pausedLines.includes(line);
  const word = line ? stateWord(t, paneById(tabs, line)) : '';
  const waits = mine.filter((i) => i.state === 'wait');
  return (
    <section className="queue-line" data-line={line}>
      <div className="queue-line-head">
        <span className="queue-line-label">{queueLineLabel(line, mine[0]?.label ?? '', tabs, t)}</span>
        {word && <span className="queue-line-state">{word}</span>}
        <button type="button" className="chip" onClick={() => setQueuePaused(!paused, line)}>
          {paused ? `▶ ${t('queue.resumeLine')}` : `⏸ ${t('queue.pauseLine')}`}
        </button>
      </div>
      <ol className="queue-items">
        {mine.map((item) => (
          <ItemRow
            key={item.id}
            item={item}
            place={waits.indexOf(item) + 1}
            waits={waits.length}
            tabs={tabs}
          />
        ))}
      </ol>
    </section>
  );
}

export function QueuePanel() {
  const t = useTranslate();
  const open = useWorkQueue((s) => s.open);
  const items = useWorkQueue((s) => s.items);
  const paused = useWorkQueue((s) => s.paused);
  const tabs = useStore((s) => s.tabs);
  if (!open) return null;
  return (
    <ModalBackdrop onClose={closeQueuePanel}>
      <div className="confirm-card prompt-wide queue-panel">
        <div className="queue-head">
          <span className="confirm-msg">{t('queue.title')}</span>
          <button type="button" className="chip" onClick={() => setQueuePaused(!paused)}>
            {paused ? `▶ ${t('queue.resumeAll')}` : `⏸ ${t('queue.pauseAll')}`}
          </button>
          <button type="button" className="icon-btn" onClick={closeQueuePanel}>
            ×
          </button>
        </div>
        <div className="prompt-hint">{t('queue.sub')}</div>
        <AddBox tabs={tabs} />
        {items.length ? (
          <div className="queue-lines">
            {queueLines(items, tabs).map((line) => (
              <LineBlock key={line || '-shared-'} line={line} items={items} tabs={tabs} />
            ))}
          </div>
        ) : (
          <div className="prompt-hint">{t('queue.empty')}</div>
        )}
        {items.some((i) => i.state === 'done') && (
          <button type="button" className="btn" onClick={clearFinished}>
            {t('queue.clearDone')}
          </button>
        )}
      </div>
    </ModalBackdrop>
  );
}
