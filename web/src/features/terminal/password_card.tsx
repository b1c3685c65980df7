import { useState } from 'react';
import { useTranslate } from '../../ui/use_translate';
import type { AuthPrompt, TerminalSession } from './terminal_session';
import { asSeen } from '../../ui/shown_text';
import { useFocusReturn } from '../../ui/focus_return';

/** Asks for an SSH password in the pane; a jump host's password is always kept in the keychain. */
export function PasswordCard({ session, prompt }: { session: TerminalSession; prompt: AuthPrompt }) {
  const t = useTranslate();
  const [secret, setSecret] = useState('');
  useFocusReturn(true);
  const [save, setSave] = useState(false);
  const { server } = prompt;
  const submit = () => {
    if (secret) void session.submitPassword(secret, save);
  };
  const cancel = () => session.ui.setState({ auth: null });
  return (
    <div className="term-card-backdrop" onMouseDown={(e) => e.stopPropagation()}>
      <div className="term-card" role="dialog" aria-modal="true">
        <b>{t(prompt.retry ? 'term.authRetry' : 'term.authRequired')}</b>
        <div className="term-card-target">
          {`${String(server.user ?? '')}@${asSeen(server.host)}:${String(server.port ?? 22)}`}
          {prompt.jump && <span className="tag">{t('term.jumpHost')}</span>}
        </div>
        <input
          type="password"
          autoFocus
          className="confirm-input"
          aria-label={t('term.password')}
          placeholder={t('term.password')}
          value={secret}
          onChange={(e) => setSecret(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') submit();
            else if (e.key === 'Escape') cancel();
          }}
        />
        {prompt.jump ? (
          <div className="term-card-note">{t('term.jumpSaved')}</div>
        ) : (
          <label className="term-card-check">
            <input type="checkbox" checked={save} onChange={(e) => setSave(e.target.checked)} />
            {t('term.savePassword')}
          </label>
        )}
        <div className="confirm-actions">
          <button type="button" className="btn" onClick={cancel}>
            {t('common.cancel')}
          </button>
          <button type="button" className="btn primary" disabled={!secret} onClick={submit}>
            {t('term.connect')}
          </button>
        </div>
      </div>
    </div>
  );
}
