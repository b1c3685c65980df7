// What the assistant panel shows inside its frame: set-up, history, the
// messages with tool rows and cards, and the composer with mentions. It
// calls only the operations table, so it serves both windows alike.

import { useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import { whenIdle } from '../../ui/idle';
import { useTranslate } from '../../ui/use_translate';
import { showControls } from '../../ui/visible_controls';
import { assistOps, useAssistMirror } from './assistant_link';
import {
  refLabel,
  type AskAnswer,
  type AssistantAsk,
  type AssistantConfirm,
  type AssistantHandoff,
  type AssistantMessage,
  type AssistantPlan,
  type AssistantRef,
} from './assistant_model';
import { firstCard, useAssistant } from './assistant_store';
import { ChatMarkdown, PlainText, warmMarkdown } from './chat_markdown';
import {
  argSummary,
  dangerCard,
  findTab,
  mentionQuery,
  money,
  optionKey,
  optionLabel,
  pretty,
  toolIcon,
} from './chat_format';
import { stepNamesTarget } from './tool_policy';
import { toolSummary } from './tool_runner';
import { asSeen } from '../../ui/shown_text';

const INSTALL_LINE = 'curl -fsSL https://claude.ai/install.sh | bash';
const NPM_LINE = 'npm install -g @anthropic-ai/claude-code';
const COPIED_MS = 1800;

function CopyLine({ line }: { line: string }) {
  const t = useTranslate();
  const [copied, setCopied] = useState(false);
  return (
    <div className="as-copy">
      <code>{line}</code>
      <button
        type="button"
        onClick={() => {
          void navigator.clipboard?.writeText(line).catch(() => {});
          setCopied(true);
          setTimeout(() => setCopied(false), COPIED_MS);
        }}
      >
        {copied ? t('assist.copied') : t('assist.copy')}
      </button>
    </div>
  );
}

function SetupView() {
  const t = useTranslate();
  const status = useAssistant((s) => s.status);
  const [checking, setChecking] = useState(false);
  const recheck = () => {
    setChecking(true);
    Promise.resolve(assistOps().refreshStatus()).finally(() => setChecking(false));
  };
  if (!status) return <div className="as-setup">{t('assist.checking')}</div>;
  return (
    <div className="as-setup">
      {!status.installed ? (
        <>
          <b>{t('assist.notInstalled')}</b>
          <p>{t('assist.installHint')}</p>
          <CopyLine line={INSTALL_LINE} />
          <p>{t('assist.installNpm')}</p>
          <CopyLine line={NPM_LINE} />
        </>
      ) : (
        <>
          <b>{t('assist.notLoggedIn')}</b>
          <p>{t('assist.loginHint')}</p>
          <button type="button" onClick={() => assistOps().openClaudeTab()}>
            {t('assist.loginOpen')}
          </button>
        </>
      )}
      {status.reason && <p className="as-reason">{status.reason}</p>}
      <button type="button" disabled={checking} onClick={recheck}>
        {checking ? t('assist.checking') : t('assist.recheck')}
      </button>
    </div>
  );
}

function ToolRow({ m }: { m: AssistantMessage }) {
  const t = useTranslate();
  const [open, setOpen] = useState(false);
  const call = m.tool!;
  let summary = call.name;
  try {
    summary = toolSummary(call.name, call.input) || call.name;
  } catch {
    // The name says enough.
  }
  const mark = call.status === 'running' ? <span className="as-dot" /> : call.status === 'ok' ? '✓' : '✕';
  return (
    <div className={`as-tool as-tool-${call.status}`}>
      <button type="button" className="as-tool-head" onClick={() => setOpen(!open)} aria-expanded={open}>
        <span className="as-tool-icon">{toolIcon(asSeen(call.name))}</span>
        <span className="as-tool-sum">{showControls(summary)}</span>
        <span className="as-tool-args">{showControls(argSummary(call.input))}</span>
        <span className="as-tool-mark">{mark}</span>
      </button>
      {open && (
        <div className="as-tool-body">
          <div>{t('assist.args')}</div>
          <pre>{showControls(pretty(call.input), true)}</pre>
          {call.result !== undefined && (
            <>
              <div>{t('assist.result')}</div>
              <pre>{showControls(pretty(call.result), true)}</pre>
            </>
          )}
        </div>
      )}
    </div>
  );
}

function PlanCard({ plan }: { plan: AssistantPlan }) {
  const t = useTranslate();
  const done = plan.steps.filter((s) => s.state === 'ok' || s.state === 'skip').length;
  const failed = plan.status === 'failed' ? plan.steps.find((s) => s.state === 'fail') : undefined;
  const marks: Record<string, string> = { run: '⏳', ok: '✅', fail: '⚠', skip: '↷' };
  return (
    <div className="as-card as-plan" data-plan={plan.reqId}>
      <div className="as-card-head">
        {t('assist.plan.head')}
        {plan.status !== 'proposed' && plan.status !== 'cancelled' && ` ${done}/${plan.steps.length}`}
      </div>
      <div className="as-card-title">{showControls(plan.title)}</div>
      <ol className="as-steps">
        {plan.steps.map((s, i) => (
          <li key={s.id} className={`as-step as-step-${s.state}`}>
            <span className="as-step-mark">{marks[s.state] ?? String(i + 1)}</span> {showControls(s.label)}
            {(s.risky || !stepNamesTarget(s.tool, s.args)) && (
              <span className="as-risky">{t('assist.plan.risky')}</span>
            )}
            {/* What the step really does, whatever the agent's label says. */}
            <div className="as-step-call">{showControls(toolSummary(s.tool, s.args))}</div>
            {/* The tabs it was bound to as this card was drawn, named as the strip names them. */}
            {s.shown && s.shown.length > 0 && (
              <div className="as-step-tabs">→ {showControls(s.shown.join(', '))}</div>
            )}
            {s.state === 'fail' && s.error && <div className="as-step-err">{showControls(s.error)}</div>}
            {failed === s && (
              <span className="as-step-acts">
                <button type="button" onClick={() => assistOps().planStepAction(plan.reqId, s.id, 'retry')}>
                  {t('assist.plan.retry')}
                </button>
                <button type="button" onClick={() => assistOps().planStepAction(plan.reqId, s.id, 'skip')}>
                  {t('assist.plan.skip')}
                </button>
              </span>
            )}
          </li>
        ))}
      </ol>
      {plan.status === 'proposed' ? (
        <>
          <p className="as-note">{t('assist.plan.note')}</p>
          <div className="as-card-acts">
            <button type="button" onClick={() => assistOps().answerPlan(plan.reqId, 'cancel')}>
              {t('assist.plan.cancel')}
            </button>
            <button
              type="button"
              onClick={() => {
                assistOps().answerPlan(plan.reqId, 'edit');
                focusComposer();
              }}
            >
              {t('assist.plan.edit')}
            </button>
            <button
              type="button"
              className="as-primary"
              onClick={() => assistOps().answerPlan(plan.reqId, 'approve')}
            >
              {t('assist.plan.go')}
            </button>
          </div>
        </>
      ) : (
        <div className="as-plan-state">{t(`assist.plan.st.${plan.status}`)}</div>
      )}
    </div>
  );
}

function HandoffCard({
  h,
  chatId,
  onGoto,
}: {
  h: AssistantHandoff;
  chatId: string | null;
  onGoto?: () => void;
}) {
  const t = useTranslate();
  const tabs = useTabs();
  const lead = findTab(tabs, h.lead.tab);
  const helperTabs = h.helpers.map((x) => findTab(tabs, x.tab)).filter((x) => !!x);
  const who = (p: { name: string; role?: string }) => showControls(p.role ? `${p.name} (${p.role})` : p.name);
  return (
    <div className="as-card as-handoff">
      <div className="as-card-head">✅ {t('assist.handoff.head')}</div>
      <div>
        {t('assist.handoff.lead')}: <b>{who(h.lead)}</b> — {t('assist.handoff.leadHint')}
      </div>
      {h.helpers.length > 0 && (
        <div>
          {t('assist.handoff.helpers')}: {h.helpers.map(who).join(', ')}
        </div>
      )}
      <div className="as-md">
        <ChatMarkdown text={h.summary} />
      </div>
      <p className="as-note">{t('assist.handoff.watch')}</p>
      <div className="as-card-acts">
        <button
          type="button"
          onClick={() => void assistOps().sendMessage(t('assist.handoff.askProgress'), [])}
        >
          {t('assist.handoff.askProgress')}
        </button>
        <button
          type="button"
          disabled={!lead}
          onClick={() =>
            assistOps().openSaveProject({
              tabIds: [lead!, ...helperTabs].map((x) => x.id),
              chatId,
              name: h.lead.name,
            })
          }
        >
          {t('assist.handoff.saveProject')}
        </button>
        <button
          type="button"
          disabled={!lead}
          onClick={() => {
            assistOps().goToTab(lead!.id);
            onGoto?.();
          }}
        >
          {t('assist.handoff.gotoLead')}
        </button>
      </div>
    </div>
  );
}

function ConfirmCard({ c }: { c: AssistantConfirm }) {
  const t = useTranslate();
  const danger = dangerCard(c.tool, c.warn);
  return (
    <div className={`as-card as-confirm${danger ? ' as-danger' : ''}`}>
      <div className="as-card-head">{danger ? t('assist.confirmDanger') : t('assist.confirmTitle')}</div>
      <div className="as-card-title">
        {toolIcon(c.tool)} {showControls(c.title)}
      </div>
      {c.items.length > 0 && (
        <ul>
          {c.items.map((item, i) => (
            <li key={i}>{showControls(item)}</li>
          ))}
        </ul>
      )}
      {c.warn && <div className="as-warn">⚠ {showControls(c.warn)}</div>}
      <div className="as-card-acts">
        <button type="button" onClick={() => assistOps().answerConfirm(c.reqId, false)}>
          {t('assist.deny')}
        </button>
        <button type="button" className="as-primary" onClick={() => assistOps().answerConfirm(c.reqId, true)}>
          {danger ? t('assist.allowDanger') : t('assist.allow')}
        </button>
      </div>
    </div>
  );
}

function AskCard({ ask }: { ask: AssistantAsk }) {
  const t = useTranslate();
  const [picked, setPicked] = useState<string[]>([]);
  const [other, setOther] = useState('');
  const answer = (a: AskAnswer) => assistOps().answerAsk(ask.reqId, a);
  const pick = (id: string) => {
    if (!ask.multi) answer({ ids: [id] });
    else setPicked((p) => (p.includes(id) ? p.filter((x) => x !== id) : [...p, id]));
  };
  const done = () => (other.trim() ? answer({ other: other.trim() }) : answer({ ids: picked }));
  return (
    <div className="as-card as-ask" data-ask={ask.reqId}>
      <div className="as-card-head">{ask.multi ? t('assist.askHeadMulti') : t('assist.askHead')}</div>
      <div className="as-card-title">{showControls(ask.question)}</div>
      <div className="as-options">
        {ask.options.map((o, i) => {
          const { text, recommended } = optionLabel(o.label);
          return (
            <button
              key={o.id}
              type="button"
              className={`as-option${picked.includes(o.id) ? ' as-picked' : ''}`}
              data-option-key={i < 9 ? i + 1 : undefined}
              onClick={() => pick(o.id)}
            >
              {ask.multi && <input type="checkbox" readOnly tabIndex={-1} checked={picked.includes(o.id)} />}
              <span className="as-key">{optionKey(i)}</span> {showControls(text)}
              {recommended && <span className="as-rec">{t('assist.recommended')}</span>}
              {o.hint && <span className="as-hint">{showControls(o.hint)}</span>}
            </button>
          );
        })}
      </div>
      {ask.allowOther && (
        <input
          className="as-other"
          placeholder={t('assist.askOther')}
          value={other}
          onChange={(e) => setOther(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && !e.nativeEvent.isComposing && other.trim()) done();
          }}
        />
      )}
      <div className="as-card-acts">
        <button type="button" onClick={() => answer(null)}>
          {t('assist.askCancel')}
        </button>
        {(ask.multi || other.trim()) && (
          <button
            type="button"
            className="as-primary"
            disabled={!picked.length && !other.trim()}
            onClick={done}
          >
            {t('assist.askDone')}
          </button>
        )}
      </div>
      <div className="as-note">{t('assist.askKeys')}</div>
    </div>
  );
}

/** The number keys 1-9 pick an option of the waiting question while the panel has the focus. */
export function askKeyTarget(e: globalThis.KeyboardEvent): number | null {
  if (e.ctrlKey || e.altKey || e.metaKey || e.isComposing) return null;
  if (!/^[1-9]$/.test(e.key)) return null;
  const target = e.target as HTMLElement | null;
  if (target && (target.tagName === 'TEXTAREA' || target.tagName === 'INPUT')) {
    if ((target as HTMLInputElement).value !== '') return null;
  }
  return Number(e.key);
}

function useTabs() {
  return useAssistMirror((s) => s.tabs);
}

function MessageView({
  m,
  chatId,
  onGoto,
}: {
  m: AssistantMessage;
  chatId: string | null;
  onGoto?: () => void;
}) {
  switch (m.role) {
    case 'user':
      return (
        <div className="as-msg as-user">
          {m.refs && m.refs.length > 0 && (
            <div className="as-chips">
              {m.refs.map((r, i) => (
                <span key={i} className="as-chip">
                  {refLabel(r)}
                </span>
              ))}
            </div>
          )}
          <div className="as-text">
            <PlainText text={m.text} />
          </div>
        </div>
      );
    case 'assistant':
      return (
        <div className={`as-msg as-assistant as-md${m.streaming ? ' as-streaming' : ''}`}>
          <ChatMarkdown text={m.text} streaming={!!m.streaming} />
        </div>
      );
    case 'tool':
      return m.tool ? <ToolRow m={m} /> : null;
    case 'plan':
      return m.plan ? <PlanCard plan={m.plan} /> : null;
    case 'handoff':
      return m.handoff ? <HandoffCard h={m.handoff} chatId={chatId} onGoto={onGoto} /> : null;
    default:
      return (
        <div className={`as-msg as-${m.role}`}>
          <PlainText text={m.text} />
        </div>
      );
  }
}

const EMPTY: AssistantMessage[] = [];
const focusListeners = new Set<() => void>();
/** Puts the caret into the composer. */
export function focusComposer(): void {
  focusListeners.forEach((f) => f());
}

function Composer({ busy, ready, chatId }: { busy: boolean; ready: boolean; chatId: string | null }) {
  const t = useTranslate();
  const refs = useAssistant((s) => s.draftRefs);
  const [text, setText] = useState('');
  const [mention, setMention] = useState<{ list: AssistantRef[]; sel: number } | null>(null);
  const area = useRef<HTMLTextAreaElement>(null);
  useEffect(() => {
    const f = () => area.current?.focus();
    focusListeners.add(f);
    return () => void focusListeners.delete(f);
  }, []);
  useEffect(() => {
    const el = area.current;
    if (!el) return;
    el.style.height = 'auto';
    el.style.height = `${Math.min(el.scrollHeight, 200)}px`;
  }, [text]);
  const send = () => {
    if ((!text.trim() && refs.length === 0) || !ready || busy) return;
    void assistOps().sendMessage(text.trim(), refs);
    setText('');
    setMention(null);
  };
  const update = (value: string, caret: number) => {
    setText(value);
    const q = mentionQuery(value.slice(0, caret));
    setMention(q === null ? null : { list: assistOps().mentionCandidates(q), sel: 0 });
  };
  const pickRef = (ref: AssistantRef) => {
    const el = area.current;
    const caret = el?.selectionStart ?? text.length;
    const before = text.slice(0, caret).replace(/@[^\s@]*$/, '');
    setText(before + text.slice(caret));
    setMention(null);
    assistOps().addDraftRef(ref);
    el?.focus();
  };
  const onKey = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.nativeEvent.isComposing) return;
    if (mention && mention.list.length > 0) {
      const n = mention.list.length;
      if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
        e.preventDefault();
        setMention({ ...mention, sel: (mention.sel + (e.key === 'ArrowDown' ? 1 : n - 1)) % n });
        return;
      }
      if (e.key === 'Enter' || e.key === 'Tab') {
        e.preventDefault();
        pickRef(mention.list[mention.sel] ?? mention.list[0]);
        return;
      }
    }
    if (e.key === 'Escape' && mention) {
      e.stopPropagation();
      setMention(null);
      return;
    }
    if (e.key === 'Enter' && !e.shiftKey) {
      e.preventDefault();
      send();
      return;
    }
    if (e.key === 'Backspace' && text === '' && refs.length > 0) assistOps().removeDraftRef(refs.length - 1);
  };
  return (
    <div
      className="as-composer"
      data-drop-zone="assistant"
      onMouseDown={(e) => e.target === e.currentTarget && area.current?.focus()}
    >
      {refs.length > 0 && (
        <div className="as-chips">
          {refs.map((r, i) => (
            <span key={i} className="as-chip">
              {refLabel(r)}
              <button
                type="button"
                title={t('assist.removeRef')}
                onClick={() => assistOps().removeDraftRef(i)}
              >
                ×
              </button>
            </span>
          ))}
        </div>
      )}
      {mention && mention.list.length > 0 && (
        <div className="as-mentions" role="listbox">
          {mention.list.map((r, i) => (
            <div
              key={`${r.kind}:${r.label}:${i}`}
              role="option"
              aria-selected={i === mention.sel}
              className={`as-mention${i === mention.sel ? ' as-sel' : ''}`}
              onMouseDown={(e) => {
                e.preventDefault();
                pickRef(r);
              }}
            >
              <span className="as-kind">{t(`assist.ref.${r.kind}`)}</span> {r.label}
            </div>
          ))}
        </div>
      )}
      <div className="as-input-row">
        <textarea
          ref={area}
          rows={1}
          value={text}
          placeholder={t('assist.ph')}
          onChange={(e) => update(e.target.value, e.target.selectionStart)}
          onKeyDown={onKey}
        />
        {busy ? (
          <button
            type="button"
            className="as-send"
            title={t('assist.stop')}
            onClick={() => chatId && void assistOps().stopChat(chatId)}
          >
            ■
          </button>
        ) : (
          <button
            type="button"
            className="as-send"
            title={t('assist.send')}
            disabled={!text.trim() && refs.length === 0}
            onClick={send}
          >
            ➤
          </button>
        )}
      </div>
      <div className="as-keys">{busy ? t('assist.phBusy') : t('assist.keys')}</div>
    </div>
  );
}

export interface ChatViewProps {
  /** The frame's own buttons, after the content's. */
  frameButtons: ReactNode;
  /** Folds the panel (main window) when the person goes to a handoff's lead. */
  onGotoLead?: () => void;
  headProps?: Record<string, unknown>;
  enabled: boolean;
}

export function ChatView({ frameButtons, onGotoLead, headProps, enabled }: ChatViewProps) {
  const t = useTranslate();
  const s = useAssistant();
  const [history, setHistory] = useState(false);
  const list = useRef<HTMLDivElement>(null);
  const pinned = useRef(true);
  const ready = !!s.status && s.status.installed && s.status.loggedIn;
  const chatId = s.activeChatId;
  const chat = s.chats.find((c) => c.id === chatId);
  const messages = (chatId && s.messages[chatId]) || EMPTY;
  const run = (chatId && s.run[chatId]) || 'off';
  const busy = run === 'starting' || run === 'busy';
  const card = chatId ? firstCard(chatId) : null;

  // The first answer's formatting starts warm.
  useEffect(() => whenIdle(warmMarkdown), []);
  useEffect(() => {
    if (!s.status) void assistOps().refreshStatus();
    // Only on opening.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  // Pinned to its end, the list follows whatever is drawn into it: a long
  // answer is drawn over frames of its own, after the chat's state changed.
  useEffect(() => {
    const el = list.current;
    if (!el) return;
    const follow = () => {
      if (pinned.current) el.scrollTop = el.scrollHeight;
    };
    follow();
    const drawn = new MutationObserver(follow);
    drawn.observe(el, { childList: true, subtree: true, characterData: true });
    return () => drawn.disconnect();
  }, []);
  useEffect(() => {
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (!card || card.kind !== 'ask') return;
      const root = list.current?.closest('.as-panel');
      if (!root || !root.contains(document.activeElement)) return;
      const n = askKeyTarget(e);
      if (n === null) return;
      const btn = root.querySelector<HTMLButtonElement>(`.as-ask [data-option-key="${n}"]`);
      if (!btn) return;
      e.preventDefault();
      btn.click();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [card]);

  const plans = messages.filter((m) => m.plan).map((m) => m.plan!);
  const planWaits = plans.some((p) => p.status === 'proposed' || p.status === 'failed');
  const last = messages[messages.length - 1];
  const thinking = busy && !card && !planWaits && !last?.streaming;
  const cost = history ? money(s.chats.reduce((a, c) => a + (c.costUsd ?? 0), 0)) : money(chat?.costUsd);

  let body: ReactNode;
  if (!enabled)
    body = (
      <div className="as-setup">
        <b>{t('assist.off')}</b>
        <button type="button" onClick={() => assistOps().enable()}>
          {t('assist.turnOn')}
        </button>
      </div>
    );
  else if (!ready) body = <SetupView />;
  else if (history)
    body =
      s.chats.length === 0 ? (
        <div className="as-empty">{t('assist.noHistory')}</div>
      ) : (
        <div className="as-history">
          {s.chats.map((c) => (
            <div
              key={c.id}
              className="as-hrow"
              onClick={() => {
                assistOps().openChat(c.id);
                setHistory(false);
              }}
            >
              <span className="as-htitle">{asSeen(c.title) || t('assist.untitled')}</span>
              <span className="as-cost" title={t('assist.costTip')}>
                {money(c.costUsd)}
              </span>
              <span className="as-hdate">
                {new Date(c.updatedAt).toLocaleString(undefined, {
                  month: 'short',
                  day: 'numeric',
                  hour: '2-digit',
                  minute: '2-digit',
                })}
              </span>
              <button
                type="button"
                title={t('assist.deleteChat')}
                onClick={(e) => {
                  e.stopPropagation();
                  assistOps().deleteChat(c.id);
                }}
              >
                🗑
              </button>
            </div>
          ))}
        </div>
      );
  else if (messages.length === 0 && !card)
    body = (
      <div className="as-empty">
        <div className="as-star">✦</div>
        <p>{t('assist.intro')}</p>
        <div className="as-examples">
          {[1, 2, 3, 4, 5, 6].map((i) => (
            <button
              key={i}
              type="button"
              onClick={() => void assistOps().sendMessage(t(`assist.ex${i}`), [])}
            >
              {t(`assist.ex${i}`)}
            </button>
          ))}
        </div>
        <p className="as-note">{t('assist.dropTip')}</p>
      </div>
    );
  else
    body = (
      <>
        {messages.map((m) => (
          <MessageView key={m.id} m={m} chatId={chatId} onGoto={onGotoLead} />
        ))}
        {card?.kind === 'ask' && <AskCard key={card.ask.reqId} ask={card.ask} />}
        {card?.kind === 'confirm' && <ConfirmCard key={card.confirm.reqId} c={card.confirm} />}
        {thinking && <div className="as-thinking">{t('assist.thinking')}</div>}
      </>
    );

  return (
    <div
      className="as-content"
      onKeyDown={(e) => {
        if (e.key === 'Escape' && !e.nativeEvent.isComposing && history) {
          e.stopPropagation();
          setHistory(false);
          focusComposer();
        }
      }}
    >
      <div className="as-head" {...headProps}>
        <span className="as-head-title">
          ✦ {history ? t('assist.history') : asSeen(chat?.title) || t('assist.title')}
        </span>
        {cost && (
          <span className="as-cost" title={t('assist.costTip')}>
            {t(history ? 'assist.costAll' : 'assist.costThis', { cost })}
          </span>
        )}
        <span className="as-head-buttons">
          {ready && enabled && (
            <>
              <button type="button" title={t('assist.history')} onClick={() => setHistory(!history)}>
                ☰
              </button>
              <button
                type="button"
                title={t('assist.newChat')}
                onClick={() => {
                  assistOps().newChat();
                  setHistory(false);
                  focusComposer();
                }}
              >
                ＋
              </button>
            </>
          )}
          {frameButtons}
        </span>
      </div>
      <div
        className="as-list"
        ref={list}
        onScroll={(e) => {
          const el = e.currentTarget;
          pinned.current = el.scrollHeight - el.scrollTop - el.clientHeight <= 40;
        }}
      >
        {body}
      </div>
      {ready && enabled && !history && <Composer busy={busy} ready={ready} chatId={chatId} />}
    </div>
  );
}
