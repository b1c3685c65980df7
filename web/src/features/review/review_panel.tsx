// The change review's screen: header, totals and actions, the file list with
// commits and comments, and the selected file's diff. It shows the review
// store and calls its operations (forwarded to the main window when it runs
// in the review window).

import { useEffect, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { useTranslate } from '../../ui/use_translate';
import { translate } from '../../i18n/translate';
import { currentWindow } from '../../ipc/window';
import { useStore } from '../../store/main_access';
import { useDialogLayer } from '../../ui/dialog_layers';
import { askConfirm } from '../../ui/question_cards';
import { pinnedChoice, togglePin } from '../windows/popout';
import { FileView, CommentMark } from './review_file_view';
import {
  MIN_H,
  MIN_W,
  moveRect,
  readStoredRect,
  RECT_KEY,
  rectInUse,
  resizeRect,
  type Grip,
  type Rect,
} from './review_geometry';
import { popInReview, popOutReview, reviewOps, useReviewCtx, useReviewPopped } from './review_link';
import type { ReviewFile } from './review_parse';
import { isCommitMessage, totals, useReview } from './review_store';
import { asSeen } from '../../ui/shown_text';
import './review.css';

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));
const GRIPS: Grip[] = ['n', 's', 'e', 'w', 'ne', 'nw', 'se', 'sw'];

function toast(text: string, ms: number, kind: 'success' | 'warn') {
  useStore.getState().showToast(text, ms, kind);
}
function tr(key: string, params?: Record<string, string | number>) {
  return translate(useStore.getState().locale, key, params);
}

/** The load error's detail above the body. */
export function loadErrorDetail(text: string): string {
  const low = text.toLowerCase();
  if (low.includes('no such folder')) return tr('review.prob.noFolder');
  if (low.includes('not a git repository')) return tr('review.prob.notRepo');
  if (low.includes('cannot run git') || /git: (.*)?(not found|command not found)/.test(low))
    return tr('review.noGit');
  return text;
}

const lastPart = (p: string) =>
  p
    .replace(/[\\/]+$/, '')
    .split(/[\\/]/)
    .pop() ?? p;
const folderPart = (p: string) => (p.includes('/') ? p.slice(0, p.lastIndexOf('/')) : '');

function FolderField({ problemView, onDone }: { problemView: boolean; onDone?: () => void }) {
  const t = useTranslate();
  const busy = useReview((s) => s.busy);
  const loading = useReview((s) => s.loading);
  const tried = useReview((s) => s.problem?.tried);
  const [text, setText] = useState('');
  useEffect(() => setText(''), [tried]);
  const disabled = !text.trim() || loading || (!problemView && !!busy);
  const go = () => {
    Promise.resolve(reviewOps().setReviewFolder(text.trim())).catch((e) => toast(errorText(e), 5000, 'warn'));
    onDone?.();
  };
  return (
    <form
      className="rv-folder-field"
      onSubmit={(e) => {
        e.preventDefault();
        if (!disabled) go();
      }}
    >
      <input
        value={text}
        autoFocus={!problemView}
        placeholder={t(problemView ? 'review.prob.folderPh' : 'review.folderPh')}
        onChange={(e) => setText(e.target.value)}
      />
      <button type="submit" disabled={disabled}>
        {t('review.folderGo')}
      </button>
    </form>
  );
}

function Header(props: {
  place: 'window' | 'floating' | 'max';
  toggleMax: () => void;
  onDragStart: (e: ReactPointerEvent) => void;
}) {
  const t = useTranslate();
  const s = useReview();
  const ctx = useReviewCtx((x) => x.ctx);
  const [folderOpen, setFolderOpen] = useState(false);
  const [pinned, setPinned] = useState(() => pinnedChoice('review'));
  const ops = reviewOps();
  const tip =
    props.place === 'window'
      ? t('review.popTip')
      : props.place === 'max'
        ? t('review.maxTip')
        : t('review.moveTip');
  const base = s.info?.base;
  const drag = props.place === 'window' ? '' : undefined;
  return (
    <>
      <div
        className="rv-head"
        title={tip}
        onPointerDown={props.onDragStart}
        onDoubleClick={(e) => {
          if ((e.target as HTMLElement).closest('button, input, a, label, form')) return;
          // The review window's drag region maximizes it by itself.
          if (props.place !== 'window') props.toggleMax();
        }}
      >
        <strong className="rv-title" data-drag-region={drag}>
          {t('review.title')}
        </strong>
        <span className="rv-ctx">{ctx.tabTitle}</span>
        <span className="rv-ctx">{asSeen(ctx.serverName) ?? t('review.thisPc')}</span>
        <button
          type="button"
          className="rv-folder"
          title={t('review.changeFolder')}
          onClick={() => setFolderOpen((v) => !v)}
        >
          {s.info?.top ?? asSeen(s.cwd)}
        </button>
        {s.info?.branch && <span className="rv-branch">⎇ {asSeen(s.info.branch)}</span>}
        <span className="rv-spacer" data-drag-region={drag} />
        {!s.problem && (
          <>
            <span className="rv-switch">
              <button
                type="button"
                className={s.scope === 'work' ? 'on' : ''}
                onClick={() => ops.setReviewScope('work')}
              >
                {t('review.scopeWork')}
              </button>
              <button
                type="button"
                className={s.scope === 'branch' ? 'on' : ''}
                disabled={!base}
                title={base ? t('review.scopeBranchHint', { base }) : t('review.noBase')}
                onClick={() => ops.setReviewScope('branch')}
              >
                {t('review.scopeBranch')}
                {base ? ` (${base})` : ''}
              </button>
            </span>
            <span className="rv-switch">
              <button
                type="button"
                className={s.view === 'split' ? 'on' : ''}
                onClick={() => ops.setReviewView('split')}
              >
                {t('review.viewSplit')}
              </button>
              <button
                type="button"
                className={s.view === 'unified' ? 'on' : ''}
                onClick={() => ops.setReviewView('unified')}
              >
                {t('review.viewUnified')}
              </button>
            </span>
            <button
              type="button"
              title={t('review.reload')}
              disabled={!!s.busy || s.loading}
              onClick={() => void Promise.resolve(ops.reloadReview()).catch(() => {})}
            >
              ⟳
            </button>
          </>
        )}
        {props.place === 'window' ? (
          <>
            <button
              type="button"
              className={pinned ? 'on' : ''}
              title={t(pinned ? 'assist.unpin' : 'assist.pin')}
              onClick={() => void togglePin('review', currentWindow).then(setPinned)}
            >
              ⤒
            </button>
            <button type="button" title={t('review.popIn')} onClick={() => popInReview(true)}>
              ⇲
            </button>
            <button type="button" title={t('assist.minimize')} onClick={() => void currentWindow.minimize()}>
              –
            </button>
          </>
        ) : (
          <>
            <button
              type="button"
              className="rv-popout"
              title={t('review.popOut')}
              onClick={() => popOutReview()}
            >
              ⧉
            </button>
            <button
              type="button"
              title={t(props.place === 'max' ? 'review.restore' : 'review.maximize')}
              onClick={props.toggleMax}
            >
              {props.place === 'max' ? '⤡' : '⤢'}
            </button>
          </>
        )}
        <button
          type="button"
          className="rv-close"
          title={t('common.close')}
          onClick={() => (props.place === 'window' ? popInReview(false) : ops.closeReview())}
        >
          ×
        </button>
      </div>
      {folderOpen && <FolderField problemView={false} onDone={() => setFolderOpen(false)} />}
    </>
  );
}

function Bar() {
  const t = useTranslate();
  const s = useReview();
  const ctx = useReviewCtx((x) => x.ctx);
  const ops = reviewOps();
  const [commitOpen, setCommitOpen] = useState(false);
  const [message, setMessage] = useState('');
  const [all, setAll] = useState(true);
  const sums = totals(s.files);
  const staged = s.files.filter((f) => f.staged).length;
  const pending = s.comments.filter((c) => !c.sentAt && !c.done).length;
  const idle = !s.busy && !s.loading;
  const canCommit = isCommitMessage(message) && idle && (all || staged > 0);
  const stage = () =>
    Promise.resolve(ops.stageAll()).then(
      () => toast(tr('review.stagedAll'), 3000, 'success'),
      (e) => toast(errorText(e), 6000, 'warn'),
    );
  const commit = async () => {
    if (!canCommit) return;
    const n = all ? s.files.length : staged;
    const msg = (message.split('\n')[0] ?? '').trim();
    if (!(await askConfirm(tr('review.commitConfirm', { n, msg })))) return;
    try {
      await ops.commitChanges(message, all);
      setMessage('');
      setCommitOpen(false);
      toast(tr('review.committed'), 4000, 'success');
    } catch (e) {
      toast(errorText(e), 8000, 'warn');
    }
  };
  const send = async () => {
    try {
      const r = (await ops.sendComments()) as { how: 'now' | 'queue'; count: number };
      const name = ctx.tabTitle;
      toast(
        r.how === 'now'
          ? tr('review.sentNow', { n: r.count, name })
          : tr('review.sentQueued', { n: r.count, name }),
        5000,
        'success',
      );
    } catch (e) {
      toast(errorText(e), 5000, 'warn');
    }
  };
  return (
    <>
      <div className="rv-bar">
        <span className="rv-totals">
          {s.loading
            ? t('review.loading')
            : t('review.summary', { n: s.files.length, a: sums.added, d: sums.removed }) +
              (staged ? ` · ${t('review.stagedN', { n: staged })}` : '')}
        </span>
        <span className="rv-spacer" />
        <button type="button" disabled={!idle || !s.files.length} onClick={() => void stage()}>
          {t('review.stageAll')}
        </button>
        <button type="button" disabled={!idle || !s.files.length} onClick={() => setCommitOpen((v) => !v)}>
          {t('review.commit')}
        </button>
        <button
          type="button"
          className="primary rv-send"
          disabled={!pending || !ctx.hasPane}
          onClick={() => void send()}
        >
          {t('review.send', { n: pending })}
        </button>
      </div>
      {commitOpen && (
        <div className="rv-commit">
          <textarea
            rows={3}
            value={message}
            placeholder={t('review.commitPh')}
            onChange={(e) => setMessage(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter' && (e.ctrlKey || e.metaKey) && !e.nativeEvent.isComposing) {
                e.preventDefault();
                void commit();
              }
            }}
          />
          <label>
            <input type="checkbox" checked={all} onChange={(e) => setAll(e.target.checked)} />{' '}
            {t('review.commitAll')}
          </label>
          {!all && !staged && <span className="rv-warn">{t('review.nothingStaged')}</span>}
          <button type="button" className="primary" disabled={!canCommit} onClick={() => void commit()}>
            {t('review.commitGo')}
          </button>
        </div>
      )}
    </>
  );
}

function FileRow({ f }: { f: ReviewFile }) {
  const t = useTranslate();
  const selected = useReview((s) => s.selected === f.path);
  const open = useReview((s) => s.comments.filter((c) => c.file === f.path && !c.done).length);
  const idle = useReview((s) => !s.busy && !s.loading);
  const badge = f.untracked ? 'N' : 'AMDRCTU'.includes(f.status) && f.status ? f.status : 'M';
  const shown = f.oldPath ? `${f.oldPath} → ${f.path}` : f.path;
  const revert = async () => {
    if (!(await askConfirm(tr('review.revertConfirm', { file: shown })))) return;
    try {
      await reviewOps().revertFile(f.path);
      toast(tr('review.reverted', { file: shown }), 4000, 'success');
    } catch (e) {
      toast(errorText(e), 6000, 'warn');
    }
  };
  return (
    <div
      className={`rv-filerow${selected ? ' sel' : ''}`}
      title={shown}
      onClick={() => reviewOps().selectFile(f.path)}
    >
      <span className={`rv-badge s-${badge}`}>{badge}</span>
      <span className="rv-fname">{lastPart(asSeen(f.path))}</span>
      <span className="rv-fdir">{folderPart(asSeen(f.path))}</span>
      {open > 0 && <span className="rv-ccount">💬{open}</span>}
      <span className="rv-counts">
        {f.binary
          ? t('review.binaryShort')
          : f.added !== null && f.removed !== null
            ? `+${f.added} −${f.removed}`
            : ''}
      </span>
      {f.staged && <span title={t('review.staged')}>●</span>}
      {f.uncommitted && !f.untracked && (
        <button
          type="button"
          className="rv-revert"
          title={t('review.revert')}
          disabled={!idle}
          onClick={(e) => {
            e.stopPropagation();
            void revert();
          }}
        >
          ↶
        </button>
      )}
    </div>
  );
}

function Body({ narrow }: { narrow: boolean }) {
  const t = useTranslate();
  const s = useReview();
  const [filter, setFilter] = useState('');
  const files = useMemo(() => {
    const f = filter.trim().toLowerCase();
    return f ? s.files.filter((x) => x.path.toLowerCase().includes(f)) : s.files;
  }, [s.files, filter]);
  const doneCount = s.comments.filter((c) => c.done).length;
  const selected = s.files.find((f) => f.path === s.selected);
  const showList = !narrow || !selected;
  return (
    <>
      {s.error && !s.loading && (
        <div className="rv-error">
          <strong>{t('review.readFailed')}</strong> {loadErrorDetail(s.error)}
        </div>
      )}
      <div className={`rv-body${narrow ? ' narrow' : ''}`}>
        {showList && (
          <div className="rv-side">
            {s.files.length > 12 && (
              <input
                className="rv-filter"
                value={filter}
                placeholder={t('review.filter')}
                onChange={(e) => setFilter(e.target.value)}
              />
            )}
            {files.map((f) => (
              <FileRow key={f.path} f={f} />
            ))}
            {!s.files.length && !s.loading && !s.error && <div className="rv-msg">{t('review.empty')}</div>}
            {s.scope === 'branch' && s.commits.length > 0 && (
              <div className="rv-commits">
                <div className="rv-subhead">
                  {t('review.commits', { n: s.commits.length, base: s.info?.base ?? '' })}
                </div>
                {s.commits.slice(0, 50).map((c) => (
                  <div key={c.hash} className="rv-commit-row">
                    <code>{c.hash}</code> {c.subject}
                  </div>
                ))}
              </div>
            )}
            {s.comments.length > 0 && (
              <div className="rv-comments">
                <div className="rv-subhead">
                  {t('review.comments', { n: s.comments.length })}
                  {doneCount > 0 && (
                    <button type="button" className="link" onClick={() => reviewOps().clearDoneComments()}>
                      {t('review.clearDone')}
                    </button>
                  )}
                </div>
                {s.comments.map((c) => (
                  <div key={c.id} className="rv-comment-row" onClick={() => reviewOps().selectFile(c.file)}>
                    {lastPart(c.file)}:{c.line} {c.text} <CommentMark c={c} />
                  </div>
                ))}
              </div>
            )}
          </div>
        )}
        {(!narrow || selected) && (
          <div className="rv-main">
            {selected ? (
              <FileView file={selected} />
            ) : (
              s.files.length > 0 && <div className="rv-msg">{t('review.pick')}</div>
            )}
          </div>
        )}
      </div>
    </>
  );
}

function ProblemView() {
  const t = useTranslate();
  const s = useReview();
  const p = s.problem!;
  const ops = reviewOps();
  const head =
    p.kind === 'noGit'
      ? 'review.prob.noGitHead'
      : p.kind === 'other'
        ? 'review.readFailed'
        : 'review.prob.head';
  return (
    <div className="rv-problem">
      <div className="rv-problem-icon">⚠</div>
      <h3>{t(head)}</h3>
      <p>{t(p.kind === 'noGit' ? 'review.noGit' : 'review.prob.sub')}</p>
      {p.kind !== 'noGit' && (
        <ul>
          {p.tried.map((x) => (
            <li key={x.dir}>
              <code>{x.dir}</code> —{' '}
              {x.kind === 'noFolder'
                ? t('review.prob.noFolder')
                : x.kind === 'notRepo'
                  ? t('review.prob.notRepo')
                  : x.detail || t('review.prob.other')}
            </li>
          ))}
        </ul>
      )}
      {s.suggest?.loading && <p>{t('review.suggest.looking')}</p>}
      {!s.suggest?.loading && !!s.suggest?.repos?.length && (
        <div className="rv-suggest">
          <p>{t('review.suggest.head')}</p>
          {s.suggest.repos.map((r) => (
            <button
              type="button"
              key={r.top}
              title={r.branch ? `${r.top} · ⎇ ${asSeen(r.branch)}` : r.top}
              onClick={() =>
                void Promise.resolve(ops.setReviewFolder(r.top)).catch((e) =>
                  toast(errorText(e), 5000, 'warn'),
                )
              }
            >
              {lastPart(r.top)}
            </button>
          ))}
        </div>
      )}
      <FolderField problemView />
      <button
        type="button"
        className="link"
        disabled={s.loading}
        onClick={() => void Promise.resolve(ops.reloadReview()).catch(() => {})}
      >
        {t(s.loading ? 'review.loading' : 'review.retry')}
      </button>
    </div>
  );
}

function readRect() {
  try {
    return readStoredRect(localStorage.getItem(RECT_KEY));
  } catch {
    return { rect: null, max: true };
  }
}

function storeRect(rect: Rect | null, max: boolean) {
  try {
    localStorage.setItem(RECT_KEY, JSON.stringify({ rect, max }));
  } catch {
    // The place lasts for this run.
  }
}

function useWindowSize() {
  const [size, setSize] = useState({ W: window.innerWidth, H: window.innerHeight });
  useEffect(() => {
    const on = () => setSize({ W: window.innerWidth, H: window.innerHeight });
    window.addEventListener('resize', on);
    return () => window.removeEventListener('resize', on);
  }, []);
  return size;
}

/** The panel; in the review window it fills the window. */
export default function ReviewPanel({ inWindow = false }: { inWindow?: boolean }) {
  const open = useReview((s) => s.open);
  const popped = useReviewPopped((s) => s.popped);
  const problem = useReview((s) => s.problem);
  const { W, H } = useWindowSize();
  const [stored, setStored] = useState(readRect);
  const [dragRect, setDragRect] = useState<Rect | null>(null);
  const box = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(1000);
  const place: 'window' | 'floating' | 'max' = inWindow ? 'window' : stored.max ? 'max' : 'floating';
  const rect = dragRect ?? rectInUse(stored.rect, W, H);
  const shown = open && !(popped && !inWindow);

  const close = () => (inWindow ? popInReview(false) : reviewOps().closeReview());
  useDialogLayer(shown, close, box, { nonModal: place !== 'max' });
  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const ro = new ResizeObserver(() => setWidth(el.clientWidth));
    ro.observe(el);
    return () => ro.disconnect();
  }, [shown, place]);
  useEffect(() => {
    if (shown && !inWindow) document.documentElement.dataset.frontPanel = 'review';
  }, [shown, inWindow]);

  if (!shown) return null;

  const toggleMax = () => {
    const next = { rect: rectInUse(stored.rect, W, H), max: !stored.max };
    setStored(next);
    storeRect(next.rect, next.max);
  };
  const track = (e: ReactPointerEvent, change: (dx: number, dy: number) => Rect) => {
    const x0 = e.clientX;
    const y0 = e.clientY;
    let latest = rect;
    const move = (ev: PointerEvent) => {
      latest = change(ev.clientX - x0, ev.clientY - y0);
      setDragRect(latest);
    };
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      setDragRect(null);
      const next = { rect: latest, max: false };
      setStored(next);
      storeRect(next.rect, false);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };
  const onDragStart = (e: ReactPointerEvent) => {
    if (place !== 'floating' || e.button !== 0) return;
    if ((e.target as HTMLElement).closest('button, input, a, label, form, textarea')) return;
    track(e, (dx, dy) => moveRect(rect, dx, dy, W, H));
  };
  const grip = (g: Grip) => (e: ReactPointerEvent) => {
    e.stopPropagation();
    track(e, (dx, dy) => resizeRect(rect, g, dx, dy, W, H));
  };
  const style =
    place === 'floating'
      ? { left: rect.x, top: rect.y, width: rect.w, height: rect.h, minWidth: MIN_W, minHeight: MIN_H }
      : undefined;
  const panel = (
    <div
      ref={box}
      className={`review-panel floating-panel rv-${place}`}
      style={style}
      data-testid="review-panel"
      onPointerDownCapture={() => {
        if (!inWindow) document.documentElement.dataset.frontPanel = 'review';
      }}
    >
      <Header place={place} toggleMax={toggleMax} onDragStart={onDragStart} />
      {problem ? (
        <ProblemView />
      ) : (
        <>
          <Bar />
          <Body narrow={width < 720} />
        </>
      )}
      {place === 'floating' &&
        GRIPS.map((g) => <div key={g} className={`rv-grip rv-grip-${g}`} onPointerDown={grip(g)} />)}
    </div>
  );
  if (place !== 'max') return panel;
  return (
    <div
      className="rv-backdrop"
      onPointerDown={(e) => {
        if (e.target === e.currentTarget) (e.currentTarget as HTMLElement).dataset.pressed = '1';
      }}
      onPointerUp={(e) => {
        const el = e.currentTarget as HTMLElement;
        if (e.target === el && el.dataset.pressed === '1') close();
        delete el.dataset.pressed;
      }}
    >
      {panel}
    </div>
  );
}
