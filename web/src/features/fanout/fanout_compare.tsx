// The comparison view of one fan-out: each member's changes, tests and last
// answer side by side, two diffs next to each other, the pick and the
// clean-up. All git work happens in the store.

import { useEffect, useRef, useState } from 'react';
import { useTranslate } from '../../ui/use_translate';
import { useStore } from '../../store/main_access';
import { ModalBackdrop } from '../../ui/modal_backdrop';
import { askChoice, askConfirm } from '../../ui/question_cards';
import { changed_files_union, member_tab, type CompareRow, type FanoutGroup } from './fanout_model';
import {
  clean_up_group,
  close_compare,
  compare_group,
  has_pr_opener,
  member_diff,
  pick_member,
  run_group_tests,
  useFanout,
} from './fanout_store';

const DIFF_LINES = 3000;
const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));

function lineClass(line: string): string {
  if (line.startsWith('diff --git')) return 'diff-file';
  if (line.startsWith('@@')) return 'diff-hunk';
  if (line.startsWith('+') && !line.startsWith('+++')) return 'diff-add';
  if (line.startsWith('-') && !line.startsWith('---')) return 'diff-del';
  return '';
}

function DiffPane({ text }: { text: string | undefined }) {
  const t = useTranslate();
  if (text === undefined) return <pre className="fan-diff">{t('fanout.reading')}</pre>;
  if (text.startsWith('! ')) return <pre className="fan-diff warn-line">{text}</pre>;
  if (text === '') return <pre className="fan-diff">{t('fanout.noChanges')}</pre>;
  return (
    <pre className="fan-diff">
      {text
        .split('\n')
        .slice(0, DIFF_LINES)
        .map((line, i) => (
          <div key={i} className={lineClass(line)}>
            {line === '' ? ' ' : line}
          </div>
        ))}
    </pre>
  );
}

function Row({
  row,
  group,
  busy,
  acting,
  pick,
}: {
  row: CompareRow;
  group: FanoutGroup;
  busy: boolean;
  acting: boolean;
  pick: () => void;
}) {
  const t = useTranslate();
  const changes = row.error
    ? row.error
    : row.stat
      ? `${t('fanout.files', { n: row.stat.files })} +${row.stat.added} −${row.stat.removed}`
      : busy
        ? t('fanout.reading')
        : '—';
  return (
    <div className="fan-col" data-letter={row.letter}>
      <b>
        {row.letter} {row.agent} · {t(`fanout.state.${row.state}`)}
      </b>
      <div className="fan-changes">{changes}</div>
      {row.testing ? (
        <div>{t('fanout.testing')}</div>
      ) : (
        row.test && (
          <details className={`fan-test-result verdict-${row.test.verdict}`}>
            <summary>{t(`fanout.test.${row.test.verdict}`)}</summary>
            <pre>{row.test.out}</pre>
          </details>
        )
      )}
      <div className="fan-answer">{row.answer || t('fanout.noAnswer')}</div>
      <button
        type="button"
        className="btn fan-pick"
        disabled={acting || !group.worktrees || !!group.picked}
        onClick={pick}
      >
        {group.picked === row.letter ? t('fanout.picked') : t('fanout.pick')}
      </button>
    </div>
  );
}

export function FanoutCompare() {
  const t = useTranslate();
  const id = useFanout((s) => s.compare);
  const group = useFanout((s) => s.groups.find((g) => g.id === s.compare));
  const data = useFanout((s) => (s.compare ? s.data[s.compare] : undefined));
  const [testInput, setTestInput] = useState(group?.testCmd ?? '');
  const [error, setError] = useState('');
  const [success, setSuccess] = useState('');
  const [acting, setActing] = useState(false);
  const [offer, setOffer] = useState(false);
  const [left, setLeft] = useState(group?.members[0]?.letter ?? '');
  const [right, setRight] = useState(group?.members[1]?.letter ?? group?.members[0]?.letter ?? '');
  const [file, setFile] = useState('');
  const [diffs, setDiffs] = useState<Record<string, string>>({});
  const asked = useRef(0);

  useEffect(() => {
    if (!id) return;
    setError('');
    compare_group(id).catch((err) => setError(errorText(err)));
  }, [id]);

  const files = changed_files_union((data?.rows ?? []).map((r) => r.stat));
  const chosenFile = files.includes(file) ? file : '';

  useEffect(() => {
    if (!id || !group) return;
    const round = ++asked.current;
    setDiffs({});
    for (const letter of new Set([left, right])) {
      if (!letter) continue;
      member_diff(id, letter, chosenFile || undefined)
        .then((text) => round === asked.current && setDiffs((d) => ({ ...d, [letter]: text })))
        .catch(
          (err) => round === asked.current && setDiffs((d) => ({ ...d, [letter]: `! ${errorText(err)}` })),
        );
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [id, left, right, chosenFile, data?.at]);

  if (!id || !group) return null;
  const rows = data?.rows ?? [];
  const busy = data?.busy === true;
  const anyTesting = rows.some((r) => r.testing);
  const tabs = useStore.getState().tabs;

  const guarded = async (work: () => Promise<void>) => {
    setActing(true);
    setError('');
    try {
      await work();
    } catch (err) {
      setError(errorText(err));
    } finally {
      setActing(false);
    }
  };

  const pick = (letter: string) =>
    guarded(async () => {
      const member = group.members.find((m) => m.letter === letter);
      if (!member) return;
      let text = t('fanout.pickAsk', {
        which: `${member.letter} (${member.agent})`,
        branch: member.branch,
        base: group.base || '?',
      });
      if (member_tab(tabs, group, member)?.pane.agentState === 'working')
        text += `\n\n${t('fanout.pickRunning')}`;
      const choices = [{ label: t('fanout.pickMerge'), primary: true }];
      if (has_pr_opener()) choices.push({ label: t('fanout.pickPr'), primary: false });
      choices.push({ label: t('common.cancel'), primary: false });
      const answer = await askChoice(text, choices);
      if (answer === null || answer === choices.length - 1) return;
      const said = await pick_member(group.id, letter, has_pr_opener() && answer === 1 ? 'pr' : 'merge');
      setSuccess(said);
      if (group.members.length > 1) setOffer(true);
    });

  const cleanUp = (which: 'others' | 'all') =>
    guarded(async () => {
      const targets = group.members.filter((m) => which === 'all' || m.letter !== group.picked);
      const lines = targets.map((m) => `${m.letter} ${m.agent}${m.branch ? ` · ${m.branch}` : ''}`);
      const head = t(which === 'all' ? 'fanout.cleanupAllAsk' : 'fanout.cleanupAsk', { n: targets.length });
      if (!(await askConfirm(`${head}\n\n${lines.join('\n')}`))) return;
      const summary = await clean_up_group(group.id, which);
      useStore.getState().showToast(summary, 5000, 'success');
      setOffer(false);
      if (which === 'all') close_compare();
    });

  const columns = Math.min(4, Math.max(1, group.members.length));
  return (
    <ModalBackdrop onClose={close_compare}>
      <div className="confirm-card fanout-compare" role="dialog" aria-modal="true">
        <div className="modal-head">
          <b>⑂ {t('fanout.compareTitle')}</b>
          <button type="button" className="btn icon" title={t('common.close')} onClick={close_compare}>
            ×
          </button>
        </div>
        <div className="fan-prompt-text">{group.prompt}</div>
        {group.base && (
          <div className="muted">
            {t('fanout.base', { base: group.base, at: new Date(group.createdAt).toLocaleString() })}
            {!group.worktrees ? ` ${t('fanout.sameFolderNote')}` : ''}
          </div>
        )}
        <div className="fan-toolbar">
          <button
            type="button"
            className="btn fan-refresh"
            disabled={busy}
            onClick={() => compare_group(group.id).catch((err) => setError(errorText(err)))}
          >
            {busy ? t('fanout.reading') : t('fanout.refresh')}
          </button>
          <input
            className="confirm-input fan-test-input"
            placeholder={t('fanout.testCmd')}
            value={testInput}
            onChange={(e) => setTestInput(e.target.value)}
          />
          <button
            type="button"
            className="btn fan-run-tests"
            disabled={testInput.trim() === '' || anyTesting}
            onClick={() => run_group_tests(group.id, testInput).catch((err) => setError(errorText(err)))}
          >
            {t('fanout.runTests')}
          </button>
        </div>
        {error && <div className="warn-line fan-error">{error}</div>}
        {success && <div className="ok-line fan-success">{success}</div>}
        {offer && (
          <div className="fan-offer">
            {t('fanout.cleanupOffer', { n: group.members.filter((m) => m.letter !== group.picked).length })}{' '}
            <button
              type="button"
              className="btn fan-cleanup"
              disabled={acting}
              onClick={() => void cleanUp('others')}
            >
              {t('fanout.cleanup')}
            </button>
            <button type="button" className="btn" onClick={() => setOffer(false)}>
              {t('fanout.later')}
            </button>
          </div>
        )}
        <div className="fan-grid" style={{ gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))` }}>
          {rows.map((row) => (
            <Row
              key={row.letter}
              row={row}
              group={group}
              busy={busy}
              acting={acting}
              pick={() => void pick(row.letter)}
            />
          ))}
        </div>
        <details className="fan-side">
          <summary>{t('fanout.sideBySide')}</summary>
          <div className="fan-side-bar">
            <select value={left} onChange={(e) => setLeft(e.target.value)}>
              {group.members.map((m) => (
                <option key={m.letter} value={m.letter}>{`${m.letter} ${m.agent}`}</option>
              ))}
            </select>
            ↔
            <select value={right} onChange={(e) => setRight(e.target.value)}>
              {group.members.map((m) => (
                <option key={m.letter} value={m.letter}>{`${m.letter} ${m.agent}`}</option>
              ))}
            </select>
            <select value={chosenFile} onChange={(e) => setFile(e.target.value)}>
              <option value="">{t('fanout.allFiles', { n: files.length })}</option>
              {files.map((f) => (
                <option key={f} value={f}>
                  {f}
                </option>
              ))}
            </select>
          </div>
          <div className="fan-diffs">
            <DiffPane text={diffs[left]} />
            <DiffPane text={diffs[right]} />
          </div>
        </details>
        <div className="confirm-actions">
          {!group.picked && (
            <button
              type="button"
              className="btn danger fan-discard"
              disabled={acting}
              onClick={() => void cleanUp('all')}
            >
              {t('fanout.discardAll')}
            </button>
          )}
          <button type="button" className="btn" onClick={close_compare}>
            {t('common.close')}
          </button>
        </div>
      </div>
    </ModalBackdrop>
  );
}

export default FanoutCompare;
