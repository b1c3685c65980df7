// The one road by which the page types into a pane for anyone but the
// person at its keyboard: the assistant's tools and plan steps, the queue's
// releases, briefings, errands and talks, review and issue hand-offs, and a
// linked PC's helper set-up. Whether the pane is asking a question is read
// from its screen by the same rule the question line and the tool's prompt
// op use, at the moment of typing, never from a state recorded earlier: text
// typed into a question picks one of its answers. Only a card the person
// approved, which said the text answers the question, lets it in then.

import { backendApi } from '../../ipc/backend_api';
import { textToBase64 } from '../../ipc/base64';
import { useStore } from '../../store/main_access';
import { panesOf, type Pane } from '../../store/tab_types';
import { paneScreenLines, promptText, showsQuestion } from '../alerts/approvals';
import { typePrompt } from '../terminal/transport';

/** Who asks the page to type. */
export type TypingRoad =
  | 'assistant'
  | 'queue'
  | 'queued-prompt'
  | 'briefing'
  | 'talk'
  | 'review'
  | 'issue'
  | 'linked-pc'
  | 'remote-control';

export interface TypeAsk {
  road: TypingRoad;
  sessionId: string;
  text: string;
  /** A prompt (the text, a pause, Enter) unless false: then the text alone. */
  submit?: boolean;
  /** The card the person approved said this text answers the question the pane is asking. */
  answersQuestion?: boolean;
}

export type TypeOutcome = { typed: Promise<void> } | { refused: string };

export interface TypingDeps {
  /** Whether the pane of this session shows a question now. */
  asking(sessionId: string): boolean;
  prompt(sessionId: string, text: string): Promise<void>;
  keys(sessionId: string, text: string): Promise<unknown>;
}

function paneOfSession(sessionId: string): Pane | undefined {
  for (const tab of useStore.getState().tabs) {
    const pane = panesOf(tab.layout).find((p) => p.sessionId === sessionId);
    if (pane) return pane;
  }
  return undefined;
}

/** Whether the pane's screen (and its question line) shows a question now. */
export function paneAsking(sessionId: string): boolean {
  const pane = paneOfSession(sessionId);
  return !!pane && showsQuestion(promptText(pane, paneScreenLines(pane)));
}

const pageDeps: TypingDeps = {
  asking: paneAsking,
  prompt: typePrompt,
  keys: (sessionId, text) => backendApi.sshSend(sessionId, textToBase64(text)),
};

export const QUESTION_REFUSAL =
  'the pane is asking a question — text typed now would answer it; nothing was typed';
export const QUESTION_UNSAID =
  'the pane began asking a question after the card was drawn, and the card did not say the text would answer it — nothing was typed';

/**
 * Types for a caller, or refuses at once (synchronously, so a queue keeps
 * what it could not hand over) when the pane is asking a question the
 * approved card did not say this answers.
 */
export function typeForCaller(ask: TypeAsk, deps: TypingDeps = pageDeps): TypeOutcome {
  if (deps.asking(ask.sessionId) && ask.answersQuestion !== true) {
    return { refused: ask.answersQuestion === false ? QUESTION_UNSAID : QUESTION_REFUSAL };
  }
  const typed =
    ask.submit === false
      ? deps.keys(ask.sessionId, ask.text).then(() => undefined)
      : deps.prompt(ask.sessionId, ask.text);
  return { typed };
}

/** typeForCaller as a promise that rejects with the refusal. */
export function typeOrThrow(ask: TypeAsk, deps: TypingDeps = pageDeps): Promise<void> {
  const out = typeForCaller(ask, deps);
  return 'typed' in out ? out.typed : Promise.reject(new Error(out.refused));
}

/** typeForCaller for a road that keeps its text when refused: whether it was handed over. */
export function typeIfNotAsking(ask: TypeAsk, deps: TypingDeps = pageDeps): boolean {
  const out = typeForCaller(ask, deps);
  if (!('typed' in out)) return false;
  out.typed.catch(() => {});
  return true;
}
