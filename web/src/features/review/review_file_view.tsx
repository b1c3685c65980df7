// One file's diff: its head and tags, and the rows with the comment notes
// and the editor, of which only those near the visible part are drawn.

import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { useTranslate } from '../../ui/use_translate';
import { pushDialogLayer } from '../../ui/dialog_layers';
import { reviewOps } from './review_link';
import type { DiffLine, ReviewFile } from './review_parse';
import {
  anchorKey,
  colourLine,
  langClassOf,
  lineAnchor,
  placeItems,
  splitRows,
  unifiedRows,
  visibleItems,
  type Anchor,
  type LangClass,
} from './review_rows';
import { commentStatus, useReview, type ReviewComment } from './review_store';
import { asSeen } from '../../ui/shown_text';

interface EditorAt {
  anchor: Anchor;
  lineText: string;
  id?: string;
  text: string;
}

export function CommentMark({ c }: { c: ReviewComment }) {
  const t = useTranslate();
  const files = useReview((s) => s.files);
  const diffs = useReview((s) => s.diffs);
  if (c.done) return <span className="rv-mark done">✓ {t('review.markDone')}</span>;
  if (!c.sentAt) return <span className="rv-mark draft">{t('review.markDraft')}</span>;
  if (commentStatus(c, { files, diffs }) === 'changed')
    return (
      <span className="rv-mark fixed" title={t('review.markFixedHint')}>
        ✓? {t('review.markFixed')}
      </span>
    );
  return (
    <span className="rv-mark sent">{t(c.via === 'queued' ? 'review.markQueued' : 'review.markSent')}</span>
  );
}

function Code({ text, cls }: { text: string; cls: LangClass }) {
  const tokens = useMemo(() => colourLine(text, cls), [text, cls]);
  return (
    <span className="rv-code" title={text.length > 100 ? text : undefined}>
      {tokens.map((tk, i) =>
        tk.kind ? (
          <span key={i} className={`rv-${tk.kind === 'num' ? 'num-lit' : tk.kind}`}>
            {tk.text}
          </span>
        ) : (
          tk.text
        ),
      )}
    </span>
  );
}

function LineCell(props: {
  line: DiffLine | null;
  cls: LangClass;
  /** Which numbers the cell shows: both (one column), the old side's or the new side's. */
  numbers: 'both' | 'old' | 'new';
  onComment: (line: DiffLine) => void;
}) {
  const { line, cls, onComment } = props;
  if (!line) return <div className="rv-cell empty" />;
  const sign = line.kind === 'add' ? '+' : line.kind === 'del' ? '−' : ' ';
  const numbers =
    props.numbers === 'both'
      ? `${line.old ?? ''} ${line.new ?? ''}`
      : String((props.numbers === 'old' ? line.old : line.new) ?? '');
  return (
    <div className={`rv-cell ${line.kind}`} onDoubleClick={() => onComment(line)}>
      <button type="button" className="rv-num" onClick={() => onComment(line)}>
        {numbers}
      </button>
      <span className="rv-sign">{sign}</span>
      <Code text={line.text} cls={cls} />
      {line.noEol && <span className="rv-noeol"> ⏎̸</span>}
      <button type="button" className="rv-add" onClick={() => onComment(line)}>
        +
      </button>
    </div>
  );
}

function Editor({ at, onClose }: { at: EditorAt; onClose: () => void }) {
  const t = useTranslate();
  const file = useReview((s) => s.selected) ?? '';
  const [text, setText] = useState(at.text);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => pushDialogLayer(onClose, () => box.current), [onClose]);
  const save = () => {
    const v = text.trim();
    if (!v) return;
    if (at.id) reviewOps().editComment(at.id, v);
    else
      reviewOps().addComment({
        file,
        side: at.anchor.side,
        line: at.anchor.line,
        text: v,
        lineText: at.lineText,
      });
    onClose();
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.key === 'Enter' && (e.ctrlKey || e.metaKey) && !e.nativeEvent.isComposing) {
      e.preventDefault();
      save();
    }
  };
  return (
    <div className="rv-editor" ref={box}>
      <textarea
        autoFocus
        value={text}
        placeholder={t('review.commentPh')}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={onKey}
      />
      <div className="rv-editor-bar">
        <span className="rv-hint">{t('review.commentKeys')}</span>
        <button type="button" onClick={onClose}>
          {t('common.cancel')}
        </button>
        <button type="button" className="primary" disabled={!text.trim()} onClick={save}>
          {t('review.addComment')}
        </button>
      </div>
    </div>
  );
}

function Note({ c, onEdit }: { c: ReviewComment; onEdit: () => void }) {
  const t = useTranslate();
  const ops = reviewOps();
  return (
    <div className="rv-note">
      <span className="rv-note-text">{c.text}</span> <CommentMark c={c} />
      <span className="rv-note-actions">
        {!c.sentAt && (
          <button type="button" onClick={onEdit}>
            {t('review.edit')}
          </button>
        )}
        {c.sentAt && !c.done && (
          <button type="button" onClick={() => ops.markCommentDone(c.id)}>
            {t('review.markDoneBtn')}
          </button>
        )}
        {c.sentAt && (
          <button
            type="button"
            onClick={() => void Promise.resolve(ops.sendComments([c.id])).catch(() => {})}
          >
            {t('review.resend')}
          </button>
        )}
        <button type="button" onClick={() => ops.removeComment(c.id)}>
          {t('review.delete')}
        </button>
      </span>
    </div>
  );
}

export function FileView({ file }: { file: ReviewFile }) {
  const t = useTranslate();
  const entry = useReview((s) => s.diffs[file.path]);
  const view = useReview((s) => s.view);
  const loadedAt = useReview((s) => s.loadedAt);
  const allComments = useReview((s) => s.comments);
  const [editor, setEditor] = useState<EditorAt | null>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const [viewHeight, setViewHeight] = useState(0);
  const scroller = useRef<HTMLDivElement>(null);

  // Showing a file (again after each load): its diff is asked, the editor closed, the view at the top.
  useEffect(() => {
    reviewOps().loadDiff(file.path);
    setEditor(null);
    setScrollTop(0);
    if (scroller.current) scroller.current.scrollTop = 0;
  }, [file.path, loadedAt]);
  useEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const measure = () => setViewHeight(el.clientHeight);
    measure();
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, [entry?.state]);

  const diff = entry?.state === 'ok' ? entry.diff : undefined;
  const rows = useMemo(
    () => (diff ? (view === 'split' ? splitRows(diff) : unifiedRows(diff)) : []),
    [diff, view],
  );
  const comments = useMemo(() => allComments.filter((c) => c.file === file.path), [allComments, file.path]);
  const editing = editor?.id;
  const placed = useMemo(
    () => placeItems(rows, comments, editor && !editing ? editor.anchor : null),
    [rows, comments, editor, editing],
  );
  const cls = langClassOf(file.path);
  const shown = visibleItems(placed.items, scrollTop, viewHeight);
  const startComment = (line: DiffLine) =>
    setEditor({ anchor: lineAnchor(line), lineText: line.text, text: '' });
  const closeEditor = () => setEditor(null);

  const name = file.oldPath ? `${file.oldPath} → ${file.path}` : file.path;
  let body: React.ReactNode;
  if (!entry || entry.state === 'loading') body = <div className="rv-msg">{t('review.loadingFile')}</div>;
  else if (entry.state === 'error') body = <div className="rv-msg error">{entry.error}</div>;
  else if (diff?.binary) body = <div className="rv-msg">{t('review.binary')}</div>;
  else if (!rows.length)
    body = <div className="rv-msg">{t(file.status === 'R' ? 'review.renamedOnly' : 'review.noText')}</div>;
  else
    body = (
      <div className={`rv-rows ${view}`} style={{ height: placed.height }} data-rows={rows.length}>
        {shown.map((item) => {
          const style = { top: item.top, height: item.height };
          if (item.kind === 'editor')
            return (
              <div key={`ed-${anchorKey(item.anchor)}`} className="rv-item" style={style}>
                <Editor at={editor!} onClose={closeEditor} />
              </div>
            );
          if (item.kind === 'note') {
            const c = item.comment;
            return (
              <div key={c.id} className="rv-item" style={style}>
                {editing === c.id ? (
                  <Editor at={editor!} onClose={closeEditor} />
                ) : (
                  <Note
                    c={c}
                    onEdit={() =>
                      setEditor({
                        anchor: { side: c.side, line: c.line },
                        lineText: c.lineText,
                        id: c.id,
                        text: c.text,
                      })
                    }
                  />
                )}
              </div>
            );
          }
          const row = item.row;
          return (
            <div key={`r${item.top}`} className={`rv-item rv-row ${row.kind}`} style={style}>
              {row.kind === 'head' && <span className="rv-hunk">{row.text}</span>}
              {row.kind === 'line' && (
                <LineCell line={row.line} cls={cls} numbers="both" onComment={startComment} />
              )}
              {row.kind === 'pair' && (
                <>
                  <LineCell line={row.left} cls={cls} numbers="old" onComment={startComment} />
                  <LineCell line={row.right} cls={cls} numbers="new" onComment={startComment} />
                </>
              )}
            </div>
          );
        })}
      </div>
    );
  return (
    <div className="rv-file">
      <div className="rv-file-head">
        <span className="rv-path">{asSeen(name)}</span>
        {file.status === 'R' && <span className="rv-tag">{t('review.renamed')}</span>}
        {file.untracked && <span className="rv-tag">{t('review.newFile')}</span>}
        {file.status === 'D' && <span className="rv-tag">{t('review.deleted')}</span>}
        {entry?.cut && <span className="rv-tag warn">{t('review.cut')}</span>}
        {diff && diff.size > 3000 && <span className="rv-tag">{t('review.big', { n: diff.size })}</span>}
        <span className="rv-hint">{t('review.clickHint')}</span>
      </div>
      <div className="rv-scroll" ref={scroller} onScroll={(e) => setScrollTop(e.currentTarget.scrollTop)}>
        {body}
      </div>
    </div>
  );
}
