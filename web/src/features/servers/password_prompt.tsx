// Asks for the password of an SSH entry that has none stored, optionally
// saving it, then opens the tab. An unsaved quick-connect entry cannot save
// one: its id names no saved server, so the secret would never be used.

import { useEffect, useState } from 'react';
import { useTranslate } from '../../ui/use_translate';
import { backendApi } from '../../ipc/backend_api';
import { useStore } from '../../store/main_access';
import { useSurface } from '../../store/surfaces';
import { ModalBackdrop } from '../../ui/modal_backdrop';
import { displayName } from './server_tree';
import { asSeen } from '../../ui/shown_text';

export function PasswordPrompt() {
  useSurface('passwordPrompt');
  const t = useTranslate();
  const server = useStore((s) => s.passwordPrompt);
  const saved = useStore((s) => (server ? s.servers.some((x) => x.id === server.id) : false));
  const [password, setPassword] = useState('');
  const [save, setSave] = useState(false);
  useEffect(() => {
    setPassword('');
    setSave(false);
  }, [server]);
  if (!server) return null;
  const close = () => useStore.getState().closePasswordPrompt();
  const connect = async () => {
    if (!password) return;
    if (save && saved) await backendApi.setSecret(server.id, password).catch(() => {});
    useStore.getState().openSshTab(server, password);
    close();
  };
  return (
    <ModalBackdrop onClose={close}>
      <form
        className="confirm-card password-prompt"
        onSubmit={(e) => {
          e.preventDefault();
          void connect();
        }}
      >
        <div className="modal-head">
          <h3>{displayName(server)}</h3>
        </div>
        <div className="password-target">{`${String(server.user ?? '')}@${asSeen(server.host)}:${typeof server.port === 'number' ? server.port : 22}`}</div>
        <label className="field">
          <span>{t('server.password')}</span>
          <input type="password" autoFocus value={password} onChange={(e) => setPassword(e.target.value)} />
        </label>
        {saved && (
          <label className="check">
            <input type="checkbox" checked={save} onChange={(e) => setSave(e.target.checked)} />
            {t('password.save')}
          </label>
        )}
        <div className="confirm-actions">
          <button type="button" className="btn" onClick={close}>
            {t('common.cancel')}
          </button>
          <button type="submit" className="btn primary" disabled={!password}>
            {t('sidebar.connect')}
          </button>
        </div>
      </form>
    </ModalBackdrop>
  );
}
