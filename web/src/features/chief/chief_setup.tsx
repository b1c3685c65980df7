// The dialog that switches the chief on or moves it: where it runs (this PC
// or a saved SSH server, in tmux or not) and whether it asks before acting.

import { useEffect, useState } from 'react';
import { useTranslate } from '../../ui/use_translate';
import { errorText } from '../../ipc/bridge';
import { useStore } from '../../store/main_access';
import { ModalBackdrop } from '../../ui/modal_backdrop';
import { restartChief, saveChiefConfig } from './chief_logic';
import { serverLabel, setupChoices, type SetupChoices } from './chief_model';
import { chiefStore } from './chief_store';

function SetupDialog() {
  const t = useTranslate();
  const config = chiefStore((s) => s.config);
  const servers = useStore((s) => s.servers);
  const coordOn = useStore((s) => s.settings?.coordEnabled === true);
  const ssh = servers.filter((s) => s.kind === 'ssh');
  const on = config?.on === true;
  const [choice, setChoice] = useState<SetupChoices>(() => setupChoices(config, servers));
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const close = () => chiefStore.setState({ setupOpen: false });
  const set = (patch: Partial<SetupChoices>) => setChoice((c) => ({ ...c, ...patch }));
  const noServer = choice.place === 'server' && !choice.serverId;

  const start = async () => {
    setBusy(true);
    setError('');
    let err: string | null;
    try {
      await saveChiefConfig({
        on: true,
        place: choice.place,
        serverId: choice.place === 'server' ? (choice.serverId ?? '') : '',
        tmux: choice.tmux,
        trust: choice.trust,
      });
      err = await restartChief();
    } catch (e) {
      // The configuration could not be written: nothing was started.
      err = errorText(e);
    }
    setBusy(false);
    if (err) {
      setError(err);
      return;
    }
    chiefStore.setState({ boardOpen: true, hidden: false, setupOpen: false });
  };

  return (
    <ModalBackdrop onClose={close}>
      <div className="confirm-card prompt-wide chief-setup" role="dialog" aria-modal="true">
        <div className="modal-head">
          <b>{t(on ? 'chief.setupTitleMove' : 'chief.setupTitle')}</b>
          <button type="button" className="btn icon" title={t('common.close')} onClick={close}>
            ✕
          </button>
        </div>
        <p className="prompt-hint chief-setup-sub">{t('chief.setupSub')}</p>
        <div className="chief-places">
          <button
            type="button"
            className={`chief-place-btn${choice.place === 'local' ? ' on' : ''}`}
            data-place="local"
            onClick={() => set({ place: 'local' })}
          >
            <strong>{t('chief.placeLocalTitle')}</strong>
            {ssh.length === 0 && <span className="chief-rec">{t('chief.recommended')}</span>}
            <span className="good">{t('chief.placeLocalGood')}</span>
            <span className="bad">{t('chief.placeLocalBad')}</span>
          </button>
          <button
            type="button"
            className={`chief-place-btn${choice.place === 'server' ? ' on' : ''}`}
            data-place="server"
            disabled={ssh.length === 0}
            onClick={() => set({ place: 'server' })}
          >
            <strong>{t('chief.placeServerTitle')}</strong>
            {ssh.length > 0 && <span className="chief-rec">{t('chief.recommended')}</span>}
            <span className="good">{t('chief.placeServerGood')}</span>
            <span className="bad">{t(ssh.length ? 'chief.placeServerBad' : 'chief.placeServerNone')}</span>
          </button>
        </div>
        {choice.place === 'server' && ssh.length > 0 && (
          <div className="chief-server-pick">
            <label>
              {t('chief.pickServer')}{' '}
              <select value={choice.serverId ?? ''} onChange={(e) => set({ serverId: e.target.value })}>
                {ssh.map((s) => (
                  <option key={s.id} value={s.id}>
                    {serverLabel(s)}
                  </option>
                ))}
              </select>
            </label>
            <label>
              <input
                type="checkbox"
                checked={choice.tmux}
                onChange={(e) => set({ tmux: e.target.checked })}
              />{' '}
              {t('chief.useTmux')}
            </label>
            <p className="chief-note">{t('chief.serverNeeds')}</p>
          </div>
        )}
        <label className="chief-trust">
          <input type="checkbox" checked={choice.trust} onChange={(e) => set({ trust: e.target.checked })} />{' '}
          {t('chief.trustSetup')}
          <span className="chief-note">{t('chief.trustSetupHint')}</span>
        </label>
        <ul className="chief-checks">
          <li className={coordOn ? 'done' : 'todo'}>
            {t(coordOn ? 'chief.checkCoordOn' : 'chief.checkCoordOff')}
          </li>
          <li>{t(choice.trust ? 'chief.checkTrust' : 'chief.checkApprove')}</li>
        </ul>
        {error && <div className="chief-error">{error}</div>}
        <div className="confirm-actions">
          <button type="button" className="btn" onClick={close}>
            {t('common.cancel')}
          </button>
          <button
            type="button"
            className="btn primary chief-setup-go"
            disabled={busy || noServer}
            onClick={() => void start()}
          >
            {t(on ? 'chief.setupMove' : 'chief.setupStart')}
          </button>
        </div>
      </div>
    </ModalBackdrop>
  );
}

/** The setup dialog while it is open; its choices are made afresh each time it opens. */
export function ChiefSetup() {
  const open = chiefStore((s) => s.setupOpen);
  const [round, setRound] = useState(0);
  useEffect(() => {
    if (open) setRound((r) => r + 1);
  }, [open]);
  return open ? <SetupDialog key={round} /> : null;
}
