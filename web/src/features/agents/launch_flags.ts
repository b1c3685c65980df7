// The launch flags of an agent's argument list that matter when its
// conversation is resumed later: permission, model, sandbox and tool
// options are kept; options that choose or continue a conversation, prompt
// texts and anything unsafe to type back into a shell are dropped.

import type { AgentKind } from '../../store/tab_types';

interface FlagTable {
  bare: readonly string[];
  valued: readonly string[];
  /** Conversation-choosing options, dropped with their value. */
  choosing: readonly string[];
  /** Options dropped alone. */
  dropped: readonly string[];
}

// Claude Code and Codex choose and continue conversations alike.
const CLAUDE_CODEX_CHOOSING = ['--resume', '-r', '--session-id'];
const CLAUDE_CODEX_DROPPED = ['--continue', '--fork-session'];

const TABLES: Record<AgentKind, FlagTable> = {
  claude: {
    bare: [
      '--dangerously-skip-permissions',
      '--allow-dangerously-skip-permissions',
      '--strict-mcp-config',
      '--verbose',
      '--ide',
    ],
    valued: [
      '--permission-mode',
      '--model',
      '--fallback-model',
      '--add-dir',
      '--allowedTools',
      '--allowed-tools',
      '--disallowedTools',
      '--disallowed-tools',
      '--mcp-config',
      '--settings',
      '--agent',
    ],
    choosing: CLAUDE_CODEX_CHOOSING,
    dropped: CLAUDE_CODEX_DROPPED,
  },
  codex: {
    bare: ['--dangerously-bypass-approvals-and-sandbox', '--yolo', '--search', '--oss'],
    valued: [
      '-m',
      '--model',
      '-s',
      '--sandbox',
      '-a',
      '--ask-for-approval',
      '-p',
      '--profile',
      '-c',
      '--config',
      '--add-dir',
    ],
    choosing: CLAUDE_CODEX_CHOOSING,
    dropped: CLAUDE_CODEX_DROPPED,
  },
  gemini: {
    bare: ['-y', '--yolo'],
    valued: ['-m', '--model', '--approval-mode'],
    choosing: ['--resume', '-r', '--session-id', '--session-file'],
    dropped: ['--continue'],
  },
  opencode: {
    bare: ['--auto'],
    valued: ['-m', '--model', '--agent'],
    choosing: ['--session', '-s'],
    dropped: ['--continue', '-c', '--fork'],
  },
};

const SEPARATORS = new Set(['&&', '||', ';', '|', '&']);
const SAFE_TOKEN = /^[A-Za-z0-9_+=:,./~-]+$/;

/** The option name of a token: "--x=v" names "--x" (the value is inline); anything else is itself. */
function optionName(token: string): { name: string; inline: boolean } {
  const eq = token.indexOf('=');
  if (token.startsWith('--') && eq > 0) return { name: token.slice(0, eq), inline: true };
  return { name: token, inline: false };
}

/** The kept flags of `args` joined by single spaces ("" when none). */
export function launchFlags(agent: AgentKind, args: readonly string[]): string {
  const table = TABLES[agent];
  const kept: string[] = [];
  const keptNames = new Set<string>();
  let fullAuto = false;
  for (let i = 0; i < args.length; i++) {
    const token = args[i];
    if (SEPARATORS.has(token)) break;
    const { name, inline } = optionName(token);
    if (agent === 'codex' && token === '--full-auto') {
      fullAuto = true;
      continue;
    }
    if (table.dropped.includes(name)) continue;
    if (table.choosing.includes(name)) {
      const next = args[i + 1];
      if (!inline && next !== undefined && !next.startsWith('-')) i++;
      continue;
    }
    const bare = table.bare.includes(name);
    const valued = table.valued.includes(name);
    if (!bare && !valued) continue;
    if (bare || inline) {
      if (SAFE_TOKEN.test(token)) {
        kept.push(token);
        keptNames.add(name);
      }
      continue;
    }
    const value = args[i + 1];
    if (value === undefined || SEPARATORS.has(value)) break;
    i++;
    if (SAFE_TOKEN.test(value)) {
      kept.push(token, value);
      keptNames.add(name);
    }
  }
  if (fullAuto) {
    // --full-auto stands for these two unless the arguments set them.
    if (!keptNames.has('-s') && !keptNames.has('--sandbox')) kept.push('--sandbox', 'workspace-write');
    if (!keptNames.has('-a') && !keptNames.has('--ask-for-approval'))
      kept.push('--ask-for-approval', 'on-request');
  }
  return kept.join(' ');
}
