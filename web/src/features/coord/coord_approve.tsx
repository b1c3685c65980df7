// The approval card: the window's face of the backend's approval gate. The
// action card asks whether an acting request may go ahead; the join card
// whether a pane that is not set up for coordination may take part. Some
// choices also change saved settings so the backend's switches and the
// saved settings stay in step. A card can only be answered on purpose: it
// ignores every key and click for its first moments, so that typing or a
// double click meant for what was there before answers nothing, and it
// never puts the focus on a button. Its keys and clicks go through one state
// machine (card_keys), which the dialog layer's Tab trap asks too: focus
// entering the card lands on its refusal, and a choice that stops the gate
// asking takes a deliberate second press, so no stream of keys meant for a
// terminal can turn the gate off.

import { formatBytes } from '../../ui/format_bytes';
import './coord.css';
import { useEffect, useRef, useState } from 'react';
import type { Project, Server } from '../../api/records';
import type { Locale } from '../../i18n/translate';
import { backendApi } from '../../ipc/backend_api';
import { useStore } from '../../store/main_access';
import {
  CONFIRM_QUIET_MS,
  cardStep,
  type CardEvent,
  type CardFocus,
  type CardState,
} from '../../ui/card_keys';
import { useDialogLayer } from '../../ui/dialog_layers';
import { keyOf } from '../../ui/key_reading';
import { showControls } from '../../ui/visible_controls';
import type { Tab } from '../../store/tab_types';
import { shownPaneNames } from '../tabs/coord_names';
import { everyPane } from '../tabs/tab_slice';
import type { ApprovalPrompt } from './approval_queue';
import { paneBySession } from './coord_bridge';
import { coordText } from './coord_texts';

const ignore = () => {};

/** How long a newly shown card takes no key or click. */
export const CARD_ARM_MS = 500;

export interface CoordApproveProps {
  prompt: ApprovalPrompt;
  answered: () => void;
  /** How many more prompts wait behind this one. */
  waiting?: number;
  /** How long the card takes no key or click; `CARD_ARM_MS` unless given. */
  armMs?: number;
  /** Turns the chief's trust on where a chief configuration is kept. */
  applyChiefTrust?: () => Promise<void> | void;
}

const str = (v: unknown): string => (typeof v === 'string' ? v : '');
const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

/** The PC a request came from over a link, or "" for one of this PC's own. */
const linkedPc = (prompt: ApprovalPrompt): string => str(prompt.pc);

/** What a linked PC may ask of this PC's panes, by op, with the message key. */
const PC_MESSAGES: Record<string, string> = {
  prompt: 'coord.approve.msg.pcPrompt',
  send: 'coord.approve.msg.pcSend',
  fetch: 'coord.approve.msg.pcFetch',
  close: 'coord.approve.msg.pcClose',
};

/** The action card's message for an op. */
export function approvalMessage(locale: Locale, prompt: ApprovalPrompt): string {
  const t = (key: string, params?: Record<string, string>) => coordText(locale, key, params);
  const pc = linkedPc(prompt);
  const fromPc = pc ? PC_MESSAGES[str(prompt.op)] : undefined;
  if (fromPc) return t(fromPc, { pc });
  switch (prompt.op) {
    case 'update':
      return t('coord.approve.msg.update', {
        name: str(prompt.name) || t('coord.approve.aPane'),
        from: str(prompt.fromVer),
        to: str(prompt.toVer),
      });
    case 'link':
      return t('coord.approve.msg.link', { helper: str(prompt.name), lead: str(prompt.lead) });
    case 'spawn':
    case 'openProject':
    case 'app':
    case 'close':
    case 'broadcast':
    case 'send':
    case 'fetch':
      return t(`coord.approve.msg.${prompt.op}`);
    default:
      return t('coord.approve.msg.prompt');
  }
}

/**
 * Where a card's files go. A linked PC's fetch takes them to that PC, which
 * names the folder it asked for, or none for its inbox there.
 */
function intoFolder(locale: Locale, prompt: ApprovalPrompt): string {
  const pc = linkedPc(prompt);
  const dest = str(prompt.dest);
  if (!pc || prompt.op !== 'fetch') return dest;
  return dest
    ? coordText(locale, 'coord.approve.pcFolder', { dest, pc })
    : coordText(locale, 'coord.approve.pcInbox', { pc });
}

/**
 * The rows of label and value under the message, in order. `server` is the
 * saved server the target pane runs on, when it runs on one.
 */
export function approvalRows(
  locale: Locale,
  prompt: ApprovalPrompt,
  server = '',
): Array<[string, string, boolean]> {
  const t = (key: string, params?: Record<string, string | number>) => coordText(locale, key, params);
  const rows: Array<[string, string, boolean]> = [];
  const op = str(prompt.op);
  const pc = linkedPc(prompt);
  if (pc)
    rows.push([
      t('coord.approve.requestedBy'),
      t('coord.approve.pcAsker', { tab: str(prompt.pcTab), pc }),
      false,
    ]);
  if (op === 'send' || op === 'fetch') {
    rows.push([t('coord.approve.fromPane'), str(prompt.fromName), false]);
    rows.push([t('coord.approve.toPane'), str(prompt.toName), false]);
    rows.push([t('coord.approve.intoFolder'), intoFolder(locale, prompt), true]);
    rows.push([
      t('coord.approve.contents'),
      t('coord.approve.contentsValue', { n: num(prompt.count), size: formatBytes(num(prompt.bytes)) }),
      false,
    ]);
  } else {
    if (prompt.caller === 'gateway')
      rows.push([t('coord.approve.requestedBy'), t('coord.approve.httpGateway'), false]);
    const target = op === 'update' ? '' : op === 'spawn' ? str(prompt.agent) || 'claude' : str(prompt.name);
    if (target)
      rows.push([t(op === 'broadcast' ? 'coord.approve.panes' : 'coord.approve.target'), target, false]);
    if (target && server && op !== 'spawn' && op !== 'broadcast')
      rows.push([t('coord.join.server'), server, false]);
  }
  if (str(prompt.cwd)) rows.push([t('coord.approve.folder'), str(prompt.cwd), true]);
  return rows;
}

/**
 * The name of the pane of this PC that asked, as the strip shows it
 * (`names`: the strip's names by pane id), or "" when no pane of this PC
 * asked. The backend sends the pane it verified from the calling process
 * (`askerId`) with its registry name, which stands in for a pane the window
 * no longer shows; nothing the requester wrote is read.
 */
export function askerName(
  prompt: ApprovalPrompt,
  tabs: readonly Tab[],
  names: ReadonlyMap<string, string>,
): string {
  if (linkedPc(prompt)) return '';
  const found = paneBySession(tabs, prompt.askerId);
  return (found && names.get(found.pane.id)) || str(prompt.askerName);
}

/**
 * The line under the card that says who asked and how far that can be
 * trusted: a pane of this PC (`asker`, its shown name) was checked from its
 * process; a linked PC only vouches for itself, the tab's name is its word.
 */
export function approvalNote(locale: Locale, prompt: ApprovalPrompt, asker = ''): string {
  const pc = linkedPc(prompt);
  if (pc) return coordText(locale, 'coord.approve.pcNote', { pc, tab: str(prompt.pcTab) });
  if (asker) return coordText(locale, 'coord.approve.verifiedAsker', { name: asker });
  return coordText(locale, 'coord.approve.verified');
}

/**
 * The saved server (its name, else its host) of the pane that the registry
 * knows by `name` (`names`: the registry names by pane id), or "" for a
 * pane on this PC or one not found.
 */
export function targetServer(
  name: string,
  tabs: readonly Tab[],
  servers: readonly Server[],
  names: ReadonlyMap<string, string>,
): string {
  if (!name) return '';
  const wanted = name.toLowerCase();
  const found = everyPane(tabs).find(({ pane }) => names.get(pane.id)?.toLowerCase() === wanted)?.pane;
  if (!found || found.kind !== 'ssh' || !found.serverId) return '';
  const server = servers.find((s) => s.id === found.serverId);
  return server ? str(server.name) || str(server.host) : '';
}

/**
 * Puts the focus on the card itself, never on a button, so that a key typed
 * for the terminal answers nothing; gives it back to what had it when the
 * card goes.
 */
function useFocusReturn(card: React.RefObject<HTMLElement | null>) {
  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    card.current?.focus();
    return () => before?.focus?.();
  }, [card]);
}

/**
 * False until the card has been shown for `ms`; a ref, so a handler reads it
 * at the moment it runs. The card then carries `data-armed`, which tells
 * automation when a click counts.
 */
function useArmed(ms: number, card: React.RefObject<HTMLElement | null>) {
  const armed = useRef(ms <= 0);
  useEffect(() => {
    const arm = () => {
      armed.current = true;
      card.current?.setAttribute('data-armed', '');
    };
    if (ms <= 0) return void arm();
    armed.current = false;
    const timer = setTimeout(arm, ms);
    return () => clearTimeout(timer);
  }, [ms, card]);
  return armed;
}

/** The action card's choices that make a later request skip its card; each takes a second press. */
export const WIDENING_ACTION = new Set(['forever', 'always', 'session', 'chief']);
/** The join card's: none; a pane let in still has each acting request asked by the action card. */
export const WIDENING_JOIN: ReadonlySet<string> = new Set();

export { CONFIRM_QUIET_MS };

/** The card's stops in focus order: its enabled buttons, each naming its choice. */
const stopsOf = (root: HTMLElement): HTMLElement[] => [
  ...root.querySelectorAll<HTMLElement>('button[data-choice]:not([disabled])'),
];

interface CardKeys {
  /** Runs one event through the card's state machine; true when the card took it. */
  run(event: CardEvent): boolean;
  /** The choice waiting for its confirming press, or "". */
  pending: string;
}

/**
 * The card's side of the key machine: it reads where the focus is from the
 * page, feeds each event through `cardStep`, moves the focus where the
 * machine says and sends what it decides. Stops are the card's focusable
 * buttons, each naming its choice in `data-choice`.
 */
function useCardKeys(
  card: React.RefObject<HTMLElement | null>,
  armed: React.RefObject<boolean>,
  widening: ReadonlySet<string>,
  send: (decision: string) => void,
): CardKeys {
  const pending = useRef<CardState['pending']>(null);
  const [pendingChoice, setPendingChoice] = useState('');
  const run = (event: CardEvent): boolean => {
    const root = card.current;
    if (!root) return false;
    const items = stopsOf(root);
    const choices = items.map((el) => el.dataset.choice ?? '');
    const active = document.activeElement;
    const at = items.findIndex((el) => el === active);
    const focus: CardFocus = at >= 0 ? at : active === root ? 'card' : 'outside';
    const step = cardStep(
      { choices, entry: Math.max(0, choices.indexOf('deny')), widening },
      { focus, pending: pending.current },
      event,
      Date.now(),
      armed.current,
    );
    pending.current = step.state.pending;
    setPendingChoice(step.state.pending ? choices[step.state.pending.stop] : '');
    const next = step.state.focus;
    if (typeof next === 'number') {
      if (items[next] !== active) items[next]?.focus();
    } else if (next === 'card' && active !== root) root.focus();
    if (step.decision) send(step.decision);
    return step.taken;
  };
  return { run, pending: pendingChoice };
}

/** The card's frame: it takes the focus itself and says how many prompts wait behind it. */
function CardFrame({
  cardRef,
  armed,
  keys,
  waiting,
  children,
}: {
  cardRef: React.RefObject<HTMLDivElement | null>;
  armed: React.RefObject<boolean>;
  keys: CardKeys;
  waiting: number;
  children: React.ReactNode;
}) {
  const locale = useStore((s) => s.locale);
  const onKey = (event: React.KeyboardEvent<HTMLElement>) => {
    const key = keyOf(event);
    if (key === 'Tab' || key === 'Escape') return; // the dialog layer's, through the same machine
    const pressKey = key === 'Enter' || key === ' ';
    if (pressKey ? !keys.run({ type: 'press', repeat: event.repeat }) : armed.current) return;
    event.preventDefault();
    event.stopPropagation();
  };
  // A button clicks on Space's release; the press has been taken already.
  const onKeyUp = (event: React.KeyboardEvent<HTMLElement>) => {
    const key = keyOf(event);
    if (key === 'Enter' || key === ' ') keys.run({ type: 'key-up' });
    if (key === ' ') event.preventDefault();
  };
  // Only a move onto a button from outside it counts: a pointer resting
  // where a button came up, or moving within it, has not come to it.
  const onPointerOver = (event: React.PointerEvent<HTMLElement>) => {
    const root = cardRef.current;
    const button = event.target instanceof Element ? event.target.closest('button') : null;
    if (!root || !button || !root.contains(button)) return;
    const from = event.relatedTarget instanceof Node ? event.relatedTarget : null;
    if (from && button.contains(from)) return;
    const stop = stopsOf(root).indexOf(button);
    if (stop >= 0) keys.run({ type: 'pointer-enter', stop });
  };
  const onClick = (event: React.MouseEvent<HTMLElement>) => {
    const root = cardRef.current;
    const button = event.target instanceof Element ? event.target.closest('button') : null;
    if (!root || !button || !root.contains(button)) return;
    const stop = stopsOf(root).indexOf(button);
    if (stop < 0) return;
    event.preventDefault();
    keys.run({ type: 'click', stop });
  };
  return (
    <div
      className="coord-approve-backdrop"
      onPointerDown={(event) => {
        if (event.target === event.currentTarget) keys.run({ type: 'backdrop' });
      }}
    >
      <div
        ref={cardRef}
        className="coord-approve-card"
        role="alertdialog"
        aria-modal="true"
        tabIndex={-1}
        onKeyDownCapture={onKey}
        onKeyUpCapture={onKeyUp}
        onClickCapture={onClick}
        onPointerOverCapture={onPointerOver}
      >
        {children}
        {waiting > 0 && (
          <p className="coord-approve-waiting">
            {coordText(locale, 'coord.approve.waiting', { n: waiting })}
          </p>
        )}
      </div>
    </div>
  );
}

function Rows({ rows }: { rows: Array<[string, string, boolean]> }) {
  return (
    <dl className="coord-approve-rows">
      {rows.map(([label, value, path], i) => (
        <div key={i} className="coord-approve-row">
          <dt>{label}</dt>
          <dd className={path ? 'path' : undefined}>{showControls(value)}</dd>
        </div>
      ))}
    </dl>
  );
}

function ActionCard({
  prompt,
  answered,
  applyChiefTrust,
  waiting = 0,
  armMs = CARD_ARM_MS,
}: CoordApproveProps) {
  const locale = useStore((s) => s.locale);
  const t = (key: string) => coordText(locale, key);
  const ref = useRef<HTMLDivElement>(null);
  const gateway = prompt.caller === 'gateway';
  // Asked every time: the backend keeps no answer of this card, so it offers none that would be kept.
  const eachTime = prompt.eachTime === true;
  const done = useRef(false);
  const armed = useArmed(armMs, ref);
  const server = useStore((s) => targetServer(str(prompt.name), s.tabs, s.servers, shownPaneNames(s)));
  const asker = useStore((s) => askerName(prompt, s.tabs, shownPaneNames(s)));

  const decide = async (decision: string) => {
    if (done.current) return;
    done.current = true;
    if (decision === 'chief') {
      try {
        await applyChiefTrust?.();
      } catch {
        // The decision itself turns the backend's trust on.
      }
    }
    if (decision === 'forever')
      useStore.getState().updateSettings(gateway ? { gatewayNoAsk: true } : { coordAutoApprove: true });
    backendApi.coordApproved(prompt.reqId, decision).catch(ignore);
    answered();
  };
  const keys = useCardKeys(ref, armed, WIDENING_ACTION, (d) => void decide(d));
  const asking = keys.pending;
  useDialogLayer(true, () => void keys.run({ type: 'escape' }), ref, {
    tab: (shift) => keys.run({ type: 'tab', shift }),
  });
  useFocusReturn(ref);

  const names = Array.isArray(prompt.names)
    ? prompt.names.filter((n): n is string => typeof n === 'string')
    : [];
  return (
    <CardFrame cardRef={ref} armed={armed} keys={keys} waiting={waiting}>
      <p className="coord-approve-message">{showControls(approvalMessage(locale, prompt))}</p>
      <Rows rows={approvalRows(locale, prompt, server)} />
      {prompt.admin === true && <p className="coord-approve-warn">{t('coord.approve.admin')}</p>}
      {prompt.op === 'prompt' && prompt.force === true && (
        <p className="coord-approve-warn">
          {t(prompt.question === true ? 'coord.approve.answersQuestion' : 'coord.approve.mayAnswer')}
        </p>
      )}
      {prompt.op === 'update' && <p className="coord-approve-note">{t('coord.approve.updateNote')}</p>}
      {str(prompt.text) && <pre className="coord-approve-text">{showControls(str(prompt.text), true)}</pre>}
      {(prompt.op === 'send' || prompt.op === 'fetch') && names.length > 0 && (
        <pre className="coord-approve-text">{names.map((n) => showControls(n)).join('\n')}</pre>
      )}
      {prompt.chief === true && (
        <div className="coord-approve-chief">
          <p>{t('coord.approve.chiefNote')}</p>
          <button type="button" data-choice="chief">
            {asking === 'chief' ? t('coord.approve.confirmWide') : t('coord.approve.chief')}
          </button>
        </div>
      )}
      <p className="coord-approve-note">{showControls(approvalNote(locale, prompt, asker))}</p>
      {eachTime ? (
        <p className="coord-approve-note">
          {t(
            prompt.op === 'send' || prompt.op === 'fetch'
              ? 'coord.approve.eachTimeFilesNote'
              : 'coord.approve.eachTimeNote',
          )}
        </p>
      ) : (
        <button
          type="button"
          className="coord-approve-link"
          title={t(gateway ? 'coord.approve.foreverTipGateway' : 'coord.approve.foreverTip')}
          data-choice="forever"
        >
          {asking === 'forever'
            ? t('coord.approve.confirmWide')
            : t(gateway ? 'coord.approve.foreverGateway' : 'coord.approve.forever')}
        </button>
      )}
      <div className="coord-approve-buttons">
        {!eachTime && (
          <button type="button" data-choice="never">
            {t('coord.approve.alwaysDeny')}
          </button>
        )}
        <button type="button" data-choice="deny">
          {t('coord.approve.deny')}
        </button>
        {!eachTime && (
          <>
            <button type="button" data-choice="always">
              {asking === 'always' ? t('coord.approve.confirmWide') : t('coord.approve.alwaysAllow')}
            </button>
            <button
              type="button"
              title={t(gateway ? 'coord.approve.sessionTipGateway' : 'coord.approve.sessionTip')}
              data-choice="session"
            >
              {asking === 'session'
                ? t('coord.approve.confirmWide')
                : t(gateway ? 'coord.approve.sessionGateway' : 'coord.approve.session')}
            </button>
          </>
        )}
        <button type="button" className="primary" data-choice="allow">
          {t('coord.approve.allow')}
        </button>
      </div>
    </CardFrame>
  );
}

function JoinCard({ prompt, answered, waiting = 0, armMs = CARD_ARM_MS }: CoordApproveProps) {
  const locale = useStore((s) => s.locale);
  const t = (key: string) => coordText(locale, key);
  const ref = useRef<HTMLDivElement>(null);
  const [sending, setSending] = useState(false);
  const sendingRef = useRef(false);
  const armed = useArmed(armMs, ref);

  const { tabs, servers } = useStore.getState();
  const found = paneBySession(tabs, prompt.sessionId);
  const serverId = found && found.pane.kind === 'ssh' ? str(found.pane.serverId) : '';
  const server: Server | undefined = serverId ? servers.find((s) => s.id === serverId) : undefined;
  const cwd = str(prompt.cwd);

  const choose = async (decision: string) => {
    if (sendingRef.current) return;
    sendingRef.current = true;
    setSending(true);
    if (decision === 'project') {
      const state = useStore.getState();
      try {
        if (server) await state.upsertServer({ ...server, coordAllowed: true });
        else if (cwd && !state.projects.some((p) => p.path === cwd))
          await state.saveProjects([
            ...state.projects,
            { path: cwd, coord: true, budgetUsd: 0, daemon: false } as Project,
          ]);
      } catch {
        // A failed save does not stop the decision.
      }
    }
    backendApi.coordApproved(prompt.reqId, decision).catch(ignore);
    answered();
  };
  const keys = useCardKeys(ref, armed, WIDENING_JOIN, (d) => void choose(d));
  useDialogLayer(
    true,
    () => {
      if (!sendingRef.current) keys.run({ type: 'escape' });
    },
    ref,
    { tab: (shift) => keys.run({ type: 'tab', shift }) },
  );
  useFocusReturn(ref);

  const rows: Array<[string, string, boolean]> = [
    [coordText(locale, 'coord.approve.target'), str(prompt.name), false],
  ];
  if (server) rows.push([t('coord.join.server'), str(server.name) || str(server.host), false]);
  else rows.push([t('coord.approve.folder'), cwd, true]);
  return (
    <CardFrame cardRef={ref} armed={armed} keys={keys} waiting={waiting}>
      <p className="coord-approve-message">{t('coord.join.title')}</p>
      <Rows rows={rows} />
      <p className="coord-approve-note">{t('coord.join.note')}</p>
      <div className="coord-approve-buttons">
        <button type="button" data-choice="deny" disabled={sending}>
          {t('coord.join.no')}
        </button>
        <button type="button" data-choice="session" disabled={sending}>
          {keys.pending === 'session' ? t('coord.approve.confirmWide') : t('coord.join.session')}
        </button>
        <button type="button" className="primary" data-choice="project" disabled={sending}>
          {keys.pending === 'project'
            ? t('coord.approve.confirmWide')
            : t(server ? 'coord.join.allowServer' : 'coord.join.allowFolder')}
        </button>
      </div>
    </CardFrame>
  );
}

/** The card for one approval prompt; the root renders it for the first queued prompt. */
export function CoordApprove(props: CoordApproveProps) {
  return props.prompt.op === 'join' ? <JoinCard {...props} /> : <ActionCard {...props} />;
}

export default CoordApprove;

export { formatBytes };
