// The "Link another PC" dialog: on the PC where the lead runs it makes an
// invite code, on the other PC it reads a pasted code and joins. It is drawn
// from the peer store and acts through its actions; a new mode or code
// builds it afresh, so a code from a deep link replaces a half-filled form.

import './peers.css';
import { useEffect, useMemo, useRef, useState } from 'react';
import type { ConversationEntry, JoinPreview, PeerInvite } from '../../api/records';
import { backendApi } from '../../ipc/backend_api';
import { openDialog } from '../../ipc/shell_dialogs';
import { useStore } from '../../store/main_access';
import { copyText, readClipboardText } from '../../ui/clipboard';
import { ModalBackdrop } from '../../ui/modal_backdrop';
import { useTranslate } from '../../ui/use_translate';
import { showControls } from '../../ui/visible_controls';
import {
  folderKey,
  folderLabel,
  isPrivateAddress,
  leadCandidates,
  pickLead,
  recentFolders,
  timeLeft,
} from './peer_dialog_rules';
import { HELPER_AGENTS, storeAddress, storedAddress } from './peer_prefs';
import { DEFAULT_HELPER_DIR, helperFolder } from './peer_views_rules';
import {
  clearJoining,
  closePeerDialog,
  isInviteCode,
  joinLink,
  openPeerDialog,
  peerError,
  usePeerStore,
  type PeerDialog as DialogState,
} from './peer_store';
import { asSeen, useNameSeen } from '../../ui/shown_text';

export const PREVIEW_QUIET_MS = 350;
export const CLOSE_AFTER_JOIN_MS = 7_000;
const SHORT_CODE = 40;

type Translate = ReturnType<typeof useTranslate>;

/** Now, every second while `on`. */
function useNow(on: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!on) return;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [on]);
  return now;
}

function Steps({ labels, at }: { labels: string[]; at: number }) {
  return (
    <ol className="peer-steps">
      {labels.map((label, i) => (
        <li key={label} className={i + 1 < at ? 'done' : i + 1 === at ? 'now' : ''}>
          <span className="peer-step-n">{i + 1 < at ? '✓' : i + 1}</span> {label}
        </li>
      ))}
    </ol>
  );
}

function ModeCards({ t, mode }: { t: Translate; mode: DialogState['mode'] }) {
  const card = (m: DialogState['mode'], icon: string, title: string, sub: string) => (
    <button
      type="button"
      className={`peer-mode${mode === m ? ' on' : ''}`}
      data-peer-mode={m}
      aria-pressed={mode === m}
      onClick={() => openPeerDialog(m)}
    >
      <span className="peer-mode-icon">{icon}</span>
      <b>{asSeen(title)}</b>
      <span className="prompt-hint">{sub}</span>
    </button>
  );
  return (
    <div className="peer-modes">
      {card('invite', '↗', t('peer.chooseInvite'), t('peer.chooseInviteSub'))}
      {card('join', '↘', t('peer.chooseJoin'), t('peer.chooseJoinSub'))}
    </div>
  );
}

export function PeerDialog() {
  const dialog = usePeerStore((s) => s.dialog);
  if (!dialog) return null;
  return <DialogFrame key={`${dialog.mode}|${dialog.code ?? ''}`} dialog={dialog} />;
}

function DialogFrame({ dialog }: { dialog: DialogState }) {
  const t = useTranslate();
  return (
    <ModalBackdrop onClose={closePeerDialog}>
      <div className="confirm-card prompt-wide peer-dialog" data-peer-dialog={dialog.mode}>
        <div className="modal-head">
          <b>{t('peer.title')}</b>
          <button type="button" className="btn icon" title={t('common.close')} onClick={closePeerDialog}>
            ×
          </button>
        </div>
        {dialog.mode === 'invite' ? <InviteTab t={t} /> : <JoinTab t={t} code={dialog.code ?? ''} />}
      </div>
    </ModalBackdrop>
  );
}

function InviteTab({ t }: { t: Translate }) {
  const seenName = useNameSeen();
  const tabs = useStore((s) => s.tabs);
  const servers = useStore((s) => s.servers);
  const active = useStore((s) => {
    const tab = s.tabs.find((x) => x.id === s.activeTabId);
    return `${tab?.id ?? ''}/${tab?.activePaneId ?? ''}`;
  });
  const candidates = useMemo(() => leadCandidates(tabs, servers, t('peer.localLead')), [tabs, servers, t]);
  const [kept, setKept] = useState<string | null>(null);
  const [activeTabId, activePaneId] = active.split('/');
  const leadKey = pickLead(candidates, kept, { tabId: activeTabId, paneId: activePaneId });
  const lead = candidates.find((c) => c.key === leadKey) ?? null;
  const serverId = lead?.server?.id ?? '';
  const [typed, setTyped] = useState<Record<string, string>>({});
  const address = typed[serverId] ?? storedAddress(serverId);
  const [mouse, setMouse] = useState(true);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [invite, setInvite] = useState<{ answer: PeerInvite; madeAt: number } | null>(null);

  const create = async () => {
    if (!lead || busy) return;
    setBusy(true);
    setError('');
    const wanted = address.trim();
    try {
      const answer = await backendApi.peerInvite({
        ...(lead.server ? { serverId: lead.server.id } : {}),
        leadSid: lead.sessionId,
        ...(wanted ? { address: wanted } : {}),
        mouse,
      });
      storeAddress(serverId, wanted);
      setInvite({ answer, madeAt: Date.now() });
    } catch (err) {
      setError(peerError(err));
    } finally {
      setBusy(false);
    }
  };

  const linked = usePeerStore((s) =>
    invite ? s.peers.find((p) => p.linkId === invite.answer.linkId && p.status === 'online') : undefined,
  );
  const step = linked ? 3 : invite ? 2 : 1;
  return (
    <>
      {step === 1 && <ModeCards t={t} mode="invite" />}
      <Steps labels={[t('peer.stepSetup'), t('peer.stepSend'), t('peer.stepDone')]} at={step} />
      {linked ? (
        <div className="peer-linked">
          <div className="peer-big">✓</div>
          <div>{t('peer.inviteJoined', { name: seenName(linked.name) })}</div>
          <div className="confirm-actions">
            <button type="button" className="btn primary" autoFocus onClick={closePeerDialog}>
              {t('common.close')}
            </button>
          </div>
        </div>
      ) : invite ? (
        <CodeCard
          t={t}
          invite={invite.answer}
          madeAt={invite.madeAt}
          cancel={() => {
            void backendApi.peerCancelInvite(invite.answer.linkId).catch(() => {});
            setInvite(null);
          }}
          again={() => void create()}
        />
      ) : !lead ? (
        <div className="warn-line">⚠ {t('peer.needServer')}</div>
      ) : (
        <div className="peer-form">
          <div className="prompt-hint">{t('peer.inviteSub')}</div>
          <label>
            {t('peer.lead')}
            <select className="peer-lead" value={lead.key} onChange={(e) => setKept(e.target.value)}>
              {candidates.map((c) => (
                <option key={c.key} value={c.key}>
                  {c.label}
                </option>
              ))}
            </select>
          </label>
          {lead.server ? (
            <>
              <label>
                {t('peer.address')}
                <input
                  className="peer-address"
                  value={address}
                  placeholder={asSeen(lead.server.host)}
                  onChange={(e) => setTyped({ ...typed, [serverId]: e.target.value })}
                />
              </label>
              {isPrivateAddress(address.trim() || lead.server.host) ? (
                <div className="warn-line peer-private">
                  ⚠ {t('peer.privateHint', { host: address.trim() || asSeen(lead.server.host) })}
                </div>
              ) : (
                <div className="prompt-hint">{t('peer.addressHint')}</div>
              )}
            </>
          ) : (
            <div className="prompt-hint peer-lan-only">{t('peer.lanOnlyNote')}</div>
          )}
          <label>
            <input type="checkbox" checked={mouse} onChange={(e) => setMouse(e.target.checked)} />{' '}
            {t('peer.mouse')}
          </label>
          <div className="prompt-hint">{t('peer.mouseHint')}</div>
          {error && <div className="warn-line peer-error">⚠ {error}</div>}
          <div className="confirm-actions">
            <button
              type="button"
              className="btn primary peer-create"
              disabled={busy}
              onClick={() => void create()}
            >
              {busy ? t('peer.creating') : t('peer.create')}
            </button>
          </div>
        </div>
      )}
    </>
  );
}

function CodeCard(props: {
  t: Translate;
  invite: PeerInvite;
  madeAt: number;
  cancel: () => void;
  again: () => void;
}) {
  const { t, invite } = props;
  const now = useNow(true);
  const left = invite.expiresAt - now;
  const live = left > 0;
  const life = Math.max(invite.expiresAt - props.madeAt, 1);
  const share = Math.min(Math.max(left / life, 0), 1);
  const [full, setFull] = useState(false);
  const [copied, setCopied] = useState<'link' | 'code' | null>(null);
  const copy = (what: 'link' | 'code') => {
    void copyText(what === 'link' ? invite.link : invite.code);
    setCopied(what);
  };
  const short = invite.code.length > SHORT_CODE ? `${invite.code.slice(0, SHORT_CODE)}…` : invite.code;
  const label = (what: 'link' | 'code', key: string) => (copied === what ? `✓ ${t('peer.copied')}` : t(key));
  return (
    <div className={`peer-code-card${live ? '' : ' expired'}`}>
      <div className="prompt-hint">{t('peer.inviteSendHint')}</div>
      <div className="peer-code-head">
        <b>{t('peer.code')}</b> <span className="peer-chip">{t('peer.once')}</span>
        {live ? (
          <span className="peer-expiry">
            <span
              className={`peer-ring${share < 0.2 ? ' low' : ''}`}
              style={{ ['--share' as string]: String(share) }}
              aria-hidden
            />
            {t('peer.expiresIn', { time: timeLeft(left) })}
          </span>
        ) : (
          <span className="warn-line">⚠ {t('peer.expired')}</span>
        )}
      </div>
      <code className="peer-code">{short}</code>{' '}
      <button type="button" className="btn link" onClick={() => setFull(!full)}>
        {t(full ? 'peer.hideFull' : 'peer.showFull')}
      </button>
      {full && (
        <textarea
          className="peer-code-full"
          readOnly
          rows={6}
          value={invite.code}
          onFocus={(e) => e.target.select()}
        />
      )}
      {live && (
        <>
          <div className="confirm-actions peer-copy">
            {invite.link && (
              <button type="button" className="btn primary" onClick={() => copy('link')}>
                {label('link', 'peer.copyLink')}
              </button>
            )}
            <button
              type="button"
              className={`btn${invite.link ? '' : ' primary'} peer-copy-code`}
              onClick={() => copy('code')}
            >
              {label('code', 'peer.copy')}
            </button>
          </div>
          {invite.link && <div className="prompt-hint">{t('peer.linkHint')}</div>}
          <div className="peer-waiting">
            <b>{t('peer.inviteWaiting')}</b>
            <div className="prompt-hint">{t('peer.inviteWaitingSub')}</div>
          </div>
        </>
      )}
      {invite.address && (
        <div className="prompt-hint peer-route">
          {invite.lanOnly && invite.lanAddr
            ? t('peer.sameNetwork', { addr: invite.lanAddr })
            : invite.address}
        </div>
      )}
      <div className="confirm-actions">
        <button type="button" className="btn" onClick={props.cancel}>
          {t('peer.inviteCancel')}
        </button>
        {live ? (
          <button type="button" className="btn" onClick={closePeerDialog}>
            {t('common.close')}
          </button>
        ) : (
          <button type="button" className="btn primary peer-again" onClick={props.again}>
            {t('peer.inviteAgain')}
          </button>
        )}
      </div>
    </div>
  );
}

function JoinTab({ t, code: initial }: { t: Translate; code: string }) {
  const seenName = useNameSeen();
  const joining = usePeerStore((s) => s.joining);
  const me = usePeerStore((s) => s.me);
  const [code, setCode] = useState(initial);
  const [preview, setPreview] = useState<JoinPreview | null>(null);
  const [error, setError] = useState('');
  const [name, setName] = useState<string | null>(null);
  const [folder, setFolder] = useState('');
  const [agent, setAgent] = useState<string>('claude');
  // A helper runs what another PC sends: it asks unless the person says otherwise.
  const [skip, setSkip] = useState(false);
  const [busy, setBusy] = useState(false);
  const [home, setHome] = useState('');
  const [sessions, setSessions] = useState<ConversationEntry[]>([]);
  const asked = useRef(0);

  useEffect(() => {
    const seq = ++asked.current;
    setPreview(null);
    setError('');
    const text = code.trim();
    if (!text) return;
    if (!isInviteCode(text)) {
      setError(t('peer.notCode'));
      return;
    }
    const timer = setTimeout(() => {
      backendApi.peerJoinPreview(text).then(
        (answer) => seq === asked.current && setPreview(answer),
        (err) => seq === asked.current && setError(peerError(err)),
      );
    }, PREVIEW_QUIET_MS);
    return () => clearTimeout(timer);
  }, [code, t]);

  useEffect(() => {
    void backendApi.localHomeDir().then(setHome, () => {});
    void backendApi.claudeSessionsLocal().then(setSessions, () => {});
  }, []);

  useEffect(() => {
    if (joining?.state !== 'ok') return;
    const timer = setTimeout(closePeerDialog, CLOSE_AFTER_JOIN_MS);
    return () => clearTimeout(timer);
  }, [joining?.state]);

  const now = useNow(!!preview);
  const shownName = name ?? me;
  // The expiry is a time of the main PC's clock, which this PC's may be
  // hours away from: the main PC refuses a spent invite, so this PC's clock
  // only says what it thinks and never holds the join back.
  const pastHere = !!preview && (preview.expired || preview.expiresAt - now <= 0);
  const canJoin = !!preview && !!shownName.trim() && !busy;
  const join = async () => {
    if (!canJoin) return;
    setBusy(true);
    setError('');
    try {
      await joinLink(code.trim(), shownName.trim(), folder, agent, agent !== 'opencode' && skip);
    } catch (err) {
      setError(peerError(err));
    } finally {
      setBusy(false);
    }
  };
  const paste = async () => {
    const text = (await readClipboardText()).trim();
    if (isInviteCode(text)) setCode(text);
    else setError(t('peer.pasteEmpty'));
  };
  const pickFolder = async () => {
    const picked = await openDialog({
      title: t('peer.folderPickTitle'),
      directory: true,
      defaultPath: folder || home || undefined,
    }).catch(() => null);
    if (typeof picked !== 'string') return;
    setFolder(home && folderKey(picked) === folderKey(home) ? '' : picked);
  };
  const recent = recentFolders(sessions, home);

  const step = joining ? 3 : preview ? 2 : 1;
  return (
    <>
      {step < 3 && <ModeCards t={t} mode="join" />}
      <Steps labels={[t('peer.stepPaste'), t('peer.stepCheck'), t('peer.stepWait')]} at={step} />
      {joining ? (
        <div className={`peer-result ${joining.state}`}>
          <div className="peer-pictures">
            {joining.emoji.map((e, i) => (
              <span key={i}>{e}</span>
            ))}
          </div>
          {joining.state === 'wait' && (
            <div>
              <b>{t('peer.joinWaitTitle')}</b>
              <div className="prompt-hint">{t('peer.joinWait')}</div>
            </div>
          )}
          {joining.state === 'ok' && (
            <div>
              ✓ {t('peer.joinOk')}
              <div className="prompt-hint">{t('peer.trustNote')}</div>
            </div>
          )}
          {joining.state === 'error' && <div className="warn-line">⚠ {peerError(joining.error)}</div>}
          <div className="confirm-actions">
            {joining.state === 'error' && (
              <button type="button" className="btn primary" onClick={clearJoining}>
                {t('peer.joinRetry')}
              </button>
            )}
            <button type="button" className="btn" onClick={closePeerDialog}>
              {t('common.close')}
            </button>
          </div>
        </div>
      ) : (
        <div className="peer-form">
          {!preview ? (
            <>
              <div className="prompt-hint">{t('peer.joinSub')}</div>
              <label>
                {t('peer.code')}
                <textarea
                  className="peer-code-box"
                  rows={3}
                  autoFocus={!initial}
                  placeholder={t('peer.codePh')}
                  value={code}
                  onChange={(e) => setCode(e.target.value)}
                />
              </label>
              <div className="prompt-hint">{t('peer.pasteHint')}</div>
              <button type="button" className="btn peer-paste" onClick={() => void paste()}>
                {t('peer.paste')}
              </button>
            </>
          ) : (
            <>
              <div className="peer-preview">
                <span className="peer-mode-icon">🖥</span>
                <div>
                  <b>{seenName(preview.hostName)}</b>
                  <div className="prompt-hint">
                    {t('peer.previewSub', { lead: seenName(preview.leadName) })}
                  </div>
                  <div
                    className="prompt-hint"
                    title={preview.lanOnly ? undefined : showControls(preview.serverName)}
                  >
                    {showControls(
                      preview.lanOnly && preview.lanAddr
                        ? t('peer.sameNetwork', { addr: preview.lanAddr })
                        : preview.serverName,
                    )}
                  </div>
                  {preview.mouse && <span className="peer-chip">{t('peer.mouseShort')}</span>}{' '}
                  {pastHere ? (
                    <span className="prompt-hint">{t('peer.expiredHere')}</span>
                  ) : (
                    <span className="prompt-hint">
                      {t('peer.expiresIn', { time: timeLeft(preview.expiresAt - now) })}
                    </span>
                  )}
                </div>
                <button type="button" className="btn link" onClick={() => setCode('')}>
                  {t('peer.otherCode')}
                </button>
              </div>
              <label>
                {t('peer.myName')}
                <input
                  className="peer-name"
                  value={shownName}
                  onChange={(e) => setName(e.target.value)}
                  onKeyDown={(e) => {
                    if (e.key === 'Enter' && !e.nativeEvent.isComposing) void join();
                  }}
                />
              </label>
              <div className="prompt-hint">{t('peer.myNameHint')}</div>
              <div className="peer-folder">
                {t('peer.folder')}:{' '}
                <b>
                  {folder ||
                    t('peer.folderDefault', { path: helperFolder('', home) ?? `~/${DEFAULT_HELPER_DIR}` })}
                </b>{' '}
                {folder && (
                  <button type="button" className="btn link" onClick={() => setFolder('')}>
                    {t('peer.folderReset')}
                  </button>
                )}
                <button type="button" className="btn" onClick={() => void pickFolder()}>
                  {t('peer.folderPick')}
                </button>
              </div>
              {recent.length > 0 && (
                <div className="peer-recent">
                  {t('peer.folderRecent')}:{' '}
                  {recent.map((f) => (
                    <button
                      key={f}
                      type="button"
                      className={`peer-chip${folderKey(folder) === folderKey(f) ? ' on' : ''}`}
                      title={f}
                      onClick={() => setFolder(folderKey(folder) === folderKey(f) ? '' : f)}
                    >
                      {folderLabel(f)}
                    </button>
                  ))}
                </div>
              )}
              <div className="prompt-hint">{t('peer.folderHint')}</div>
              <label>
                {t('peer.helperAgent')}
                <select className="peer-agent" value={agent} onChange={(e) => setAgent(e.target.value)}>
                  {HELPER_AGENTS.map((a) => (
                    <option key={a} value={a}>
                      {a}
                    </option>
                  ))}
                </select>
              </label>
              {agent !== 'opencode' && (
                <>
                  <label>
                    <input
                      type="checkbox"
                      className="peer-skip"
                      checked={skip}
                      onChange={(e) => setSkip(e.target.checked)}
                    />{' '}
                    {t('peer.helperSkip')}
                  </label>
                  <div className={skip ? 'warn-line' : 'prompt-hint'}>
                    {t(skip ? 'peer.helperSkipHint' : 'peer.helperAskHint')}
                  </div>
                </>
              )}
            </>
          )}
          {error && <div className="warn-line peer-error">⚠ {error}</div>}
          <div className="confirm-actions">
            <button type="button" className="btn" onClick={closePeerDialog}>
              {t('common.cancel')}
            </button>
            <button
              type="button"
              className="btn primary peer-join"
              disabled={!canJoin}
              onClick={() => void join()}
            >
              {t('peer.join')}
            </button>
          </div>
        </div>
      )}
    </>
  );
}
