import { useEffect } from 'react';
import { backendApi } from '../../ipc/backend_api';
import { useTranslate } from '../../ui/use_translate';
import { chordLabel, chordOf, defaultKeybinds, keybindsOf, type Keybinds } from '../keys/chords';
import { stopCapture, useCapture } from './capture';
import { Heading, Hint, Row, Select, update, useShownSettings } from './controls';
import { captureChord } from './field_rules';
import { errorText, toast } from './panel_toasts';

/** The rebindable actions in the order the editor lists them. */
export const SHORTCUT_ACTIONS = [
  'togglePalette',
  'openSettings',
  'newLocal',
  'closeTab',
  'nextTab',
  'prevTab',
  'toggleSidebar',
  'splitRight',
  'splitDown',
  'gotoWaiting',
  'gotoUnread',
  'focusTabs',
  'assistant',
  'snippetPicker',
  ...[1, 2, 3, 4, 5, 6, 7, 8, 9].map((n) => `runSnippet${n}`),
] as const;

export const ALT_SHORTCUTS: Readonly<Record<string, string>> = {
  togglePalette: 'Ctrl+Shift+P',
  nextTab: 'Ctrl+PgDn',
  prevTab: 'Ctrl+PgUp',
};

export const FIXED_SHORTCUTS: ReadonlyArray<[string, string]> = [
  ['Ctrl+1…9', 'sc.gotoTab'],
  ['Ctrl+F', 'sc.find'],
  ['Ctrl+Shift+C / V', 'sc.copyPaste'],
  ['Ctrl+= / - / 0', 'sc.zoom'],
  ['Ctrl+Shift+↑ / ↓', 'sc.promptJump'],
  ['Ctrl+Shift+O', 'sc.copyLastOutput'],
  ['Ctrl+Shift+Enter', 'sc.zoomPane'],
  ['Ctrl+Shift+B / K / T / W', 'sc.termAliases'],
];

const HOTKEYS = [
  { value: '', label: 'settings.globalHotkeyOff' },
  { value: 'Control+Alt+T', label: 'Ctrl+Alt+T', literal: true },
  { value: 'Control+Alt+Space', label: 'Ctrl+Alt+Space', literal: true },
  { value: 'F12', label: 'F12', literal: true },
  { value: 'F9', label: 'F9', literal: true },
];

/** While a row listens, every key goes to it first and no further. */
function useKeyCapture(keybinds: Keybinds, t: (k: string, p?: Record<string, string>) => string) {
  const action = useCapture((c) => c.action);
  useEffect(() => {
    if (!action) return;
    const onKey = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopImmediatePropagation();
      if (e.key === 'Escape') return stopCapture();
      const result = captureChord(keybinds, action, chordOf(e));
      if (result.kind === 'ignore') return;
      if (result.kind === 'reserved') toast(t('settings.keyReserved'), 2500, 'warn');
      else {
        for (const key of result.moved) toast(t('settings.keyReassigned', { key }), 2800);
        update({ keybinds: result.keybinds });
      }
      stopCapture();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [action, keybinds, t]);
  // A capture never outlives the section.
  useEffect(() => stopCapture, []);
  return action;
}

function labelOf(action: string, t: (k: string, p?: Record<string, number>) => string): string {
  const entry = defaultKeybinds.find((e) => e.action === action);
  return entry ? t(entry.label, entry.params) : action;
}

export function ShortcutsSection() {
  const t = useTranslate();
  const s = useShownSettings();
  const keybinds = keybindsOf(s);
  const capturing = useKeyCapture(keybinds, t);
  const hotkey = typeof s.globalHotkey === 'string' ? s.globalHotkey : '';
  return (
    <>
      <Heading text={t('settings.shortcuts')} />
      <Hint text={t('settings.scHint')} />
      <Row label={t('settings.globalHotkey')}>
        <Select
          dataKey="globalHotkey"
          value={hotkey}
          choices={HOTKEYS}
          onChange={(v) => {
            update({ globalHotkey: v });
            backendApi.setGlobalHotkey(v || null).catch((err) => toast(errorText(err), 5000, 'warn'));
          }}
        />
      </Row>
      <Hint text={t('settings.globalHotkeyHint')} />
      <div className="sc-list">
        {SHORTCUT_ACTIONS.map((action) => {
          const entry = keybinds[action];
          const listening = capturing === action;
          const fallback = defaultKeybinds.find((e) => e.action === action)?.chord ?? '';
          let cap = chordLabel(fallback);
          let capClass = 'sc-key';
          if (listening) [cap, capClass] = [t('settings.scPress'), 'sc-key listening'];
          else if (entry === '') [cap, capClass] = [t('settings.keyUnbound'), 'sc-key unbound'];
          else if (entry !== undefined) [cap, capClass] = [chordLabel(entry), 'sc-key custom'];
          return (
            <div className="sc-row set-row" key={action} data-action={action}>
              <span className="set-label">{labelOf(action, t)}</span>
              <span className="set-control">
                <kbd className={capClass}>{cap}</kbd>
                {!listening && ALT_SHORTCUTS[action] && (
                  <kbd className="sc-key alt" title={t('settings.scAlt')}>
                    {ALT_SHORTCUTS[action]}
                  </kbd>
                )}
                <button
                  type="button"
                  className="btn sc-change"
                  onClick={() => useCapture.setState({ action: listening ? null : action })}
                >
                  {t(listening ? 'common.cancel' : 'settings.scChange')}
                </button>
                {entry !== undefined && !listening && (
                  <button
                    type="button"
                    className="btn sc-reset"
                    onClick={() => {
                      const next = { ...keybinds };
                      delete next[action];
                      update({ keybinds: next });
                    }}
                  >
                    {t('settings.scReset')}
                  </button>
                )}
              </span>
            </div>
          );
        })}
      </div>
      <Heading text={t('settings.scFixed')} />
      {FIXED_SHORTCUTS.map(([keys, label]) => (
        <Row key={label} label={t(label)}>
          <kbd className="sc-key">{keys}</kbd>
        </Row>
      ))}
    </>
  );
}
