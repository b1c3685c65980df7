// corvella opencode plugin: reports OpenCode's state to Corvella as status
// markers in the pane's terminal. Every error is swallowed: a reporting
// problem must never disturb the agent.
import { appendFileSync } from 'node:fs';

const SESSION_ID = /^[A-Za-z0-9][A-Za-z0-9._-]{5,127}$/;
const REPEAT_MS = 60000;
const ESC = '\u001b';
const BEL = '\u0007';

export const Corvella = async ({ directory } = {}) => {
  let folder = '';
  try {
    folder = String(directory || process.cwd())
      .replace(/[\u0000-\u001f\u007f]/g, '')
      .replace(/\\/g, '\\\\')
      .slice(0, 512);
  } catch {
    folder = '';
  }
  const parents = new Map();
  const lastSent = new Map();

  const root = (id) => {
    let at = id;
    for (let i = 0; i < 8 && parents.has(at); i++) at = parents.get(at);
    return at;
  };
  const wrap = (marker) => (process.env.TMUX ? `${ESC}Ptmux;${ESC}${marker}${ESC}\\` : marker);
  const send = (sessionId, state) => {
    if (typeof sessionId !== 'string' || !SESSION_ID.test(sessionId)) return;
    const now = Date.now();
    const last = lastSent.get(sessionId);
    // The busy status repeats on every step; once a minute is enough.
    if (last && last.state === state && now - last.at < REPEAT_MS) return;
    lastSent.set(sessionId, { state, at: now });
    const meta = wrap(`${ESC}]9999;corvella-meta;7;;opencode${BEL}`);
    const status = wrap(`${ESC}]9999;corvella;${state};${sessionId};${folder}${BEL}`);
    try {
      appendFileSync(process.env.CORVELLA_HOOK_OUT || '/dev/tty', meta + status);
    } catch {
      // No terminal to report to.
    }
  };

  return {
    event: async ({ event }) => {
      try {
        const type = event?.type;
        const props = event?.properties ?? {};
        if (type === 'session.created' || type === 'session.updated') {
          const info = props.info ?? {};
          if (info.id && info.parentID) parents.set(info.id, info.parentID);
          return;
        }
        if (type === 'session.status') {
          const id = props.sessionID;
          if (parents.has(id)) return;
          const kind = props.status?.type;
          if (kind === 'busy' || kind === 'retry') send(id, 'working');
          else if (kind === 'idle') send(id, 'done');
          return;
        }
        if (type === 'session.idle') {
          if (!parents.has(props.sessionID)) send(props.sessionID, 'done');
          return;
        }
        if (type === 'permission.asked' || type === 'question.asked') {
          send(root(props.sessionID), 'waiting');
          return;
        }
        if (type === 'permission.replied' || type === 'question.replied' || type === 'question.rejected') {
          send(root(props.sessionID), 'working');
        }
      } catch {
        // A malformed event changes nothing.
      }
    },
  };
};
