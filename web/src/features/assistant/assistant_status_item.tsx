// The status bar's ✦: opens, closes or brings forward the assistant, shows
// whether a chat works or waits, and takes dropped servers and tabs.

import { useStore } from '../../store/main_access';
import { bindingLabel, defaultChordLabel } from '../keys/chords';
import { useTranslate } from '../../ui/use_translate';
import { useAssistPopped } from './assistant_link';
import { ASSIST_DROP, toggleAssistant, useAssistUi } from './assistant_frame';
import { useAssistant } from './assistant_store';

export function AssistantStatusItem() {
  const t = useTranslate();
  const enabled = useStore((s) => s.settings?.assistantEnabled !== false);
  const chord = useStore((s) =>
    bindingLabel(
      s.settings?.keybinds as Record<string, string> | undefined,
      'assistant',
      defaultChordLabel('assistant'),
    ),
  );
  const popped = useAssistPopped((s) => s.popped);
  const open = useAssistant((s) => s.panelOpen);
  const min = useAssistUi((s) => s.min);
  const busy = useAssistant((s) => Object.values(s.run).some((r) => r === 'starting' || r === 'busy'));
  const wait = useAssistant((s) => s.asks.length > 0 || s.confirms.length > 0);
  if (!enabled) return null;
  const on = popped || (open && !min);
  const cls = ['status-item', 'assist-item', on && 'on', busy && 'busy', wait && 'wait']
    .filter(Boolean)
    .join(' ');
  return (
    <button
      type="button"
      className={cls}
      data-drop-zone={ASSIST_DROP}
      title={chord ? `${t('assist.buttonTip')} (${chord})` : t('assist.buttonTip')}
      onMouseDown={(e) => e.preventDefault()}
      onClick={toggleAssistant}
    >
      ✦ {t('assist.short')}
    </button>
  );
}
