// The main window's one-line launcher: every action by name with an empty
// field, a ranked search of tabs, commands, servers, snippets, past chats and
// settings with text, and a search through every pane's text after "?".

import './palette.css';
import { useCallback, useDeferredValue, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { messagesOf, translate, type MessageParams } from '../../i18n/translate';
import { useStore } from '../../store/main_access';
import { panesOf } from '../../store/tab_types';
import { ModalBackdrop } from '../../ui/modal_backdrop';
import { useRowWindow, WindowRows } from '../../ui/row_window';
import { paneLines } from '../agents/transcript';
import { openPaneSearch } from '../terminal/pane_registry';
import {
  assistantAsker,
  buildPaletteActions,
  keptWhileSame,
  paletteActionInputs,
  type PaletteAction,
} from './actions';
import {
  actionEntries,
  cachedConversations,
  conversationEntries,
  loadSettingSections,
  openFindEntry,
  refreshConversations,
  settingEntries,
  tabEntries,
  type SettingSections,
  type SourcedConversation,
} from './find_sources';
import { focusActiveTerminal } from './focus_terminal';
import { searchPanes, type PaneSearch } from './pane_search';
import {
  indexEntries,
  searchEntries,
  shouldOfferAsk,
  type FindEntry,
  type FindHit,
  type IndexedEntry,
} from './ranking';
import { takeTypeAhead } from './type_ahead';

const LIMITS = { command: 30, server: 10, tab: 10 } as const;
const KIND_MARK: Record<string, string> = {
  tab: '▭',
  server: '⇄',
  chat: '✉',
  snippet: '✂',
  setting: '⚙',
  command: '›',
};

type Mode = 'list' | 'search' | 'find';
export const modeOf = (query: string): Mode =>
  query.startsWith('?') ? 'find' : query.trim() ? 'search' : 'list';

/** A row of the list: what choosing it does, and how it is drawn. */
interface Row {
  key: string;
  head?: string;
  mark?: string;
  label: string;
  hint?: string;
  className?: string;
  choose: () => void;
}

/**
 * The whole action list, kept from one opening to the next while nothing it
 * reads changed: most openings find nothing changed.
 */
const buildOrReuse = (locale: string, t: (key: string, params?: MessageParams) => string) =>
  keptWhileSame('palette', [locale, messagesOf(locale), ...paletteActionInputs()], () =>
    buildPaletteActions(t),
  );

/**
 * The actions' search index, kept for as long as the list itself is kept:
 * over ten thousand projects it takes longer to build than a frame may, so
 * an opening over an unchanged list reuses it, and a fresh list is indexed
 * a slice at a time after its first frame is drawn (the page answering
 * keys in between), or whole at its first search.
 */
const actionIndexes = new WeakMap<readonly PaletteAction[], IndexedEntry[]>();
/** Entries indexed per slice: a few milliseconds' work. */
const INDEX_SLICE = 2_000;

/** Indexes up to `most` more actions of the list; answers whether the index is whole. */
function indexMore(actions: readonly PaletteAction[], most: number): boolean {
  let index = actionIndexes.get(actions);
  if (!index) {
    index = [];
    actionIndexes.set(actions, index);
  }
  const end = Math.min(actions.length, index.length + most);
  if (index.length < end)
    for (const entry of indexEntries(actionEntries(actions.slice(index.length, end)), index.length))
      index.push(entry);
  return index.length === actions.length;
}

function actionIndex(actions: readonly PaletteAction[]): IndexedEntry[] {
  indexMore(actions, actions.length);
  return actionIndexes.get(actions) ?? [];
}

/** Reads every input of the action list so that a change of any of them rebuilds it. */
function useActions(t: (key: string, params?: MessageParams) => string, locale: string): PaletteAction[] {
  const servers = useStore((s) => s.servers);
  const snippets = useStore((s) => s.snippets);
  const workspaces = useStore((s) => s.workspaces);
  const recipes = useStore((s) => s.recipes);
  const settings = useStore((s) => s.settings);
  const broadcast = useStore((s) => s.broadcast);
  const activeTabId = useStore((s) => s.activeTabId);
  const paneKey = useStore((s) => {
    const tab = s.tabs.find((x) => x.id === s.activeTabId);
    const pane = tab ? panesOf(tab.layout).find((p) => p.id === tab.activePaneId) : undefined;
    return `${s.tabs.map((x) => `${x.id}:${String(x.workspaceId ?? '')}`).join(',')}|${pane?.kind}|${pane?.serverId}`;
  });
  return useMemo(
    () => buildOrReuse(locale, t),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [t, servers, snippets, workspaces, recipes, settings, broadcast, activeTabId, paneKey],
  );
}

/** The tabs' fingerprint: ids and titles, and each pane's server and folder. */
function useTabEntries(): FindEntry[] {
  const fingerprint = useStore((s) =>
    JSON.stringify(
      s.tabs.map((tab) => [
        tab.id,
        tab.title,
        tab.activePaneId,
        panesOf(tab.layout).map((p) => [p.serverId, p.host, p.cwd, p.launchCwd]),
      ]),
    ),
  );
  const servers = useStore((s) => s.servers);
  // eslint-disable-next-line react-hooks/exhaustive-deps
  return useMemo(() => tabEntries(useStore.getState().tabs, servers), [fingerprint, servers]);
}

export default function CommandPalette() {
  const locale = useStore((s) => s.locale);
  const assistantOn = useStore((s) => s.settings?.assistantEnabled !== false);
  const t = useMemo(() => (key: string, params?: MessageParams) => translate(locale, key, params), [locale]);
  const [query, setQuery] = useState('');
  const [selected, setSelected] = useState(0);
  const [found, setFound] = useState<{ find: string; result: PaneSearch } | null>(null);
  // The pane search under way, and what it looks for: a newer query ends it.
  const [searching, setSearching] = useState<string | null>(null);
  const search = useRef<AbortController | null>(null);
  const [sections, setSections] = useState<SettingSections | null>(null);
  const [conversations, setConversations] = useState<SourcedConversation[]>(() => cachedConversations());
  const input = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const deferred = useDeferredValue(query);
  const mode = modeOf(query);
  const findText = query.slice(1).trim();

  const actions = useActions(t, locale);
  const tabs = useTabEntries();
  const indexed = {
    tabs: useMemo(() => indexEntries(tabs), [tabs]),
    chats: useMemo(() => indexEntries(conversationEntries(conversations)), [conversations]),
    settings: useMemo(() => (sections ? indexEntries(settingEntries(t, sections)) : []), [sections, t]),
  };

  useEffect(() => {
    let timer = setTimeout(function slice() {
      if (!indexMore(actions, INDEX_SLICE)) timer = setTimeout(slice, 0);
    }, 0);
    return () => clearTimeout(timer);
  }, [actions]);

  useEffect(() => {
    let live = true;
    void refreshConversations()
      .then((list) => live && setConversations(list))
      .catch(() => {});
    loadSettingSections()
      .then((data) => live && setSections(data))
      .catch(() => {});
    return () => {
      live = false;
    };
  }, []);

  // The field takes the focus in the next turn, with what was typed while the palette was coming.
  useEffect(() => {
    const timer = setTimeout(() => {
      const field = input.current;
      field?.focus();
      const typed = takeTypeAhead();
      if (!typed) return;
      // Into the field at once: a key that lands before the next render
      // then adds to the captured text instead of replacing it.
      if (field) field.value = typed;
      setQuery(typed);
    }, 0);
    return () => clearTimeout(timer);
  }, []);

  useEffect(() => {
    if (mode === 'find') useStore.getState().requestWarmAll();
  }, [mode]);

  const close = () => useStore.getState().togglePalette(false);
  /** Closing without choosing anything hands the keyboard back to the terminal. */
  const dismiss = () => {
    close();
    focusActiveTerminal();
  };

  const searchHits = (q: string): FindHit[] => {
    if (modeOf(q) !== 'search') return [];
    const entries = [...indexed.tabs, ...actionIndex(actions), ...indexed.chats, ...indexed.settings];
    return searchEntries(entries, q, { limits: LIMITS });
  };
  const hits: FindHit[] = useMemo(
    () => searchHits(deferred),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [deferred, indexed.tabs, actions, indexed.chats, indexed.settings],
  );

  const rowsOf = (hits: FindHit[]): Row[] => {
    const out: Row[] = [];
    if (mode === 'list') {
      let group = '';
      for (const a of actions) {
        out.push({
          key: a.id,
          head: a.group !== group ? a.group : undefined,
          label: a.label,
          hint: a.hint,
          choose: () => {
            close();
            a.run();
          },
        });
        group = a.group;
      }
    } else if (mode === 'search') {
      let kind = '';
      for (const h of hits) {
        const e = h.entry;
        out.push({
          key: e.id,
          head: e.kind !== kind ? t(`find.kind.${e.kind}`) : undefined,
          mark: KIND_MARK[e.kind],
          label: e.label,
          hint: e.hint,
          choose: () => {
            close();
            if (!openFindEntry(e)) useStore.getState().showToast(t('find.gone'), 3000, 'warn');
          },
        });
        kind = e.kind;
      }
      const q = query.trim();
      const ask = assistantAsker();
      if (ask && assistantOn && shouldOfferAsk(q, hits)) {
        out.push({
          key: 'ask',
          mark: '✦',
          label: t('find.ask', { q }),
          hint: t('find.askHint'),
          className: 'palette-ask',
          choose: () => {
            close();
            ask(q);
          },
        });
      }
    } else if (found && found.find === findText) {
      for (const [i, h] of found.result.hits.entries()) {
        out.push({
          key: `${h.paneId}:${i}`,
          label: h.line,
          hint: h.paneName,
          head: undefined,
          mark: h.tabName,
          className: 'find-hit',
          choose: () => {
            close();
            const s = useStore.getState();
            s.setActivePane(h.tabId, h.paneId);
            setTimeout(() => openPaneSearch(h.paneId, findText), 60);
          },
        });
      }
    }
    return out;
  };
  const rows: Row[] = useMemo(
    () => rowsOf(hits),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [mode, actions, hits, found, findText, query, assistantOn, t],
  );

  useEffect(() => setSelected(0), [query]);

  const keyOf = useCallback((i: number) => rows[i].key, [rows]);
  const drawn = useRowWindow({ count: rows.length, scroller: list, rowHeight: 30, keyOf });
  // The chosen row may be one not drawn yet: the list scrolls to it by its place.
  useLayoutEffect(() => {
    if (selected < rows.length) drawn.scrollToIndex(selected);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [selected]);

  const endSearch = () => {
    search.current?.abort();
    search.current = null;
    setSearching(null);
  };
  useEffect(() => {
    if (searching !== null && searching !== findText) endSearch();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [findText]);
  useEffect(() => () => search.current?.abort(), []);

  const runFind = () => {
    if (!findText) return;
    endSearch();
    const run = new AbortController();
    search.current = run;
    setSearching(findText);
    const find = findText;
    void searchPanes(useStore.getState().tabs, find, paneLines, run.signal).then((result) => {
      if (!result || run.signal.aborted) return;
      search.current = null;
      setSearching(null);
      setFound({ find, result });
      setSelected(0);
    });
  };

  const onKeyDown = (e: React.KeyboardEvent<HTMLInputElement>) => {
    if (e.nativeEvent.isComposing || e.keyCode === 229) return;
    switch (e.key) {
      case 'Escape':
        e.preventDefault();
        e.stopPropagation();
        dismiss();
        return;
      case 'ArrowDown':
        e.preventDefault();
        setSelected((i) => Math.min(i + 1, Math.max(rows.length - 1, 0)));
        return;
      case 'ArrowUp':
        e.preventDefault();
        setSelected((i) => Math.max(i - 1, 0));
        return;
      case 'Enter':
        e.preventDefault();
        if (mode === 'find' && !(found && found.find === findText)) {
          if (searching !== findText) runFind();
        }
        // The shown rows follow the query a render late on a busy machine;
        // Enter acts on what was typed, as typed ahead and pressed at once.
        else (deferred === query ? rows : rowsOf(searchHits(query)))[selected]?.choose();
        return;
    }
  };

  const status = (() => {
    if (mode === 'find') {
      if (searching === findText) return <div className="palette-empty">{t('find.searching')}</div>;
      if (!found || found.find !== findText)
        return <div className="palette-empty">{t(findText ? 'find.press' : 'find.type')}</div>;
      if (found.result.hits.length === 0) return <div className="palette-empty">{t('palette.noMatch')}</div>;
      const { looked, panes } = found.result;
      return (
        <div className="find-head">
          {t('find.found', { n: found.result.hits.length })}
          {looked < panes && <span className="find-partial"> · {t('find.partial', { looked, panes })}</span>}
        </div>
      );
    }
    return rows.length === 0 ? <div className="palette-empty">{t('palette.noMatch')}</div> : null;
  })();

  return (
    <ModalBackdrop className="palette-backdrop" onClose={dismiss}>
      <div className="palette" role="combobox" aria-expanded="true" aria-haspopup="listbox">
        <div className="palette-prompt">
          <span className="sigil">›</span>
          <input
            ref={input}
            className="palette-input"
            value={query}
            placeholder={t(mode === 'find' ? 'find.placeholder' : 'palette.placeholder')}
            spellCheck={false}
            autoComplete="off"
            onChange={(e) => setQuery(e.target.value)}
            onKeyDown={onKeyDown}
          />
        </div>
        <div className="palette-list" ref={list} role="listbox">
          {status}
          <WindowRows rows={drawn}>
            {(i, measure) => {
              const row = rows[i];
              return (
                <div key={row.key} {...measure} className="palette-row">
                  {row.head !== undefined && <div className="palette-head">{row.head}</div>}
                  <button
                    type="button"
                    data-row={i}
                    role="option"
                    aria-selected={i === selected}
                    className={`palette-item${row.className ? ` ${row.className}` : ''}${i === selected ? ' active' : ''}`}
                    onMouseMove={() => i !== selected && setSelected(i)}
                    onClick={row.choose}
                  >
                    {row.mark !== undefined &&
                      (row.className === 'find-hit' ? (
                        <span className="palette-group">{row.mark}</span>
                      ) : (
                        <span className="palette-kind">{row.mark}</span>
                      ))}
                    <span
                      className={row.className === 'find-hit' ? 'palette-label find-line' : 'palette-label'}
                    >
                      {row.label}
                    </span>
                    {row.hint && <span className="palette-hint">{row.hint}</span>}
                  </button>
                </div>
              );
            }}
          </WindowRows>
        </div>
      </div>
    </ModalBackdrop>
  );
}
