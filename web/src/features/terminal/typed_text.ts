// Text that the page types into a shell on the user's behalf: pasted text
// and file paths. Pasted text keeps no control character but tab, line feed
// and carriage return: an ESC or a CSI could end the program's bracketed
// paste early, and Ctrl+C, Ctrl+O or Ctrl+J-like keys act inside it too
// (bash ends the paste at a Ctrl+C and runs what follows), while any program
// in any pane may put text on the clipboard. Paths are quoted for the shell
// that reads them, and names holding control characters are refused, so that
// no file name can run a command.

export type QuoteKind = 'posix' | 'fish' | 'wsl' | 'powershell' | 'cmd';

/** C0 controls but tab, line feed and carriage return, and the C1 range. */
const PASTE_UNSAFE = /[\u0000-\u0008\u000b\u000c\u000e-\u001f\u0080-\u009f]/g;

/** Pasted text as keys can never read it: no control that acts as a key or an escape. */
export function stripPasteControls(text: string): string {
  return text.replace(PASTE_UNSAFE, '');
}

/** C0 controls but tab and line feed, DEL and the C1 range. */
const TYPED_UNSAFE = /[\u0000-\u0008\u000b-\u001f\u007f-\u009f]/g;

/**
 * Outside text (CI logs, review comments, issue bodies) built into a prompt
 * that is typed into an agent's terminal: no control character of it may
 * reach the terminal, where it could act as a key or an escape sequence.
 */
export function stripTypedControls(text: string): string {
  return text.replace(TYPED_UNSAFE, '');
}

/** Line ends become carriage returns; inside bracketed paste the text is wrapped. */
export function preparePaste(text: string, bracketed: boolean): string {
  const body = stripPasteControls(text).replace(/\r?\n/g, '\r');
  return bracketed ? `\u001b[200~${body}\u001b[201~` : body;
}

/** C0 controls, DEL and the C1 range: none of them belongs in a file name typed into a shell. */
export const hasControlCharacters = (text: string) => /[\u0000-\u001f\u007f-\u009f]/.test(text);

/** Characters a POSIX shell leaves alone in a word. */
const POSIX_PLAIN = /^[\p{L}\p{N}_./:@%+,=-]+$/u;
const WINDOWS_PLAIN = /^[\p{L}\p{N}_./:\\@+,=-]+$/u;

const base = (name: string) =>
  (name.split(/[\\/]/).pop() ?? '').replace(/\.(exe|cmd|bat|ps1)$/i, '').toLowerCase();

/** Which quoting a pane's shell reads: by its shell name and, for WSL, its start-up command. */
export function quoteKindFor(opts: {
  ssh: boolean;
  windows: boolean;
  shell: string;
  startup?: string;
  cwd?: string;
}): QuoteKind {
  const name = base(
    opts.shell
      .trim()
      .replace(/^(["'])(.*?)\1.*$/, '$2')
      .split(/\s+/)[0] ?? '',
  );
  if (name === 'fish') return 'fish';
  if (opts.ssh || !opts.windows) return 'posix';
  const cwd = opts.cwd ?? '';
  if (cwd.startsWith('/')) return /^\/[A-Za-z](\/|$)/.test(cwd) ? 'posix' : 'wsl';
  const startWord = (opts.startup ?? '').trim().split(/\s+/)[0] ?? '';
  if (base(startWord) === 'wsl' || name === 'wsl') return 'wsl';
  if (name === 'cmd') return 'cmd';
  if (name === 'bash' || name === 'sh' || name === 'zsh' || name === 'dash') return 'posix';
  return 'powershell';
}

/**
 * One path as a word of the given shell, or null when its name holds a
 * control character (such a name cannot be typed safely).
 */
export function quotePath(path: string, kind: QuoteKind): string | null {
  if (hasControlCharacters(path)) return null;
  let p = path;
  if (kind === 'wsl') {
    const drive = /^([A-Za-z]):\\(.*)$/s.exec(p);
    if (drive) p = `/mnt/${drive[1].toLowerCase()}/${drive[2].replace(/\\/g, '/')}`;
  }
  switch (kind) {
    case 'posix':
    case 'wsl':
      return POSIX_PLAIN.test(p) ? p : `'${p.replace(/'/g, `'\\''`)}'`;
    case 'fish':
      return POSIX_PLAIN.test(p) ? p : `'${p.replace(/[\\']/g, (c) => `\\${c}`)}'`;
    case 'powershell':
      return WINDOWS_PLAIN.test(p) ? p : `'${p.replace(/['\u2018\u2019\u201a\u201b]/g, (q) => q + q)}'`;
    case 'cmd':
      // cmd has no escape inside double quotes; a quote in a name is not typeable.
      if (p.includes('"')) return null;
      return WINDOWS_PLAIN.test(p) ? p : `"${p}"`;
  }
}

/**
 * The paths as typed words, each followed by a space; null (with the
 * offending name) when one of them cannot be typed safely.
 */
export function typedPathList(
  paths: readonly string[],
  kind: QuoteKind,
): { text: string } | { refused: string } {
  let text = '';
  for (const path of paths) {
    const word = quotePath(path, kind);
    if (word === null) return { refused: path };
    text += `${word} `;
  }
  return { text };
}
