// The setup card: what a server (or this PC) has of the agent programs and
// helpers, with the installs it offers. Not modal: it sits in a corner of
// the main window until closed.

import './setup.css';
import { useEffect, useState } from 'react';
import { useTranslate } from '../../ui/use_translate';
import { useStore } from '../../store/main_access';
import type { SetupCheck, SetupItem } from './setup_check';
import {
  BridgeUploadError,
  closeSetupCard,
  installSetupItems,
  showSetupCheck,
  useSetupCard,
} from './setup_flow';
import { installAllIds, installPreview } from './setup_install';
import { installForTabUser, TAB_USER_POLL_MS, tabUserOn, type TabUser } from './setup_tab_user';
import { asSeen } from '../../ui/shown_text';
import { useFocusReturn } from '../../ui/focus_return';

function mark(item: SetupItem): string {
  if (item.state === 'ok') return '✓';
  if (item.level === 'need') return '✕';
  return item.level === 'recommend' ? '!' : '–';
}

export function SetupCard() {
  const t = useTranslate();
  const queue = useSetupCard((s) => s.queue);
  const busy = useSetupCard((s) => s.busy);
  const error = useSetupCard((s) => s.error);
  const [asking, setAsking] = useState<string[] | null>(null);
  const [installing, setInstalling] = useState(false);
  const [note, setNote] = useState<{ text: string; warn: boolean } | null>(null);
  const entry: SetupCheck | undefined = queue[0];
  const tabUser = useTabUser(entry);
  const [askingTabUser, setAskingTabUser] = useState(false);
  useFocusReturn(!!entry || busy !== null || error !== null);
  if (!entry && busy === null && error === null) return null;
  const name = entry ? entry.name || t('setup.thisPc') : '';
  const disabled = busy !== null || installing;

  const stateText = (item: SetupItem) => {
    if (item.state === 'ok') return item.version ?? t('setup.installed');
    if (item.state === 'outdated') return t('setup.older', { v: item.version ?? '' });
    if (item.id === 'claudeLogin') return t('setup.notSignedIn');
    return t('setup.missing');
  };

  const recheck = () => {
    if (!entry) return;
    setNote(null);
    const server = useStore.getState().servers.find((s) => s.id === entry.serverId) ?? null;
    void showSetupCheck(entry.serverId === null ? null : server);
  };

  const confirm = async (ids: string[]) => {
    if (!entry) return;
    setAsking(null);
    setInstalling(true);
    const typed = installPreview(entry, ids).typed !== '';
    try {
      await installSetupItems(entry, ids, t('setup.tabTitle', { name }));
      setNote({ text: t(typed ? 'setup.sent' : 'setup.uploaded'), warn: false });
    } catch (err) {
      if (err instanceof BridgeUploadError)
        setNote({ text: t('setup.uploadFailed', { why: err.message }), warn: true });
      else setNote({ text: typeof err === 'string' ? err : String(err), warn: true });
    } finally {
      setInstalling(false);
    }
  };

  const typeForTabUser = async (target: TabUser) => {
    setAskingTabUser(false);
    setInstalling(true);
    try {
      const typed = await installForTabUser(target.paneId);
      setNote(
        typed
          ? { text: t('setup.tabUserSent', { user: target.user }), warn: false }
          : { text: t('setup.tabUserBusy'), warn: true },
      );
    } catch (err) {
      setNote({ text: typeof err === 'string' ? err : String(err), warn: true });
    } finally {
      setInstalling(false);
    }
  };

  const preview = entry && asking ? installPreview(entry, asking) : null;
  const all = entry ? installAllIds(entry) : [];
  return (
    <div
      className="setup-card"
      role="dialog"
      aria-label={entry ? t('setup.title', { name: asSeen(name) }) : t('setup.checking')}
    >
      <div className="modal-head">
        <h3>{entry ? t('setup.title', { name: asSeen(name) }) : t('setup.checking')}</h3>
        <button
          type="button"
          className="icon-btn"
          title={t('common.cancel')}
          onClick={() => (entry ? closeSetupCard(entry.serverId) : useSetupCard.setState({ error: null }))}
        >
          ×
        </button>
      </div>
      {!entry && busy !== null && <div className="setup-note">{t('setup.checking')}</div>}
      {error !== null && <div className="setup-note warn">{t('setup.failed', { why: error })}</div>}
      {entry && tabUser && (
        <div className="setup-tab-user">
          <div className="setup-note">{t('setup.tabUser', { user: tabUser.user, login: entry.user })}</div>
          {askingTabUser ? (
            <div className="setup-ask">
              <div className="setup-ask-title">{t('setup.askTabUser', { user: tabUser.user })}</div>
              <div className="setup-actions">
                <button type="button" className="btn" onClick={() => setAskingTabUser(false)}>
                  {t('common.cancel')}
                </button>
                <button type="button" className="btn primary" onClick={() => void typeForTabUser(tabUser)}>
                  {t('setup.doType')}
                </button>
              </div>
            </div>
          ) : (
            <button
              type="button"
              className="btn"
              disabled={installing || tabUser.busy}
              title={tabUser.busy ? t('setup.tabUserBusy') : undefined}
              onClick={() => setAskingTabUser(true)}
            >
              {t('setup.tabUserInstall')}
            </button>
          )}
          {tabUser.busy && <div className="setup-sub">{t('setup.tabUserBusy')}</div>}
        </div>
      )}
      {entry && (
        <ul className="setup-items">
          {entry.items
            .filter((i) => i.state !== 'na')
            .map((item) => (
              <li key={item.id} className={`setup-item ${item.state}`} data-item={item.id}>
                <span className="setup-mark">{mark(item)}</span>
                <span className="setup-name">{t(`setup.item.${item.id}`)}</span>
                {item.level !== 'need' && (
                  <span className="setup-level">{t(`setup.level.${item.level}`)}</span>
                )}
                <span className="setup-state">{stateText(item)}</span>
                {item.state !== 'ok' && (item.fix === 'type' || item.fix === 'upload') && (
                  <button
                    type="button"
                    className="btn"
                    disabled={disabled}
                    onClick={() => setAsking([item.id])}
                  >
                    {t(item.state === 'outdated' ? 'setup.update' : 'setup.install')}
                  </button>
                )}
                {item.state !== 'ok' && item.fix === 'manual' && (
                  <div className="setup-sub">{t('setup.loginHow')}</div>
                )}
                {item.state !== 'ok' && item.note && (
                  <div className="setup-sub">{t(`setup.note.${item.note}`)}</div>
                )}
              </li>
            ))}
        </ul>
      )}
      {preview && asking && (
        <div className="setup-ask">
          <div className="setup-ask-title">
            {t(preview.typed ? 'setup.askTyped' : 'setup.askUpload', { name: asSeen(name) })}
          </div>
          {preview.upload && <div className="setup-sub">{t('setup.uploadNote')}</div>}
          {preview.typed && <pre className="setup-commands">{preview.typed}</pre>}
          <div className="setup-actions">
            <button type="button" className="btn" onClick={() => setAsking(null)}>
              {t('common.cancel')}
            </button>
            <button type="button" className="btn primary" onClick={() => void confirm(asking)}>
              {t(preview.typed ? 'setup.doType' : 'setup.doUpload')}
            </button>
          </div>
        </div>
      )}
      {note && <div className={`setup-note${note.warn ? ' warn' : ''}`}>{note.text}</div>}
      {entry && !asking && (
        <div className="setup-actions">
          {queue.length > 1 && <span className="setup-more">{t('setup.more', { n: queue.length - 1 })}</span>}
          <button type="button" className="btn" disabled={disabled} onClick={recheck}>
            {busy !== null ? t('setup.checking') : t('setup.recheck')}
          </button>
          {all.length > 0 && (
            <button type="button" className="btn primary" disabled={disabled} onClick={() => setAsking(all)}>
              {t('setup.installAll', { n: all.length })}
            </button>
          )}
        </div>
      )}
    </div>
  );
}

/** The other-user tab of the entry's server, looked for at once and every two seconds. */
function useTabUser(entry: SetupCheck | undefined): TabUser | null {
  const [found, setFound] = useState<TabUser | null>(null);
  useEffect(() => {
    if (!entry || entry.serverId === null) {
      setFound(null);
      return;
    }
    const look = () =>
      setFound((was) => {
        const now = tabUserOn(entry);
        const same =
          was && now && was.paneId === now.paneId && was.user === now.user && was.busy === now.busy;
        return same ? was : now;
      });
    look();
    const timer = setInterval(look, TAB_USER_POLL_MS);
    return () => clearInterval(timer);
  }, [entry]);
  return found;
}
