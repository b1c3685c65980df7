import { useRef, useState } from 'react';
import { unreadAttention } from '../agents/attention';
import { useStore } from '../../store/main_access';
import type { Layout } from '../../store/tab_types';
import { clampRatio, layoutRects, type Divider } from '../tabs/layout';
import { TerminalViewSlot } from './terminal_view_loader';

const pct = (v: number) => `${v}%`;

/**
 * A tab's panes laid out by its split tree. Each pane's view is keyed by its
 * id, so splitting, closing or resizing never re-creates a surviving view.
 */
export function PaneGrid(props: {
  tabId: string;
  layout: Layout;
  activePaneId: string;
  tabActive: boolean;
  multi: boolean;
}) {
  const { tabId, layout, activePaneId, tabActive, multi } = props;
  const zoomed = useStore((s) => s.zoomedPaneId);
  const attnRing = useStore((s) => s.settings?.attnRing !== false && s.settings?.agentDetect !== false);
  const attnRead = useStore((s) => s.attnRead);
  const agentsOnly = useStore((s) => s.settings?.notifyAgentsOnly !== false);
  const [dragging, setDragging] = useState<Record<string, number>>({});
  const area = useRef<HTMLDivElement>(null);
  const { panes, dividers } = layoutRects(layout, dragging);
  const zoomHere = zoomed !== null && panes.some((p) => p.pane.id === zoomed);

  const startDrag = (d: Divider, e: React.PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0 || !area.current) return;
    e.preventDefault();
    const target = e.currentTarget;
    target.setPointerCapture(e.pointerId);
    const rect = area.current.getBoundingClientRect();
    const ratioAt = (ev: PointerEvent) => {
      const box = d.box;
      const pos =
        d.dir === 'row'
          ? ((ev.clientX - rect.left) / rect.width) * 100 - box.x
          : ((ev.clientY - rect.top) / rect.height) * 100 - box.y;
      return clampRatio(pos / (d.dir === 'row' ? box.w : box.h));
    };
    let last = d.ratio;
    const move = (ev: PointerEvent) => {
      last = ratioAt(ev);
      setDragging((cur) => ({ ...cur, [d.splitId]: last }));
    };
    const end = () => {
      target.removeEventListener('pointermove', move);
      target.removeEventListener('pointerup', end);
      target.removeEventListener('pointercancel', end);
      useStore.getState().setSplitRatio(tabId, d.splitId, last);
      setDragging((cur) => {
        const { [d.splitId]: _done, ...rest } = cur;
        return rest;
      });
    };
    target.addEventListener('pointermove', move);
    target.addEventListener('pointerup', end);
    target.addEventListener('pointercancel', end);
  };

  return (
    <div className="pane-area" ref={area}>
      {panes.map(({ pane, rect }) => {
        const isZoomed = zoomHere && pane.id === zoomed;
        const hiddenByZoom = zoomHere && !isZoomed;
        const unread = attnRing ? unreadAttention(pane, agentsOnly, attnRead) : null;
        const attn = unread ? ` attn attn-${unread}` : '';
        const style = isZoomed
          ? { left: 0, top: 0, width: '100%', height: '100%' }
          : {
              left: pct(rect.x),
              top: pct(rect.y),
              width: pct(rect.w),
              height: pct(rect.h),
              display: hiddenByZoom ? 'none' : undefined,
            };
        return (
          <div
            key={pane.id}
            className={`pane-box${pane.id === activePaneId ? ' active' : ''}${attn}`}
            style={style}
          >
            <TerminalViewSlot
              tabId={tabId}
              paneId={pane.id}
              tabActive={tabActive}
              focused={pane.id === activePaneId}
              multi={multi}
            />
          </div>
        );
      })}
      {!zoomHere &&
        dividers.map((d) => (
          <div
            key={d.splitId}
            className={`pane-divider ${d.dir}`}
            style={
              d.dir === 'row'
                ? { left: pct(d.line.x), top: pct(d.line.y), height: pct(d.line.h) }
                : { left: pct(d.line.x), top: pct(d.line.y), width: pct(d.line.w) }
            }
            onPointerDown={(e) => startDrag(d, e)}
          />
        ))}
    </div>
  );
}
