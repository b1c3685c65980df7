// The assistant's frame: a floating panel in the main window (docked,
// moved, folded into a pill) or the whole of its own window, with the
// frame's buttons after the chat's.

import { useEffect, useState, type MouseEvent, type PointerEvent as ReactPointerEvent } from 'react';
import { currentWindow } from '../../ipc/window';
import { useTranslate } from '../../ui/use_translate';
import { useTalkStore } from '../relay/talk_store';
import { togglePin, pinnedChoice } from '../windows/popout';
import { popInAssistant, popOutAssistant, useAssistMirror, useAssistPopped } from './assistant_link';
import { openAssistant, useAssistant } from './assistant_store';
import { foldAssistant, setAssistPos, setAssistSize, showAssistant, useAssistUi } from './assistant_frame';
import { ChatView, focusComposer } from './chat_view';
import {
  MIN,
  dragGrip,
  dragHead,
  panelRect,
  pillBottom,
  talkInset,
  type Frame,
  type Grip,
} from './panel_geometry';
import './assistant.css';

export { warmMarkdown as warmChat } from './chat_markdown';

const GRIPS: Grip[] = ['n', 's', 'e', 'w', 'ne', 'nw', 'se', 'sw'];

function useViewport() {
  const [size, setSize] = useState({ w: window.innerWidth, h: window.innerHeight });
  useEffect(() => {
    const on = () => setSize({ w: window.innerWidth, h: window.innerHeight });
    window.addEventListener('resize', on);
    return () => window.removeEventListener('resize', on);
  }, []);
  return size;
}

/** Whether a chat waits for the person: a card or a plan to answer. */
function useWaiting() {
  return useAssistant(
    (s) =>
      s.asks.length > 0 ||
      s.confirms.length > 0 ||
      Object.values(s.messages).some((list) =>
        list.some((m) => m.plan && (m.plan.status === 'proposed' || m.plan.status === 'failed')),
      ),
  );
}

function WindowButtons() {
  const t = useTranslate();
  const [pinned, setPinned] = useState(() => pinnedChoice('assistant'));
  return (
    <>
      <button
        type="button"
        title={pinned ? t('assist.unpin') : t('assist.pin')}
        onClick={() => void togglePin('assistant', currentWindow).then(setPinned)}
      >
        {pinned ? '📌' : '📍'}
      </button>
      <button type="button" title={t('assist.popIn')} onClick={() => popInAssistant(true)}>
        ⇲
      </button>
      <button type="button" title={t('assist.minimize')} onClick={() => void currentWindow.minimize()}>
        _
      </button>
      <button
        type="button"
        title={t('assist.title')}
        className="as-close"
        onClick={() => popInAssistant(false)}
      >
        ×
      </button>
    </>
  );
}

/** The assistant filling its own window. */
export function AssistantWindowPanel() {
  const enabled = useAssistMirror((s) => s.enabled);
  return (
    <div className="as-panel floating-panel as-window" data-testid="assistant-panel">
      <ChatView enabled={enabled} frameButtons={<WindowButtons />} headProps={{ 'data-drag-region': '' }} />
    </div>
  );
}

/** The floating panel of the main window. */
export function AssistantPanel() {
  const t = useTranslate();
  const open = useAssistant((s) => s.panelOpen);
  const popped = useAssistPopped((s) => s.popped);
  const ui = useAssistUi();
  const enabled = useAssistMirror((s) => s.enabled);
  const busy = useAssistant((s) => {
    const id = s.activeChatId;
    const run = id ? s.run[id] : undefined;
    return run === 'starting' || run === 'busy';
  });
  const waiting = useWaiting();
  const talkOpen = useTalkStore((s) => !!s.openId && s.talks.some((x) => x.id === s.openId));
  const talkFolded = useTalkStore((s) => s.panelMin);
  const { w: vw, h: vh } = useViewport();
  const [drag, setDrag] = useState<Frame | null>(null);
  const shown = open && !popped;
  const inset = talkInset(talkOpen, talkFolded);
  const frame = drag ?? { size: ui.size, pos: ui.pos };
  const rect = panelRect(frame.size, frame.pos, vw, vh, inset);

  useEffect(() => {
    if (!shown || ui.min) return;
    document.documentElement.dataset.frontPanel = 'assistant';
    focusComposer();
  }, [shown, ui.min, ui.focusTick]);

  if (!shown) return null;

  if (ui.min)
    return (
      <button
        type="button"
        className={`as-pill${waiting ? ' as-wait' : busy ? ' as-busy' : ''}`}
        style={{ right: 16, bottom: pillBottom(rect.over) }}
        onClick={() => showAssistant()}
      >
        ✦ {t('assist.short')}
        {(busy || waiting) && <span className="as-pill-dot" />}
      </button>
    );

  const track = (e: ReactPointerEvent, change: (dx: number, dy: number) => Frame) => {
    const x0 = e.clientX;
    const y0 = e.clientY;
    let latest: Frame | null = null;
    const move = (ev: PointerEvent) => {
      latest = change(ev.clientX - x0, ev.clientY - y0);
      setDrag(latest);
    };
    const end = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', end);
      window.removeEventListener('pointercancel', end);
      window.removeEventListener('blur', end);
      setDrag(null);
      if (!latest) return;
      setAssistSize(latest.size);
      setAssistPos(latest.pos);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', end);
    window.addEventListener('pointercancel', end);
    window.addEventListener('blur', end);
  };
  const onHead = (e: ReactPointerEvent) => {
    if (e.button !== 0 || (e.target as HTMLElement).closest('button, input, textarea')) return;
    track(e, (dx, dy) => dragHead(rect, dx, dy, vw, vh));
  };
  const grip = (g: Grip) => (e: ReactPointerEvent) => {
    e.stopPropagation();
    track(e, (dx, dy) => dragGrip(rect, !ui.pos, g, dx, dy, vw, vh));
  };
  const frameButtons = (
    <>
      <button type="button" title={t('assist.popOut')} onClick={() => popOutAssistant()}>
        ⧉
      </button>
      <button type="button" title={t('assist.fold')} onClick={foldAssistant}>
        –
      </button>
      <button
        type="button"
        className="as-close"
        title={t('assist.title')}
        onClick={() => openAssistant(false)}
      >
        ×
      </button>
    </>
  );
  return (
    <div
      className="as-panel floating-panel as-floating"
      data-testid="assistant-panel"
      style={{ left: rect.x, top: rect.y, width: rect.w, height: rect.h, minWidth: MIN.w, minHeight: MIN.h }}
      onPointerDownCapture={() => (document.documentElement.dataset.frontPanel = 'assistant')}
      onKeyDown={(e) => {
        if (e.key === 'Escape' && !e.nativeEvent.isComposing) foldAssistant();
      }}
    >
      <ChatView
        enabled={enabled}
        frameButtons={frameButtons}
        onGotoLead={foldAssistant}
        headProps={{
          title: ui.pos ? t('assist.moveTipMoved') : t('assist.moveTip'),
          onPointerDown: onHead,
          onDoubleClick: (e: MouseEvent) => {
            if (!(e.target as HTMLElement).closest('button')) setAssistPos(null);
          },
        }}
      />
      {GRIPS.map((g) => (
        <div key={g} className={`as-grip as-grip-${g}`} title={t('assist.resize')} onPointerDown={grip(g)} />
      ))}
    </div>
  );
}
