// The fan-out launcher (one instruction, several agents) and the stack of
// group cards that follow each member's state. Both only show the fan-out
// store and call its operations.

import { useEffect, useRef, useState } from 'react';
import { useTranslate } from '../../ui/use_translate';
import { translate } from '../../i18n/translate';
import { useStore } from '../../store/main_access';
import { readText, writeText } from '../../ipc/local_storage';
import { ModalBackdrop } from '../../ui/modal_backdrop';
import { checkSetup } from '../setup/setup_check';
import { paneOfTab } from './checkpoints';
import {
  FANOUT_KINDS,
  MAX_AGENTS,
  line_up,
  settle_counts,
  type Availability,
  type Counts,
  type FanoutGroup,
  type FanoutKind,
} from './fanout_model';
import {
  TEST_KEY,
  close_launcher,
  forget_group,
  open_compare,
  progress_of,
  start_fanout,
  state_of,
  useFanout,
} from './fanout_store';
import { asSeen } from '../../ui/shown_text';

const SIGNS: Record<string, string> = {
  working: '●',
  waiting: '!',
  stalled: '!',
  done: '✓',
  idle: '○',
  gone: '×',
};
const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));

function Launcher({ launch }: { launch: { cwd: string; serverId: string } }) {
  const t = useTranslate();
  const allServers = useStore((s) => s.servers);
  const servers = allServers.filter((x) => x.kind === undefined || x.kind === 'ssh');
  const coordEnabled = useStore((s) => s.settings?.coordEnabled === true);
  const [prompt, setPrompt] = useState('');
  const [serverId, setServerId] = useState(launch.serverId);
  const [folder, setFolder] = useState(launch.cwd);
  const [counts, setCounts] = useState<Counts>({ claude: 2, codex: 0, gemini: 0, opencode: 0 });
  const [worktrees, setWorktrees] = useState(true);
  const [testCmd, setTestCmd] = useState(() => readText(TEST_KEY) ?? '');
  const [avail, setAvail] = useState<Partial<Record<FanoutKind, Availability>>>({});
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const checked = useRef(0);

  useEffect(() => {
    const round = ++checked.current;
    setAvail({});
    const server = servers.find((s) => s.id === serverId) ?? null;
    checkSetup(server, { coordEnabled })
      .then((check) => {
        if (round !== checked.current) return;
        const found: Partial<Record<FanoutKind, Availability>> = {};
        for (const kind of FANOUT_KINDS) {
          const item = check.items.find((i) => i.id === kind);
          found[kind] =
            !item || item.state === 'na' ? 'unknown' : item.state === 'missing' ? 'missing' : 'ok';
        }
        setAvail(found);
        setCounts((c) => settle_counts(c, found));
      })
      // A failed check marks nothing missing.
      .catch(() => undefined);
    // Only a change of server asks again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [serverId]);

  const total = FANOUT_KINDS.reduce((n, k) => n + counts[k], 0);
  const agents = line_up(counts);
  const canSend = prompt.trim() !== '' && folder.trim() !== '' && total > 0 && !busy;

  const changeServer = (id: string) => {
    setServerId(id);
    const saved = servers.find((s) => s.id === id);
    const cwd = typeof saved?.cwd === 'string' ? saved.cwd : '';
    setFolder(cwd || (id === launch.serverId ? launch.cwd : ''));
  };

  const send = async () => {
    if (!canSend) return;
    writeText(TEST_KEY, testCmd.trim());
    setBusy(true);
    setError('');
    try {
      const group = await start_fanout({ prompt, agents, worktrees, serverId, cwd: folder, testCmd });
      const s = useStore.getState();
      s.showToast(translate(s.locale, 'fanout.started', { n: group.members.length }), 3500, 'success');
      close_launcher();
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
  };

  return (
    <ModalBackdrop onClose={close_launcher}>
      <div className="confirm-card prompt-wide fanout-launcher" role="dialog" aria-modal="true">
        <div className="modal-head">
          <b>{t('fanout.title')}</b>
          <button type="button" className="btn icon" title={t('common.cancel')} onClick={close_launcher}>
            ×
          </button>
        </div>
        <div className="prompt-hint">{t('fanout.sub')}</div>
        <label>
          {t('fanout.prompt')}
          <textarea
            autoFocus
            rows={4}
            className="confirm-input prompt-text fan-prompt"
            placeholder={t('fanout.promptPh')}
            value={prompt}
            onChange={(e) => setPrompt(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter' && (e.ctrlKey || e.metaKey) && !e.nativeEvent.isComposing) {
                e.preventDefault();
                void send();
              }
            }}
          />
        </label>
        <label>
          {t('fanout.where')}
          <select
            className="confirm-input fan-where"
            value={serverId}
            onChange={(e) => changeServer(e.target.value)}
          >
            <option value="">{t('fanout.thisPc')}</option>
            {servers.map((s) => (
              <option key={s.id} value={s.id}>
                {asSeen(s.name)}
              </option>
            ))}
          </select>
        </label>
        <label>
          {t('fanout.folder')}
          <input
            className="confirm-input fan-folder"
            placeholder="/path/to/repo"
            value={folder}
            onChange={(e) => setFolder(e.target.value)}
          />
        </label>
        <div>{t('fanout.agents', { n: total, max: MAX_AGENTS })}</div>
        <div className="fan-kinds">
          {FANOUT_KINDS.map((kind) => (
            <div key={kind} className={`fan-kind fan-kind-${kind}`}>
              <span>{t(`fanout.agent.${kind}`)}</span>
              {avail[kind] === 'missing' ? (
                <span className="muted">{t('fanout.notInstalled')}</span>
              ) : (
                <span>
                  <button
                    type="button"
                    className="btn fan-minus"
                    disabled={counts[kind] === 0}
                    onClick={() => setCounts((c) => ({ ...c, [kind]: Math.max(0, c[kind] - 1) }))}
                  >
                    −
                  </button>
                  <b className="fan-count">{counts[kind]}</b>
                  <button
                    type="button"
                    className="btn fan-plus"
                    disabled={total >= MAX_AGENTS}
                    onClick={() =>
                      setCounts((c) => (total >= MAX_AGENTS ? c : { ...c, [kind]: c[kind] + 1 }))
                    }
                  >
                    +
                  </button>
                </span>
              )}
            </div>
          ))}
        </div>
        {total > 0 && (
          <div className="muted fan-lineup">
            {agents.map((k, i) => `${String.fromCharCode(65 + i)} ${k}`).join(' · ')}
          </div>
        )}
        <label className="term-card-check">
          <input
            type="checkbox"
            className="fan-worktrees"
            checked={worktrees}
            onChange={(e) => setWorktrees(e.target.checked)}
          />{' '}
          {t('fanout.worktrees')}
        </label>
        <div className={worktrees ? 'muted' : 'warn-line'}>
          {t(worktrees ? 'fanout.worktreesHint' : 'fanout.sameFolderWarn')}
        </div>
        <label>
          {t('fanout.testCmd')}
          <input
            className="confirm-input fan-test"
            placeholder="npm test"
            value={testCmd}
            onChange={(e) => setTestCmd(e.target.value)}
          />
        </label>
        <div className="muted">{t('fanout.testHint')}</div>
        {error && <div className="warn-line fan-error">{error}</div>}
        <div className="confirm-actions">
          <span className="muted">Ctrl+Enter</span>
          <button type="button" className="btn" onClick={close_launcher}>
            {t('common.cancel')}
          </button>
          <button
            type="button"
            className="btn primary fan-send"
            disabled={!canSend}
            onClick={() => void send()}
          >
            {busy ? t('fanout.starting') : t('fanout.go', { n: total })}
          </button>
        </div>
      </div>
    </ModalBackdrop>
  );
}

function GroupCard({ group }: { group: FanoutGroup }) {
  const t = useTranslate();
  const [folded, setFolded] = useState(false);
  const progress = progress_of(group);
  const prompt = group.prompt.replace(/\s+/g, ' ');
  return (
    <div className={`fanout-card${progress.allFinished ? ' ready' : ''}`} data-group={group.id}>
      <div className="fanout-card-head">
        <button type="button" className="btn flat" title={group.prompt} onClick={() => setFolded(!folded)}>
          ⑂ {prompt}
        </button>
        <span className="fanout-progress">
          {t('fanout.progress', { done: progress.finished, n: progress.total })}
        </span>
        <button
          type="button"
          className="btn icon"
          title={t('fanout.forget')}
          onClick={() => forget_group(group.id)}
        >
          ×
        </button>
      </div>
      {!folded && (
        <div className="fanout-members">
          {group.members.map((m) => {
            const state = state_of(group, m);
            const tab = useStore
              .getState()
              .tabs.find((x) => x.fanout?.id === group.id && x.fanout.letter === m.letter);
            return (
              <button
                type="button"
                key={m.letter}
                className={`btn fanout-member state-${state}`}
                title={m.wt}
                disabled={!tab}
                onClick={() => tab && useStore.getState().setActive(tab.id)}
              >
                {m.letter} {m.agent} {SIGNS[state] ?? '○'} {t(`fanout.state.${state}`)}
                {group.picked === m.letter ? ` · ${t('fanout.picked')}` : ''}
              </button>
            );
          })}
        </div>
      )}
      <div className="fanout-card-foot">
        <button
          type="button"
          className={progress.allFinished ? 'btn primary fan-compare' : 'btn fan-compare'}
          onClick={() => open_compare(group.id)}
        >
          {t('fanout.compare')}
        </button>
        {!progress.allFinished && progress.finished > 0 && (
          <span className="muted">{t('fanout.compareSome')}</span>
        )}
      </div>
    </div>
  );
}

export function FanoutPanel() {
  const launch = useFanout((s) => s.launch);
  const groups = useFanout((s) => s.groups);
  // Redrawn whenever a fan-out tab's agent state changes.
  useStore((s) =>
    s.tabs
      .filter((t) => t.fanout)
      .map((t) => {
        const pane = paneOfTab(t);
        return `${t.id}:${pane?.agentState ?? ''}:${pane?.status ?? ''}`;
      })
      .join(','),
  );
  const tabs = useStore.getState().tabs;
  const shown = groups.filter((g) => g.picked || tabs.some((t) => t.fanout?.id === g.id));
  return (
    <>
      {launch && <Launcher launch={launch} />}
      {shown.length > 0 && (
        <div className="fanout-stack">
          {shown.map((g) => (
            <GroupCard key={g.id} group={g} />
          ))}
        </div>
      )}
    </>
  );
}

export default FanoutPanel;
