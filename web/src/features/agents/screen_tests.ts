// Tests over the visible rows of a pane's screen: the agent's input area,
// its idle state, a shell prompt, a choice menu, and approval words.

import { QUESTION_HINT } from '../../generated/questionShapes';

const CHROME = [
  /\? for shortcuts/i,
  /shift\+tab to cycle/i,
  /⏵⏵/i,
  /bypass permissions on/i,
  /accept edits on/i,
  /plan mode on/i,
  /context left/i,
  /esc to interrupt/i,
  /ask codex to do anything/i,
  /type your message or @path/i,
  /ctrl\+p commands/i,
  /tab agents/i,
  /esc interrupt/i,
  /\(esc to cancel, \d/i,
];
const BUSY = [/esc to interrupt/i, /esc interrupt/i, /\(esc to cancel, \d/i];
const SHELL_PROMPT_END = /[$#%>❯]\s*$/;
const APPROVAL_CUES = [
  /do you want/i,
  /enter to select/i,
  /to navigate/i,
  /[❯›]\s*\d[.)](?!\d)/i,
  /esc to cancel/i,
  /enter to confirm/i,
  /enter confirm/i,
  new RegExp(QUESTION_HINT, 'i'),
  /allow this/i,
  /allow once/i,
  /allow always/i,
  /would you like to/i,
  /allow execution of/i,
  /apply this change/i,
  /permission required/i,
  /waiting for user confirmation/i,
  /do you trust/i,
  /hooks need review/i,
  /trust all and continue/i,
];
const POINTED_OPTION = /^[\s│┃]*[❯›]\s*(\d{1,2})[.)]\s+\S/;
const OPTION = /^[\s│┃]*(?:[❯›]\s*)?(\d{1,2})[.)]\s+\S/;
const MENU_FOOTER = [/enter to select/i, /↑\s*\/\s*↓\s*to navigate/i, /press enter to confirm or esc/i];

const showsChrome = (row: string) => CHROME.some((re) => re.test(row));
const endsLikeShellPrompt = (row: string) => SHELL_PROMPT_END.test(row);

/** The rows without trailing blanks, blank rows left out. */
export function nonBlankRows(rows: readonly string[]): string[] {
  return rows.map((r) => r.replace(/\s+$/, '')).filter((r) => r !== '');
}

/** The agent's input area is on screen: agent chrome before any shell prompt, in the last 4 rows. */
export function agentInputVisible(rows: readonly string[]): boolean {
  const lines = nonBlankRows(rows);
  for (let i = lines.length - 1; i >= Math.max(0, lines.length - 4); i--) {
    if (showsChrome(lines[i])) return true;
    if (endsLikeShellPrompt(lines[i])) return false;
  }
  return false;
}

/** The input area shows and nothing says the agent is busy. */
export function agentIdleVisible(rows: readonly string[]): boolean {
  return agentInputVisible(rows) && !nonBlankRows(rows).some((r) => BUSY.some((re) => re.test(r)));
}

export function shellPromptVisible(rows: readonly string[]): boolean {
  const last = nonBlankRows(rows).at(-1);
  return last !== undefined && endsLikeShellPrompt(last) && !showsChrome(last);
}

/** A numbered choice the agent waits on (a pointer on one option, another option beside it). */
export function choiceMenuVisible(rows: readonly string[]): boolean {
  const lines = nonBlankRows(rows).slice(-16);
  if (lines.length === 0) return false;
  const lastFour = lines.slice(-4);
  if (lastFour.some(showsChrome) || endsLikeShellPrompt(lines[lines.length - 1])) return false;
  if (lastFour.some((r) => MENU_FOOTER.some((re) => re.test(r)))) return true;
  const lastTwelve = lines.slice(-12);
  let pointed = -1;
  for (let i = lastTwelve.length - 1; i >= 0 && pointed < 0; i--)
    if (POINTED_OPTION.test(lastTwelve[i])) pointed = i;
  if (pointed < 0) return false;
  const number = POINTED_OPTION.exec(lastTwelve[pointed])?.[1];
  return lastTwelve.some(
    (r, i) => i !== pointed && OPTION.exec(r)?.[1] !== undefined && OPTION.exec(r)?.[1] !== number,
  );
}

/** Whether any of the last 14 rows asks for an approval. */
export function approvalCueVisible(rows: readonly string[]): boolean {
  return nonBlankRows(rows)
    .slice(-14)
    .some((r) => APPROVAL_CUES.some((re) => re.test(r)));
}
