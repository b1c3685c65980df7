// The new-worktree dialog: a target, a repository, a branch and an agent
// command; what the new folder will receive; and the line the new tab runs
// (or, on a native Windows shell, the worktree the app makes itself).

import { useEffect, useRef, useState } from 'react';
import type { WorktreePrepResult } from '../../api/records';
import { useTranslate } from '../../ui/use_translate';
import { backendApi } from '../../ipc/backend_api';
import { useStore } from '../../store/main_access';
import { panesOf } from '../../store/tab_types';
import { ModalBackdrop } from '../../ui/modal_backdrop';
import { for_reader } from '../coord/coord_spawn';
import { onWindows } from '../tabs/pane_rules';
import { shellKindOf } from '../tabs/restore';
import { quoteKindFor } from '../terminal/typed_text';
import {
  buildWorktree,
  created_startup,
  format_kb,
  native_worktree,
  prep_choice,
  remember_setup_accepted,
  setup_then_agent,
} from './worktree_lines';
import { asSeen } from '../../ui/shown_text';

const AGENTS = ['claude', 'codex', 'gemini', 'opencode'];
const PREP_DELAY_MS = 400;
const BIG_KB = 20480;
const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));

function startFields() {
  const s = useStore.getState();
  const tab = s.tabs.find((t) => t.id === s.activeTabId);
  const pane = tab
    ? (panesOf(tab.layout).find((p) => p.id === tab.activePaneId) ?? panesOf(tab.layout)[0])
    : undefined;
  return { target: pane?.serverId ?? '', repo: pane?.cwd || pane?.launchCwd || '' };
}

export function WorktreeModal() {
  const t = useTranslate();
  const servers = useStore((s) => s.servers);
  const settings = useStore((s) => s.settings);
  const localShell = useStore((s) => s.localShellName);
  const [initial] = useState(startFields);
  const [target, setTarget] = useState(initial.target);
  const [repo, setRepo] = useState(initial.repo);
  const [branch, setBranch] = useState('');
  const [agent, setAgent] = useState('claude');
  const [edited, setEdited] = useState<string | null>(null);
  const [answer, setAnswer] = useState<WorktreePrepResult | null>(null);
  const [checking, setChecking] = useState(false);
  const [prepError, setPrepError] = useState('');
  const [creating, setCreating] = useState(false);
  const [createError, setCreateError] = useState('');
  const branchField = useRef<HTMLInputElement>(null);
  const close = () => useStore.getState().toggleWorktreeModal(false);

  const server = servers.find((s) => s.id === target) ?? null;
  const ssh = !!server && server.kind !== 'local';

  useEffect(() => branchField.current?.focus(), []);

  useEffect(() => {
    setAnswer(null);
    setPrepError('');
    const path = repo.trim();
    if (!path) {
      setChecking(false);
      return;
    }
    setChecking(true);
    let live = true;
    const timer = setTimeout(() => {
      backendApi
        .worktreePrep(path, ssh && server ? server.id : null)
        .then((a) => live && setAnswer(a))
        .catch((err) => live && setPrepError(errorText(err)))
        .finally(() => live && setChecking(false));
    }, PREP_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [repo, target, ssh, server]);

  const windows = onWindows();
  const shell = String(settings?.defaultShell ?? '') || localShell;
  const kind = shellKindOf(String(settings?.defaultShell ?? ''), windows);
  const native = native_worktree(windows, !ssh, kind);
  const copyOn = settings?.worktreeCopyIncludes !== false;
  const setupOn = settings?.worktreeRunSetup !== false;
  const choice = prep_choice(answer, copyOn, setupOn);
  const plan = buildWorktree(repo || '<repo>', branch || '<branch>', agent || 'claude', choice);
  const shown = native ? setup_then_agent(kind, choice.setup, agent || 'claude') : plan.cmd;
  const command = edited ?? shown;
  const canCreate = repo.trim() !== '' && branch.trim() !== '' && !creating;

  const setSetting = (patch: Record<string, boolean>) => {
    setEdited(null);
    useStore.getState().updateSettings(patch);
  };

  const create = async () => {
    if (!canCreate) return;
    const name = branch.trim();
    const path = repo.trim();
    const s = useStore.getState();
    if (native) {
      const wt = buildWorktree(path, name, agent || 'claude').wt;
      setCreating(true);
      setCreateError('');
      try {
        const made = await backendApi.worktreeCreate(path, name, wt, choice.top || path, choice.copy ?? []);
        const setup = edited === null ? choice.setup : undefined;
        const startup = created_startup(kind, {
          wt,
          copied: made.copied,
          failed: made.failed,
          setup,
          agent: edited ?? (agent || 'claude'),
        });
        if (setup) remember_setup_accepted(choice.top ?? '', setup);
        s.openLocalTab(name, { startup, cwd: wt, serverId: server?.id });
        close();
      } catch (err) {
        setCreateError(errorText(err));
      } finally {
        setCreating(false);
      }
      return;
    }
    if (edited === null && choice.setup?.length) remember_setup_accepted(choice.top ?? '', choice.setup);
    if (server && ssh) s.openSshTab(server, null, { startup: command, title: name });
    else {
      const reader = quoteKindFor({ ssh: false, windows, shell });
      s.openLocalTab(name, { startup: for_reader(command, reader), serverId: server?.id });
    }
    close();
  };

  const safe = answer?.includes.filter((e) => !e.tooBig) ?? [];
  const big = answer?.includes.filter((e) => e.tooBig) ?? [];

  const prepArea = () => {
    if (prepError) return <div className="warn-line">{t('worktree.prepFailed', { error: prepError })}</div>;
    if (checking && !answer) return <div>{t('worktree.prepChecking')}</div>;
    if (!answer || !answer.ok) return <div>{t('worktree.prepNoRepo')}</div>;
    const copyLabel =
      safe.length === 0
        ? t('worktree.copyEmpty')
        : safe.length === 1
          ? t('worktree.copyOne', { first: safe[0].path })
          : t('worktree.copyMany', { first: safe[0].path, n: safe.length - 1 });
    return (
      <>
        {!answer.hasIncludeFile ? (
          <div>{t('worktree.copyNoFile')}</div>
        ) : (
          <>
            <label className="term-card-check">
              <input
                type="checkbox"
                className="wt-copy"
                disabled={safe.length === 0}
                checked={copyOn}
                onChange={(e) => setSetting({ worktreeCopyIncludes: e.target.checked })}
              />{' '}
              {copyLabel}
            </label>
            {safe.length > 1 && (
              <details>
                <summary>{t('worktree.copyList')}</summary>
                <ul>
                  {safe.map((e) => (
                    <li key={e.path}>
                      {asSeen(e.path)} <span className="muted">{format_kb(e.kb)}</span>
                    </li>
                  ))}
                </ul>
              </details>
            )}
            {big.length > 0 && (
              <div className="warn-line">
                {t('worktree.copyBig', {
                  max: format_kb(BIG_KB),
                  list: big.map((e) => `${e.path} (${format_kb(e.kb)})`).join(', '),
                })}
              </div>
            )}
            {answer.truncated && <div className="muted">{t('wtc.truncated', { n: 200 })}</div>}
          </>
        )}
        {answer.setupError ? (
          <div className="warn-line">{answer.setupError}</div>
        ) : answer.setup.length > 0 ? (
          <label className="term-card-check">
            <input
              type="checkbox"
              className="wt-setup"
              checked={setupOn}
              onChange={(e) => setSetting({ worktreeRunSetup: e.target.checked })}
            />{' '}
            {t('worktree.setupRun')} <code>{answer.setup.join(' && ')}</code>
          </label>
        ) : (
          <div className="muted">{t('worktree.setupNone')}</div>
        )}
      </>
    );
  };

  return (
    <ModalBackdrop onClose={close}>
      <div className="confirm-card prompt-wide worktree-modal" role="dialog" aria-modal="true">
        <div className="modal-head">
          <b>{t('worktree.title')}</b>
          <button type="button" className="btn icon" title={t('common.cancel')} onClick={close}>
            ×
          </button>
        </div>
        <div className="prompt-hint">{t('worktree.subtitle')}</div>
        <label>
          {t('worktree.target')}
          <select
            className="confirm-input wt-target"
            value={target}
            onChange={(e) => setTarget(e.target.value)}
          >
            <option value="">{t('worktree.localShell')}</option>
            {servers.map((s) => (
              <option key={s.id} value={s.id}>
                {asSeen(s.name)} {s.kind === 'local' ? '(Local)' : '(SSH)'}
              </option>
            ))}
          </select>
        </label>
        <label>
          {t('worktree.repo')}
          <input
            className="confirm-input wt-repo"
            placeholder="/path/to/repo"
            value={repo}
            onChange={(e) => {
              setRepo(e.target.value);
              setEdited(null);
            }}
          />
        </label>
        <label>
          {t('worktree.branch')}
          <input
            ref={branchField}
            className="confirm-input wt-branch"
            placeholder="fix-login"
            value={branch}
            onChange={(e) => {
              setBranch(e.target.value);
              setEdited(null);
            }}
            onKeyDown={(e) => {
              if (e.key === 'Enter' && !e.nativeEvent.isComposing) void create();
            }}
          />
        </label>
        <label>
          {t('worktree.agent')}
          <input
            className="confirm-input wt-agent"
            value={agent}
            onChange={(e) => {
              setAgent(e.target.value);
              setEdited(null);
            }}
          />
        </label>
        <div className="wt-agents">
          {AGENTS.map((a) => (
            <button
              type="button"
              key={a}
              className={a === agent ? 'btn primary' : 'btn'}
              onClick={() => {
                setAgent(a);
                setEdited(null);
              }}
            >
              {a}
            </button>
          ))}
        </div>
        <fieldset className="wt-prep">
          <legend>{t('worktree.prepTitle')}</legend>
          {prepArea()}
        </fieldset>
        <label>
          {t('worktree.command')}
          <textarea
            className="confirm-input prompt-text wt-command"
            rows={3}
            spellCheck={false}
            value={command}
            onChange={(e) => setEdited(e.target.value)}
          />
        </label>
        <div className="prompt-hint">
          {native ? t('worktree.nativeNote', { wt: plan.wt }) : t('worktree.note')}
        </div>
        {createError && <div className="warn-line">{createError}</div>}
        <div className="confirm-actions">
          <button type="button" className="btn" onClick={close}>
            {t('common.cancel')}
          </button>
          <button
            type="button"
            className="btn primary wt-create"
            disabled={!canCreate}
            onClick={() => void create()}
          >
            {t('worktree.create')}
          </button>
        </div>
      </div>
    </ModalBackdrop>
  );
}

export default WorktreeModal;
