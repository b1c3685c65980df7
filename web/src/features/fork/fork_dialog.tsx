// The fork dialog: the new tab's title, the worktree box with its branch
// name, the command the new tab runs, and the permission note.

import { useMemo, useState } from 'react';
import { useTranslate } from '../../ui/use_translate';
import { useStore } from '../../store/main_access';
import { ModalBackdrop } from '../../ui/modal_backdrop';
import {
  default_fork_branch,
  fork_startup,
  fork_title,
  sanitize_branch,
  skips_permissions,
  worktree_possible,
} from './fork_command';
import { forkConversation } from './fork_open';
import type { ForkRequest } from './fork_request';
import { useNameSeen } from '../../ui/shown_text';

const isRequest = (v: unknown): v is ForkRequest =>
  typeof v === 'object' && v !== null && 'ref' in v && 'kind' in v && 'shell' in v;

export function ForkDialogHost() {
  const value = useStore((s) => s.forkDialog);
  // The dialog works on the request as it was when it opened.
  return isRequest(value) ? <ForkDialog req={value} key={JSON.stringify(value)} /> : null;
}

function ForkDialog({ req }: { req: ForkRequest }) {
  const t = useTranslate();
  const seenName = useNameSeen();
  const close = () => useStore.getState().openForkDialog(null);
  const possible = worktree_possible(req.shell, req.cwd);
  const [ticked, setTicked] = useState(true);
  const [branch, setBranch] = useState(() => default_fork_branch());
  const useTree = possible && ticked;
  const clean = sanitize_branch(branch);
  const startup = useMemo(
    () => fork_startup(req, useTree ? clean : undefined).startup,
    [req, useTree, clean],
  );
  const blocked = useTree && clean === '';
  const go = () => {
    if (blocked) return;
    close();
    forkConversation(req, useTree ? clean : undefined);
  };
  return (
    <ModalBackdrop onClose={close}>
      <div className="confirm-card prompt-wide fork-dialog" role="dialog" aria-modal="true">
        <div className="modal-head">
          <b>{t('fork.title')}</b>
          <button type="button" className="btn icon" title={t('common.cancel')} onClick={close}>
            ×
          </button>
        </div>
        <div className="prompt-hint">
          {t('fork.sub', { name: seenName(req.title) })}
          <br />→ {fork_title(seenName(req.title))}
        </div>
        <label title={possible ? undefined : t('fork.worktreeOff')}>
          <input
            type="checkbox"
            className="fork-worktree"
            checked={useTree}
            disabled={!possible}
            onChange={(e) => setTicked(e.target.checked)}
          />{' '}
          {t('fork.worktree')}
        </label>
        <div className="prompt-hint">{t(possible ? 'fork.worktreeHint' : 'fork.worktreeOff')}</div>
        {useTree && (
          <label>
            {t('fork.branch')}
            <input
              className="fork-branch"
              autoFocus
              value={branch}
              onChange={(e) => setBranch(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === 'Enter' && !e.nativeEvent.isComposing) go();
              }}
            />
          </label>
        )}
        <label>
          {t('fork.command')}
          <textarea className="fork-command" readOnly rows={3} value={startup} />
        </label>
        {skips_permissions(req.ref) && <div className="warn-line">⚠ {t('fork.skipPerm')}</div>}
        <div className="confirm-actions">
          <button type="button" className="btn" onClick={close}>
            {t('common.cancel')}
          </button>
          <button
            type="button"
            className="btn primary fork-go"
            disabled={blocked}
            autoFocus={!useTree}
            onClick={go}
          >
            ↱ {t('fork.go')}
          </button>
        </div>
      </div>
    </ModalBackdrop>
  );
}
