// The answer to a keyed message as an agent's screen shows it, for when its
// conversation cannot be read: the lines after the typed message, without
// the agent's input area, its hint and status lines, and the box borders
// around its text.

const BORDER_CLASS = '[│┃║▌▐|]';
const LEADING = new RegExp(`^\\s*${BORDER_CLASS}`);
const TRAILING = new RegExp(`${BORDER_CLASS}\\s*$`);
const BOTH = new RegExp(`^\\s*${BORDER_CLASS} ?(.*?)\\s*${BORDER_CLASS}\\s*$`);
const AFTER = new RegExp(`^\\s*${BORDER_CLASS} ?(.*)$`);
const BEFORE = new RegExp(`^(.*?)\\s*${BORDER_CLASS}\\s*$`);
const RULE = /^[\s\u2500-\u257f\u2580-\u259f|+=_\-~·.]*$/;
const PROMPT_MARK = /^[>❯›»](\s|$)/;
const STATUS = new RegExp(
  [
    '\\? for shortcuts',
    'shift\\+tab to cycle',
    '⏵⏵',
    'esc to (interrupt|cancel)',
    'ctrl\\+c to (interrupt|quit|exit)',
    'context left',
    'auto-accept edits',
    'accept edits on',
    'plan mode on',
    'bypass permissions',
    'Approaching usage limit',
    '\\/ide for',
    '⏎ send',
    '[⌃^]J newline',
    '[⌃^]T transcript',
    '[⌃^]C quit',
    'Ctrl\\+J newline',
    'no sandbox',
    'Type your message',
    'Using:? \\d+ .*\\.md file',
    'YOLO mode',
    'enter send',
    'ctrl\\+p commands',
    'ctrl\\+x [a-z]',
    'tab (agents|switch agent)',
    'esc interrupt',
    'Press Ctrl\\+C again',
    'Update available',
    '^\\s*[✻✽✶✳✢·*⠁-⣿]\\s*\\S*(ing|…)\\b.*\\(\\d+s\\b',
    '^\\s*[⠁-⣿]\\s',
  ].join('|'),
  'i',
);

const collapse = (text: string) => text.replace(/\s+/g, ' ').trim();

/** A Markdown table row keeps its pipes: it starts and ends with one and has one inside. */
const tableRow = (line: string) => {
  const t = line.trim();
  return t.length > 2 && t.startsWith('|') && t.endsWith('|') && t.slice(1, -1).includes('|');
};

/** The text inside box borders: between two, after a leading one, or before a trailing one. */
export function unbox(line: string): string {
  if (tableRow(line)) return line;
  const both = BOTH.exec(line);
  if (both && line.trim().length > 1) return both[1];
  if (LEADING.test(line)) return AFTER.exec(line)?.[1] ?? line;
  if (TRAILING.test(line)) return BEFORE.exec(line)?.[1] ?? line;
  return line;
}

const isBoxed = (line: string) => !tableRow(line) && (LEADING.test(line) || TRAILING.test(line));
export const isRuleLine = (line: string) => line.trim() !== '' && RULE.test(line);
export const isStatusLine = (line: string) => STATUS.test(line);

function isPromptLine(line: string): boolean {
  if (line.trimStart().startsWith('▌')) return true;
  return PROMPT_MARK.test(unbox(line).trimStart());
}

const isEmptyPrompt = (line: string) => {
  const rest = unbox(line).trim().replace(/^▌/, '').trim();
  return rest === '' || /^[>❯›»]$/.test(rest);
};

/** The line without box borders and a leading prompt mark, collapsed. */
const bare = (line: string) =>
  collapse(
    unbox(line)
      .trim()
      .replace(/^[>❯›]\s?/, ''),
  );

/** Where the agent's input area begins at the bottom; the length when it shows none. */
function inputAreaStart(lines: readonly string[]): number {
  let seen = 0;
  for (let i = lines.length - 1; i >= 0 && seen < 12; i--) {
    if (lines[i].trim() === '') continue;
    seen++;
    if (!isPromptLine(lines[i])) continue;
    let rule = -1;
    for (let j = i - 1, k = 0; j >= 0 && k < 3; j--, k++) {
      if (lines[j].trim() === '') continue;
      if (isRuleLine(lines[j])) rule = j;
      break;
    }
    const statusBelow = lines.slice(i + 1).some(isStatusLine);
    if (isBoxed(lines[i]) || rule >= 0 || isEmptyPrompt(lines[i]) || statusBelow) return rule >= 0 ? rule : i;
  }
  return lines.length;
}

/**
 * The answer below the last line holding `key`, or null when the key is not
 * on the screen. `typed` is the message that was typed with the key, whose
 * echo is skipped.
 */
export function screenAnswer(screen: readonly string[], key: string, typed: string): string | null {
  let at = -1;
  for (let i = screen.length - 1; i >= 0; i--)
    if (screen[i].includes(key)) {
      at = i;
      break;
    }
  if (at < 0) return null;
  const echo = collapse(typed);
  let from = at + 1;
  while (from < screen.length) {
    const b = bare(screen[from]);
    if (b !== '' && !echo.includes(b)) break;
    from++;
  }
  const rest = screen.slice(from);
  const body = rest.slice(0, inputAreaStart(rest));
  const kept = body
    .filter((l) => !isRuleLine(l) && !isStatusLine(l) && !(isPromptLine(l) && isEmptyPrompt(l)))
    .map((l) => unbox(l).replace(/\s+$/, ''));
  while (kept.length && kept[0] === '') kept.shift();
  while (kept.length && kept[kept.length - 1] === '') kept.pop();
  const squeezed = kept.filter((l, i) => !(l === '' && kept[i - 1] === ''));
  const indent = Math.min(
    99,
    ...squeezed.filter((l) => l !== '').map((l) => l.length - l.trimStart().length),
  );
  const text = squeezed.map((l) => l.slice(Math.min(indent, l.length - l.trimStart().length))).join('\n');
  return text.trim() ? text : null;
}
