import { useTranslate } from '../../ui/use_translate';
import type { Pane } from '../../store/tab_types';

/** The keys of the quick-reply buttons, sent as they are (no Enter added). */
export const QUICK_REPLY_KEYS: ReadonlyArray<readonly [label: string, keys: string]> = [
  ['1', '1'],
  ['2', '2'],
  ['3', '3'],
  ['Enter', '\r'],
  ['Esc', '\u001b'],
];

export type AgentControlKind = 'quickReply' | 'noResponse';

/**
 * Which answer controls a pane shows: the quick-reply bar while its agent
 * waits (only where the user asked for it), the "No response" pill while
 * it is stalled; nothing unless the pane is connected.
 */
export function agentControlsFor(
  pane: Pick<Pane, 'status' | 'agentState'>,
  quickApprove: unknown,
): AgentControlKind | null {
  if (pane.status !== 'connected') return null;
  if (pane.agentState === 'waiting' && quickApprove === true) return 'quickReply';
  if (pane.agentState === 'stalled') return 'noResponse';
  return null;
}

/** The quick-reply bar or the stall pill of one pane. */
export function AgentControls(props: {
  kind: AgentControlKind | null;
  onSend: (keys: string) => void;
  onReconnect: () => void;
}) {
  const t = useTranslate();
  if (props.kind === 'quickReply')
    return (
      <div className="term-pill agent-controls" role="group" aria-label={t('term.quickReply')}>
        <span className="agent-controls-label">{t('term.quickReply')}</span>
        {QUICK_REPLY_KEYS.map(([label, keys]) => (
          <button key={label} type="button" className="btn small" onClick={() => props.onSend(keys)}>
            {label}
          </button>
        ))}
      </div>
    );
  if (props.kind === 'noResponse')
    return (
      <div className="term-pill agent-controls stalled" role="group" aria-label={t('term.noResponse')}>
        <span className="agent-controls-label">{t('term.noResponse')}</span>
        <button type="button" className="btn small" onClick={() => props.onSend('\r')}>
          {t('term.sendEnter')}
        </button>
        <button type="button" className="btn small" onClick={props.onReconnect}>
          {t('term.reconnectPlain')}
        </button>
      </div>
    );
  return null;
}
