import { useEffect, useRef, useState } from 'react';
import { translate } from '../../i18n/translate';
import { useTranslate } from '../../ui/use_translate';
import { useStore } from '../../store/main_access';
import { ModalBackdrop } from '../../ui/modal_backdrop';

/** Text made ready for a snippet: blanks at line ends gone, trimmed. */
export const snippetText = (text: string) => text.replace(/[ \t]+$/gm, '').trim();

/** The preset name: the first non-blank line, white space collapsed, cut to 20 characters. */
export function snippetName(text: string): string {
  const line = (text.split('\n').find((l) => l.trim()) ?? '').trim().replace(/\s+/g, ' ');
  return [...line].length > 20 ? `${[...line].slice(0, 20).join('')}…` : line;
}

/** Saves text of the pane as a snippet after the user checked its name and kind. */
export function SnippetCard(props: { text: string; agentLive: boolean; close: () => void }) {
  const t = useTranslate();
  const preset = snippetName(props.text);
  const [name, setName] = useState(preset);
  const [body, setBody] = useState(props.text);
  const [agent, setAgent] = useState(props.agentLive);
  const [runNow, setRunNow] = useState(false);
  const nameField = useRef<HTMLInputElement>(null);
  const bodyField = useRef<HTMLTextAreaElement>(null);
  useEffect(() => {
    nameField.current?.focus();
    nameField.current?.select();
  }, []);

  /** The snippet as the dialog shows it now. */
  const fields = () => ({
    id: '',
    name: name.trim() || preset,
    body,
    sendEnter: agent ? true : runNow,
    ...(agent ? { kind: 'agent' } : {}),
  });

  const save = () => {
    if (!body.trim()) {
      bodyField.current?.focus();
      return;
    }
    const s = useStore.getState();
    const snippet = fields();
    // A failed save shows the backend's text itself; only a stored snippet is announced.
    void s.saveSnippets([...s.snippets, snippet]).then((answer) => {
      if (answer.saved)
        s.showToast(translate(s.locale, 'snippet.saved', { name: snippet.name }), 5000, 'success');
    });
    props.close();
  };

  return (
    <ModalBackdrop onClose={props.close}>
      <div
        className="confirm-card prompt-wide snippet-card"
        role="dialog"
        aria-modal="true"
        onKeyDown={(e) => {
          if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
            e.preventDefault();
            save();
          } else if (e.key === 'Escape') {
            e.preventDefault();
            props.close();
          }
        }}
      >
        <b>{t('snippet.saveTitle')}</b>
        <div className="prompt-hint">{t('snippet.saveHint')}</div>
        <label>
          {t('snippet.name')}
          <input
            ref={nameField}
            className="confirm-input"
            value={name}
            onChange={(e) => setName(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter' && !e.nativeEvent.isComposing) save();
            }}
          />
        </label>
        <label>
          {t('snippet.text')}
          <textarea
            ref={bodyField}
            className="confirm-input prompt-text"
            value={body}
            onChange={(e) => setBody(e.target.value)}
          />
        </label>
        <div className="snippet-kind">
          <label>
            <input type="radio" checked={!agent} onChange={() => setAgent(false)} />{' '}
            {t('snippet.kindTerminal')}
          </label>
          <label>
            <input type="radio" checked={agent} onChange={() => setAgent(true)} /> {t('snippet.kindAgent')}
          </label>
        </div>
        {!agent && (
          <label className="term-card-check">
            <input type="checkbox" checked={runNow} onChange={(e) => setRunNow(e.target.checked)} />{' '}
            {t('snippet.runAtOnce')}
          </label>
        )}
        <div className="confirm-actions">
          <button
            type="button"
            className="btn"
            onClick={() => {
              props.close();
              useStore.setState({ settingsSnippetAdd: fields() });
              useStore.getState().toggleSettings(true, 'snippets');
            }}
          >
            {t('snippet.moreOptions')}
          </button>
          <button type="button" className="btn" onClick={props.close}>
            {t('common.cancel')}
          </button>
          <button type="button" className="btn primary" onClick={save}>
            {t('common.save')}
          </button>
        </div>
      </div>
    </ModalBackdrop>
  );
}
