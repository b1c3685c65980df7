// Test support: runs the shipped scripts with a private HOME and answers
// the bridge's requests the way the desktop would, through reply files.

import { spawn } from 'node:child_process';
import {
  chmodSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  renameSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { BRIDGE_SCRIPT, HOOK_SCRIPT } from './scripts';

export interface Sent {
  id: string;
  request: Record<string, unknown>;
}

const ESCAPE = /\x1b\]9998;kx-req;([A-Za-z0-9_-]+);([A-Za-z0-9+/=]*)\x07/g;

/** The plain escapes in `bytes`, tmux envelopes unwrapped. */
export function sentRequests(bytes: string): Sent[] {
  const plain = bytes.replace(/\x1bPtmux;\x1b(\x1b\][^\x07]*\x07)\x1b\\/g, '$1');
  return [...plain.matchAll(ESCAPE)].map((m) => ({
    id: m[1],
    request: JSON.parse(Buffer.from(m[2], 'base64').toString('utf8')),
  }));
}

export function makeHome(): string {
  const home = mkdtempSync(join(tmpdir(), 'corvella-remote-'));
  mkdirSync(join(home, '.corvella'), { mode: 0o700 });
  return home;
}

export function installScripts(home: string): { bridge: string; hook: string } {
  const bridge = join(home, '.corvella', 'corvella');
  const hook = join(home, '.corvella', 'agent-hook.sh');
  writeFileSync(bridge, BRIDGE_SCRIPT);
  writeFileSync(hook, HOOK_SCRIPT);
  chmodSync(bridge, 0o755);
  chmodSync(hook, 0o755);
  return { bridge, hook };
}

export interface RunResult {
  code: number | null;
  stdout: string;
  stderr: string;
}

export function run(
  argv: string[],
  opts: { env?: Record<string, string>; input?: string; cwd?: string } = {},
): Promise<RunResult> {
  return new Promise((resolve, reject) => {
    const child = spawn(argv[0], argv.slice(1), {
      env: { PATH: process.env.PATH ?? '/usr/bin:/bin', LANG: 'C.UTF-8', ...opts.env },
      cwd: opts.cwd,
      stdio: ['pipe', 'pipe', 'pipe'],
    });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => (stdout += d));
    child.stderr.on('data', (d) => (stderr += d));
    child.on('error', reject);
    child.on('close', (code) => resolve({ code, stdout, stderr }));
    // A script that exits without reading its input closes the pipe first.
    child.stdin.on('error', () => undefined);
    child.stdin.end(opts.input ?? '');
  });
}

/**
 * Answers every request that appears in `out` with `answer(request)` as
 * the reply file's content, until stopped.
 */
export function answerer(home: string, out: string, answer: (s: Sent) => string | null) {
  const answered = new Set<string>();
  const seen: Sent[] = [];
  const timer = setInterval(() => {
    if (!existsSync(out)) return;
    for (const s of sentRequests(readFileSync(out, 'latin1').replace(/[^\x00-\x7f]/g, ''))) {
      if (answered.has(s.id)) continue;
      answered.add(s.id);
      seen.push(s);
      const content = answer(s);
      if (content === null) continue;
      const part = join(home, '.corvella', `reply-${s.id}.part`);
      writeFileSync(part, content);
      // Renamed into place like the desktop does, so it appears whole.
      renameSync(part, join(home, '.corvella', `reply-${s.id}`));
    }
  }, 20);
  return { seen, stop: () => clearInterval(timer) };
}
