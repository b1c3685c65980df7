// Saved snippets run from the keyboard or one click: the bar above the
// terminals (one button per snippet the active pane is offered) and the
// picker, a small search box in the palette's look.

import './palette.css';
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import type { Snippet } from '../../api/records';
import { translate } from '../../i18n/translate';
import { createStore } from '../../store/create_store';
import { useStore } from '../../store/main_access';
import { ModalBackdrop } from '../../ui/modal_backdrop';
import { askChoice } from '../../ui/question_cards';
import { registerKeyAction } from '../keys/actions';
import { bindingLabel, defaultChordLabel } from '../keys/chords';
import { activePaneSnippets, runSnippetInPane, snippetsForPane, isPlainTab } from '../snippets/snippet_run';
import { findPane } from '../tabs/layout';
import { focusActiveTerminal } from './focus_terminal';
import { indexEntries, searchEntries, type FindEntry } from './ranking';

export const useSnippetPicker = createStore<{ open: boolean }>({ open: false });

const NO_SESSION_MS = 3000;
const KIND_CLASS: Record<string, string> = {
  agent: 'qb-agent',
  codex: 'qb-codex',
  gemini: 'qb-gemini',
  opencode: 'qb-opencode',
};
const KIND_PREFIX: Record<string, string> = {
  agent: 'Claude · ',
  codex: 'Codex · ',
  gemini: 'Gemini · ',
  opencode: 'OpenCode · ',
};

const text = (v: unknown) => (typeof v === 'string' ? v : '');
const t = (key: string) => translate(useStore.getState().locale, key);
const kindOf = (s: Snippet) => text(s.kind);
export const snippetGlyph = (s: Snippet) => (kindOf(s) && kindOf(s) !== 'term' ? '✦' : '❯');
export const snippetLabel = (s: Snippet) => s.name || text(s.body).slice(0, 24);

/** The label of the key that runs the snippet at this place of the pane's list ("" for none). */
export function snippetKeyLabel(keybinds: Record<string, string> | undefined, index: number): string {
  if (index >= 9) return '';
  const action = `runSnippet${index + 1}`;
  return bindingLabel(keybinds, action, defaultChordLabel(action));
}

export function snippetTooltip(
  s: Snippet,
  index: number,
  keybinds: Record<string, string> | undefined,
): string {
  const keyLabel = snippetKeyLabel(keybinds, index);
  const hint = keyLabel ? `${keyLabel} · ${t('quickBar.shiftEdit')}` : t('quickBar.shiftEdit');
  return `${KIND_PREFIX[kindOf(s)] ?? ''}${text(s.body)}\n\n${hint}`;
}

/** Runs a snippet in the pane active now; a pane without a session says so. */
async function runInActivePane(snippet: Snippet, edit: boolean): Promise<void> {
  const { pane } = activePaneSnippets();
  const ran = pane ? await runSnippetInPane(pane, snippet, { edit }) : false;
  if (!ran) useStore.getState().showToast(t('snippet.noSession'), NO_SESSION_MS, 'warn');
  // The editor was opened from the picker or the bar, which are gone or
  // were never meant to type: sent or cancelled, the keyboard is the pane's.
  if (edit) focusActiveTerminal();
}

async function hideBar(): Promise<void> {
  const s = useStore.getState();
  const how = text(s.settings?.quickBarDismiss);
  if (how === 'always') return s.updateSettings({ showQuickBar: false });
  if (how === 'session') return s.hideQuickBarForNow();
  const choice = await askChoice(t('quickBar.askTitle'), [
    { label: t('common.cancel') },
    { label: t('quickBar.askOnce') },
    { label: t('quickBar.askAlways'), primary: true },
  ]);
  if (choice === 1) {
    s.hideQuickBarForNow();
    s.updateSettings({ quickBarDismiss: 'session' });
  } else if (choice === 2) {
    s.updateSettings({ showQuickBar: false, quickBarDismiss: 'always' });
  }
}

/** The active pane's offered snippets, recomputed only when what decides them changes. */
function useOfferedSnippets(): Snippet[] {
  const snippets = useStore((s) => s.snippets);
  const coordOn = useStore((s) => s.settings?.coordEnabled === true);
  const key = useStore((s) => {
    const tab = s.tabs.find((x) => x.id === s.activeTabId);
    const pane = tab ? findPane(tab.layout, tab.activePaneId) : undefined;
    if (!pane) return '';
    return JSON.stringify([
      tab?.id,
      pane.id,
      pane.kind,
      pane.serverId,
      pane.cwd || pane.launchCwd,
      pane.status,
      isPlainTab(s.tabs, tab),
    ]);
  });
  return useMemo(() => {
    if (!key) return [];
    const s = useStore.getState();
    const tab = s.tabs.find((x) => x.id === s.activeTabId);
    const pane = tab ? findPane(tab.layout, tab.activePaneId) : undefined;
    return snippetsForPane(snippets, pane, coordOn, isPlainTab(s.tabs, tab));
  }, [key, snippets, coordOn]);
}

export function SnippetBar() {
  const shown = useStore((s) => s.settings?.showQuickBar !== false && !s.quickBarHidden);
  const keybinds = useStore((s) => s.settings?.keybinds as Record<string, string> | undefined);
  useStore((s) => s.locale);
  const list = useOfferedSnippets();
  if (!shown || list.length === 0) return null;
  return (
    <div className="quick-bar">
      {list.map((snippet, i) => (
        <button
          key={snippet.id}
          type="button"
          className={`qb-btn${KIND_CLASS[kindOf(snippet)] ? ` ${KIND_CLASS[kindOf(snippet)]}` : ''}`}
          title={snippetTooltip(snippet, i, keybinds)}
          onClick={(e) => void runInActivePane(snippet, e.shiftKey)}
        >
          <span className="qb-glyph">{snippetGlyph(snippet)}</span>
          {snippetLabel(snippet)}
        </button>
      ))}
      <button type="button" className="qb-hide" title={t('quickBar.hide')} onClick={() => void hideBar()}>
        ×
      </button>
    </div>
  );
}

export function SnippetPicker() {
  const keybinds = useStore((s) => s.settings?.keybinds as Record<string, string> | undefined);
  useStore((s) => s.locale);
  // The list is taken once: it does not follow the panes while the picker is open.
  const [list] = useState(() => activePaneSnippets().list);
  const [query, setQuery] = useState('');
  const [selected, setSelected] = useState(0);
  const field = useRef<HTMLInputElement>(null);
  const box = useRef<HTMLDivElement>(null);
  const indexed = useMemo(
    () =>
      indexEntries(
        list.map<FindEntry>((s, i) => ({
          kind: 'snippet',
          id: String(i),
          label: snippetLabel(s),
          hint: text(s.body),
          data: i,
        })),
      ),
    [list],
  );
  const rows = useMemo(() => {
    const q = query.trim();
    if (!q) return list.map((_, i) => i);
    return searchEntries(indexed, q, { perKind: 50 }).map((h) => h.entry.data as number);
  }, [query, indexed, list]);

  useEffect(() => field.current?.focus(), []);
  useEffect(() => setSelected(0), [query]);
  useLayoutEffect(() => {
    box.current
      ?.querySelector<HTMLElement>(`[data-row="${selected}"]`)
      ?.scrollIntoView?.({ block: 'nearest' });
  }, [selected]);

  const close = () => useSnippetPicker.setState({ open: false });
  const dismiss = () => {
    close();
    focusActiveTerminal();
  };
  const run = (index: number | undefined, edit: boolean) => {
    if (index === undefined) return;
    close();
    // The snippet runs in the active pane, which takes the keyboard back;
    // an edit first keeps it for the editor.
    if (!edit) focusActiveTerminal();
    setTimeout(() => void runInActivePane(list[index], edit), 0);
  };
  const onKeyDown = (e: React.KeyboardEvent<HTMLInputElement>) => {
    if (e.nativeEvent.isComposing || e.keyCode === 229) return;
    if (e.key === 'ArrowDown') {
      e.preventDefault();
      setSelected((i) => Math.min(i + 1, Math.max(rows.length - 1, 0)));
    } else if (e.key === 'ArrowUp') {
      e.preventDefault();
      setSelected((i) => Math.max(i - 1, 0));
    } else if (e.key === 'Enter') {
      e.preventDefault();
      run(rows[selected], e.shiftKey);
    }
  };

  return (
    <ModalBackdrop className="palette-backdrop" onClose={dismiss}>
      <div className="palette snippet-picker">
        <div className="palette-prompt">
          <span className="sigil">❯</span>
          <input
            ref={field}
            className="palette-input"
            value={query}
            placeholder={t('snippet.pickerPh')}
            spellCheck={false}
            autoComplete="off"
            onChange={(e) => setQuery(e.target.value)}
            onKeyDown={onKeyDown}
          />
        </div>
        <div className="palette-list" ref={box}>
          {list.length === 0 && <div className="palette-empty">{t('snippet.pickerEmpty')}</div>}
          {list.length > 0 && rows.length === 0 && (
            <div className="palette-empty">{t('palette.noMatch')}</div>
          )}
          {rows.map((index, i) => {
            const s = list[index];
            const keyLabel = snippetKeyLabel(keybinds, index);
            return (
              <button
                key={s.id}
                type="button"
                data-row={i}
                className={`palette-item${i === selected ? ' active' : ''}`}
                onMouseMove={() => i !== selected && setSelected(i)}
                onClick={(e) => run(index, e.shiftKey)}
              >
                <span className="palette-kind palette-kind-glyph">{snippetGlyph(s)}</span>
                <span className="palette-label">{snippetLabel(s)}</span>
                <span className="palette-hint">{text(s.body).split('\n')[0]}</span>
                {keyLabel && <span className="snippet-picker-key">{keyLabel}</span>}
              </button>
            );
          })}
        </div>
        <div className="snippet-picker-foot">{t('snippet.pickerFoot')}</div>
      </div>
    </ModalBackdrop>
  );
}

/** Mounts the picker while it is open and claims its key action. */
export function SnippetPickerHost() {
  const open = useSnippetPicker((s) => s.open);
  useEffect(() => registerKeyAction('snippetPicker', () => useSnippetPicker.setState({ open: true })), []);
  return open ? <SnippetPicker /> : null;
}
