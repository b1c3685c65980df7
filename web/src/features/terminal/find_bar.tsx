import { useEffect, useRef, useState } from 'react';
import { useTranslate } from '../../ui/use_translate';
import { BufferFind, type FindMove, type FindResult } from './buffer_find';
import type { TerminalSession } from './terminal_session';

/** Ctrl+F: incremental search in the pane's buffer. */
export function FindBar({ session }: { session: TerminalSession }) {
  const t = useTranslate();
  const { findQuery, findFocusNonce } = session.ui();
  const [query, setQuery] = useState(findQuery);
  const [caseSensitive, setCase] = useState(false);
  const [regex, setRegex] = useState(false);
  const [result, setResult] = useState<FindResult>(null);
  const input = useRef<HTMLInputElement>(null);
  const finder = useRef<BufferFind | null>(null);

  useEffect(() => {
    const f = new BufferFind(session.term, setResult);
    finder.current = f;
    return () => {
      f.dispose();
      finder.current = null;
    };
  }, [session]);

  useEffect(() => {
    setQuery(session.ui.getState().findQuery);
    input.current?.focus();
    input.current?.select();
  }, [session, findFocusNonce]);

  const find = (text: string, move: FindMove) => finder.current?.search(text, { caseSensitive, regex }, move);

  useEffect(() => {
    find(query, 'incremental');
    // The toggles search again with the same text.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [query, caseSensitive, regex, session]);

  const close = () => {
    finder.current?.clear();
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
            find(query, e.shiftKey ? 'previous' : 'next');
          } else if (e.key === 'Escape') {
            e.preventDefault();
            close();
          }
        }}
      />
      {query && result === 'slow' && <span className="term-find-slow">{t('term.findTooSlow')}</span>}
      {query && result && result !== 'slow' && (
        <span className="term-find-count">{`${result.i}/${result.n}`}</span>
      )}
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
        onClick={() => find(query, 'previous')}
      >
        ↑
      </button>
      <button
        type="button"
        className="btn small"
        title={t('term.findNext')}
        onClick={() => find(query, 'next')}
      >
        ↓
      </button>
      <button type="button" className="btn small" title={t('term.findClose')} onClick={close}>
        ×
      </button>
    </div>
  );
}
