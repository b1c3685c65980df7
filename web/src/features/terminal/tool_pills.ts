// The lines the missing-tool pills type: installing tmux or an agent
// program, putting the usual user folders on PATH, and the command a tmux
// start-up line would have run.

export const TMUX_INSTALL =
  'sudo apt-get install -y tmux || sudo dnf install -y tmux || sudo yum install -y tmux || sudo apk add tmux || sudo pacman -S --noconfirm tmux';

export const PATH_LINE = 'export PATH="$HOME/.local/bin:$HOME/.npm-global/bin:$HOME/.cargo/bin:$PATH"';

// Every agent comes from its package registry through the package tool,
// which checks what it downloads; no script is fetched and piped to a shell.
const INSTALL_LINES: Record<string, string> = {
  claude: 'npm install -g @anthropic-ai/claude-code',
  codex: 'npm install -g @openai/codex',
  gemini: 'npm install -g @google/gemini-cli',
  opencode: 'npm install -g opencode-ai',
  aider: 'python3 -m pip install -U aider-install && aider-install',
};

/** The install line of a missing program (by its last path component), or null. */
export function installLine(program: string): string | null {
  const name = program.split(/[\\/]/).pop() ?? '';
  return INSTALL_LINES[name] ?? null;
}

const SESSION_WORDS = ['new', 'new-session', 'a', 'attach', 'attach-session'];
const VALUED_OPTIONS = ['-s', '-c', '-t', '-n'];

/** The command inside a tmux start-up line; any other line as it is. */
export function commandInsideTmux(line: string): string {
  const words = line.trim().split(/\s+/).filter(Boolean);
  if (words[0] !== 'tmux') return line;
  let i = 1;
  if (i < words.length && SESSION_WORDS.includes(words[i])) i++;
  while (i < words.length && words[i].startsWith('-')) i += VALUED_OPTIONS.includes(words[i]) ? 2 : 1;
  return words.slice(i).join(' ');
}

/** "Install {cmd} and run": the install line, the PATH line and the start-up command when there is one. */
export function installAndRun(program: string, startup: string): string | null {
  const install = installLine(program);
  if (!install) return null;
  return [install, PATH_LINE, startup].filter(Boolean).join(' && ');
}

/** "Add ~/.local/bin to PATH and retry". */
export function pathAndRetry(startup: string): string {
  return [PATH_LINE, startup].filter(Boolean).join(' && ');
}
