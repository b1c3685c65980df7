import { useEffect, useRef, useState } from 'react';
import type { ISearchOptions } from '@xterm/addon-search';
import { useTranslate } from '../../ui/use_translate';
import type { TerminalSession } from './terminal_session';

const DECORATIONS: ISearchOptions['decorations'] = {
  matchBackground: 'rgba(224,175,104,0.30)',
  activeMatchBackground: 'rgba(224,175,104,0.75)',
  matchOverviewRuler: '#e0af68',
  activeMatchColorOverviewRuler: '#e0af68',
};

/** Ctrl+F: incremental search in the pane's buffer. */
export function FindBar({ session }: { session: TerminalSession }) {
  const t = useTranslate();
  const { findQuery, findFocusNonce } = session.ui();
  const [query, setQuery] = useState(findQuery);
  const [caseSensitive, setCase] = useState(false);
  const [regex, setRegex] = useState(false);
  const [result, setResult] = useState<{ i: number; n: number } | null>(null);
  const input = useRef<HTMLInputElement>(null);
  const searchedWith = useRef('');

  useEffect(() => {
    const sub = session.search.onDidChangeResults((r) =>
      setResult({ i: r.resultIndex + 1, n: r.resultCount }),
    );
    return () => sub.dispose();
  }, [session]);

  useEffect(() => {
    setQuery(session.ui.getState().findQuery);
    input.current?.focus();
    input.current?.select();
  }, [session, findFocusNonce]);

  const options = (incremental: boolean): ISearchOptions => ({
    caseSensitive,
    regex,
    incremental,
    decorations: DECORATIONS,
  });
  const find = (text: string, backwards: boolean, incremental = false) => {
    if (!text) {
      session.search.clearDecorations();
      setResult(null);
      return;
    }
    // The add-on records a search's options before it compares them with the
    // last ones, so it never sees a toggle: forgetting the last search makes
    // it highlight and count again, from the current match.
    const optionsKey = `${caseSensitive} ${regex}`;
    if (searchedWith.current !== optionsKey) {
      if (searchedWith.current) session.search.clearDecorations();
      searchedWith.current = optionsKey;
    }
    try {
      if (backwards) session.search.findPrevious(text, options(false));
      else session.search.findNext(text, options(incremental));
    } catch {
      // An unfinished regular expression finds nothing yet.
    }
  };

  useEffect(() => {
    find(query, false, true);
    // The toggles search again with the same text.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [query, caseSensitive, regex]);

  const close = () => {
    session.search.clearDecorations();
    session.ui.setState({ findOpen: false, findQuery: '' });
    session.focus();
  };

  return (
    <div className="term-find" onMouseDown={(e) => e.stopPropagation()}>
      <input
        ref={input}
        className="term-find-input"
        placeholder={t('term.find')}
        value={query}
        onChange={(e) => setQuery(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            e.preventDefault();
            find(query, e.shiftKey);
          } else if (e.key === 'Escape') {
            e.preventDefault();
            close();
          }
        }}
      />
      {query && result && <span className="term-find-count">{`${result.i}/${result.n}`}</span>}
      <button
        type="button"
        className={`btn small${caseSensitive ? ' on' : ''}`}
        title={t('term.matchCase')}
        onClick={() => setCase(!caseSensitive)}
      >
        Aa
      </button>
      <button
        type="button"
        className={`btn small${regex ? ' on' : ''}`}
        title={t('term.regex')}
        onClick={() => setRegex(!regex)}
      >
        .*
      </button>
      <button
        type="button"
        className="btn small"
        title={t('term.findPrev')}
        onClick={() => find(query, true)}
      >
        ↑
      </button>
      <button
        type="button"
        className="btn small"
        title={t('term.findNext')}
        onClick={() => find(query, false)}
      >
        ↓
      </button>
      <button type="button" className="btn small" title={t('term.findClose')} onClick={close}>
        ×
      </button>
    </div>
  );
}
