// The agent-talk start dialog and the panel of the open talk.

import { useEffect, useState } from 'react';
import { useTranslate } from '../../ui/use_translate';
import { useStore } from '../../store/main_access';
import { copyText } from '../../ui/clipboard';
import { ModalBackdrop } from '../../ui/modal_backdrop';
import { paneWhere, relayContext } from './relay';
import {
  cannotTalk,
  closeTalkDraft,
  forgetTalk,
  noteTalk,
  pauseTalk,
  resumeTalk,
  sameFolder,
  startTalk,
  stopTalk,
  TALK_LIMITS,
  TALK_STYLES,
  talkChecks,
  talkMarkdown,
  useTalkStore,
  type Side,
  type Talk,
} from './talk_store';

export function TalkStartDialog() {
  const draft = useTalkStore((s) => s.draft);
  if (!draft) return null;
  return <TalkDraft key={`${draft.a}|${draft.b}`} a={draft.a} b={draft.b} preset={draft.preset} />;
}

function TalkDraft(props: {
  a: string;
  b: string;
  preset: NonNullable<ReturnType<typeof useTalkStore.getState>['draft']>['preset'];
}) {
  const t = useTranslate();
  useStore((s) => s.tabs);
  const { deps } = relayContext();
  const [sides, setSides] = useState<[string, string]>([props.a, props.b]);
  const same = sameFolder(deps, props.a, props.b);
  const [topic, setTopic] = useState(props.preset?.topic ?? '');
  const [style, setStyle] = useState(props.preset?.style ?? 'free');
  const [maxMsgs, setMaxMsgs] = useState(props.preset?.maxMsgs ?? 12);
  const [talkOnly, setTalkOnly] = useState(props.preset ? props.preset.talkOnly : same);
  const [a, b] = sides;
  const nameOf = (tabId: string) => {
    const tab = deps.tabs().find((x) => x.id === tabId);
    return tab ? deps.titleOf(tab) : '';
  };
  const refusal = cannotTalk(deps, a, b);
  const checks = talkChecks(deps, a, b);
  const canStart = !refusal && !!topic.trim();
  const start = () => {
    if (!canStart) return;
    const refused = startTalk({ aTab: a, bTab: b, topic, style, talkOnly, maxMsgs });
    if (refused) useStore.getState().showToast(t(refused), 6000, 'warn');
  };
  return (
    <ModalBackdrop onClose={closeTalkDraft}>
      <div className="confirm-card prompt-wide relay-card talk-dialog">
        <div className="confirm-msg">⇄ {t('talk.startTitle')}</div>
        <div className="prompt-hint">{t('talk.startSub')}</div>
        <div className="relay-label">{t('talk.who')}</div>
        <div className="talk-sides">
          <span className="chip on">
            {nameOf(a)} <span className="prompt-hint">{t('talk.firstSpeaks')}</span>
          </span>
          <button type="button" className="chip" onClick={() => setSides([b, a])}>
            {t('talk.swap')}
          </button>
          <span className="chip">{nameOf(b)}</span>
        </div>
        <div className="relay-label">{t('talk.topic')}</div>
        <textarea
          autoFocus
          className="confirm-input prompt-text talk-topic"
          placeholder={t('talk.topicPh')}
          value={topic}
          onChange={(e) => setTopic(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && (e.ctrlKey || e.metaKey) && !e.nativeEvent.isComposing) {
              e.preventDefault();
              start();
            }
          }}
        />
        <div className="relay-label">{t('talk.style')}</div>
        <div className="relay-chips">
          {TALK_STYLES.map((s) => (
            <button
              key={s}
              type="button"
              className={`chip${s === style ? ' on' : ''}`}
              title={t(`talk.styleH.${s}`)}
              onClick={() => setStyle(s)}
            >
              {t(`talk.styleT.${s}`)}
            </button>
          ))}
        </div>
        <div className="prompt-hint">{t(`talk.styleH.${style}`)}</div>
        <label className="relay-label">
          {t('talk.maxMsgs')}{' '}
          <select value={maxMsgs} onChange={(e) => setMaxMsgs(Number(e.target.value))}>
            {TALK_LIMITS.map((n) => (
              <option key={n} value={n}>
                {t('talk.maxMsgsN', { n, r: n / 2 })}
              </option>
            ))}
          </select>
        </label>
        <label className="project-tab">
          <input type="checkbox" checked={talkOnly} onChange={(e) => setTalkOnly(e.target.checked)} />
          {t('talk.talkOnly')}
        </label>
        {same && <div className="relay-warn soft">{t('talk.sameFolder')}</div>}
        {checks.map((c) => (
          <div key={c.tabId} className="relay-warn soft">
            {t(`talk.check.${c.cause}`, { name: nameOf(c.tabId) })}
          </div>
        ))}
        {refusal && <div className="relay-warn">{t(refusal)}</div>}
        <div className="prompt-hint">{t('talk.note')}</div>
        <div className="confirm-actions">
          <button type="button" className="btn" onClick={closeTalkDraft}>
            {t('common.cancel')}
          </button>
          <button type="button" className="btn primary" disabled={!canStart} onClick={start}>
            {t('talk.start')}
          </button>
        </div>
      </div>
    </ModalBackdrop>
  );
}

const READABILITY = ['noId', 'noReply', 'sshCodex', 'tmux', 'noHook', 'oldHook', 'winNpm'];
const replies = (talk: Talk) => talk.log.filter((e) => e.from !== 'human').length;

export function TalkPanel() {
  const t = useTranslate();
  const talks = useTalkStore((s) => s.talks);
  const openId = useTalkStore((s) => s.openId);
  const min = useTalkStore((s) => s.panelMin);
  useStore((s) => s.tabs);
  const talk = talks.find((x) => x.id === openId);
  const [side, setSide] = useState<Side>('b');
  const [note, setNote] = useState('');
  useEffect(() => setNote(''), [openId]);
  if (!talk) return null;
  const { deps } = relayContext();
  const name = (s: Side) =>
    paneWhere(deps, s === 'a' ? talk.a : talk.b)?.title || (s === 'a' ? talk.aName : talk.bName);
  const count = `${replies(talk)}/${talk.maxMsgs}`;
  if (min)
    return (
      <button
        type="button"
        className="talk-pill"
        title={t('talk.title')}
        onClick={() => useTalkStore.setState({ panelMin: false })}
      >
        ⇄ {count}
      </button>
    );
  const reasonText = talk.reason ? t(`talk.reason.${talk.reason}`, { name: name(talk.waitingOn) }) : '';
  let status = reasonText;
  if (talk.status === 'running')
    status = talk.blocked
      ? t('talk.blocked', { name: name(talk.waitingOn) })
      : t('talk.waitingOn', { name: name(talk.waitingOn) });
  else if (talk.status === 'paused') status = `${t('talk.paused')} — ${reasonText}`;
  const blocked = talk.blocked || (talk.status === 'paused' && READABILITY.includes(talk.reason ?? ''));
  const focus = (s: Side) => {
    const place = paneWhere(deps, s === 'a' ? talk.a : talk.b);
    if (place) deps.focusPane(place.tab.id, place.pane.id);
  };
  const sendNote = () => {
    noteTalk(talk.id, side, note);
    setNote('');
  };
  const others = talks.filter((x) => x.id !== talk.id);
  return (
    <div className={`talk-panel st-${talk.status}`} role="dialog" aria-label={t('talk.title')}>
      <div className="talk-head">
        <button type="button" className="chip" onClick={() => focus('a')}>
          {name('a')}
        </button>
        <span>⇄</span>
        <button type="button" className="chip" onClick={() => focus('b')}>
          {name('b')}
        </button>
        <span className="talk-count">{count}</span>
        {others.length > 0 && (
          <select
            className="talk-switch"
            title={t('talk.others')}
            value=""
            onChange={(e) => e.target.value && useTalkStore.setState({ openId: e.target.value })}
          >
            <option value="">{t('talk.others')}</option>
            {others.map((x) => (
              <option key={x.id} value={x.id}>
                {`${x.aName} ⇄ ${x.bName} (${t(`talk.st.${x.status}`)})`}
              </option>
            ))}
          </select>
        )}
        <span className="talk-spacer" />
        {talk.status === 'done' && (
          <button type="button" className="chip" onClick={() => forgetTalk(talk.id)}>
            {t('talk.forget')}
          </button>
        )}
        <button
          type="button"
          className="icon-btn"
          title={t('talk.minimize')}
          onClick={() => useTalkStore.setState({ panelMin: true })}
        >
          ─
        </button>
      </div>
      <div className="talk-topic-line">{talk.topic}</div>
      <div className="talk-log">
        {talk.log.length === 0 && <div className="prompt-hint">{t('talk.empty')}</div>}
        {talk.log.map((e, i) => (
          <div key={i} className={`talk-entry from-${e.from}`}>
            <div className="talk-speaker">
              {e.from === 'human' ? `${t('talk.you')} → ${name(e.to ?? 'a')}` : name(e.from)}
            </div>
            <div className="talk-text">{e.text}</div>
          </div>
        ))}
      </div>
      <div className={`talk-status${blocked ? ' blocked' : ''}`}>{status}</div>
      {talk.status !== 'done' && (
        <div className="talk-note">
          <select value={side} onChange={(e) => setSide(e.target.value as Side)}>
            <option value="a">{name('a')}</option>
            <option value="b">{name('b')}</option>
          </select>
          <input
            className="confirm-input"
            value={note}
            placeholder={t(talk.status === 'running' ? 'talk.notePhRunning' : 'talk.notePhPaused')}
            onChange={(e) => setNote(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter' && !e.nativeEvent.isComposing) sendNote();
            }}
          />
          <button type="button" className="btn" disabled={!note.trim()} onClick={sendNote}>
            {t(talk.status === 'running' ? 'talk.queueNote' : 'talk.sendNote')}
          </button>
        </div>
      )}
      <div className="confirm-actions">
        {talk.status === 'running' && (
          <button type="button" className="btn" onClick={() => pauseTalk(talk.id)}>
            {t('talk.pause')}
          </button>
        )}
        {talk.status === 'paused' && (
          <button type="button" className="btn primary" onClick={() => resumeTalk(talk.id)}>
            {t('talk.resume')}
          </button>
        )}
        {talk.status !== 'done' && (
          <button type="button" className="btn danger" onClick={() => stopTalk(talk.id)}>
            {t('talk.stop')}
          </button>
        )}
        <button
          type="button"
          className="btn"
          onClick={() =>
            void copyText(talkMarkdown(talk, deps.t)).then(() =>
              useStore.getState().showToast(t('talk.copied'), 2500, 'success'),
            )
          }
        >
          {t('talk.copy')}
        </button>
      </div>
    </div>
  );
}
