// The assistant's tools for a tab's changes: the review window opened on
// them, their list, comments sent to the tab's agent, a file reverted and a
// commit, each through the review's own operations as its window does them.

import { translate } from '../../i18n/translate';
import { useStore } from '../../store/main_access';
import type { Tab } from '../../store/tab_types';
import type { ReviewFile } from '../review/review_parse';
import {
  addComment,
  commentStatus,
  commitChanges,
  describeChangedFile,
  findChangedFile,
  loadDiff,
  openReview,
  revertFile,
  sendComments,
  summarizeChanges,
  useReview,
  type ReviewComment,
  type Scope,
} from '../review/review_store';
import { cut, isObject, paneOf, quoted, tabOf, textOf, trimmed, type Handler } from './tool_handler_kit';

const t = (key: string) => translate(useStore.getState().locale, key);
const scopeOf = (v: unknown): Scope => (v === 'branch' ? 'branch' : 'work');
const MAX_FILES = 200;
const MAX_COMMITS = 30;

interface NewComment {
  file: string;
  line: number;
  text: string;
  side: 'new' | 'old';
}

/** The usable comments of a call: a file, a text and a positive line each. */
export function commentsOf(raw: unknown): NewComment[] {
  return (Array.isArray(raw) ? raw : []).filter(isObject).flatMap((c) => {
    const file = trimmed(c.file);
    const text = trimmed(c.text);
    const line = typeof c.line === 'number' && Number.isFinite(c.line) ? Math.round(c.line) : 0;
    return file && text && line > 0 ? [{ file, line, text, side: c.side === 'old' ? 'old' : 'new' }] : [];
  });
}

/** One of the changed files the review window shows, by the agent's name for it. */
function reviewedFile(name: string): ReviewFile {
  const s = useReview.getState();
  const found = findChangedFile(name, s.files, s.info?.top ?? '');
  if (typeof found === 'string') throw new Error(found);
  return found;
}

// The text of the commented line, as the review quotes it to the agent.
async function lineTextOf(path: string, side: 'new' | 'old', line: number): Promise<string> {
  await loadDiff(path);
  const diff = useReview.getState().diffs[path]?.diff;
  for (const hunk of diff?.hunks ?? [])
    for (const l of hunk.lines) {
      if (side === 'old' ? l.kind !== 'del' : l.kind === 'del') continue;
      if ((side === 'old' ? l.old : l.new) === line) return l.text;
    }
  return '';
}

function commentState(c: ReviewComment): string {
  if (c.done) return 'done';
  if (commentStatus(c) === 'changed') return 'likely fixed';
  if (c.sentAt) return c.via ?? 'sent';
  return 'draft';
}

async function changesText(tab: Tab, scope: Scope): Promise<string> {
  const { info, files, commits } = await summarizeChanges(tab, scope);
  const pane = paneOf(tab);
  const server = pane?.kind === 'ssh' && pane.serverId ? ` · on server ${pane.serverId}` : '';
  const lines = [
    `${info.top} · branch ${info.branch || '(detached)'}${info.base ? ` · base ${info.base}` : ' · no base branch'}${server}`,
  ];
  const sinceBase = scope === 'branch' && !!info.base && !!info.head;
  if (files.length === 0) lines.push('no changed files');
  else {
    lines.push(`${files.length} changed file(s) (${sinceBase ? 'since the base' : 'uncommitted'}):`);
    lines.push(...files.slice(0, MAX_FILES).map((f) => `  ${describeChangedFile(f)}`));
    if (files.length > MAX_FILES) lines.push(`  … and ${files.length - MAX_FILES} more`);
  }
  if (commits.length > 0) {
    lines.push(`${commits.length} commit(s) since ${info.base}:`);
    lines.push(...commits.slice(0, MAX_COMMITS).map((c) => `  ${c.hash} ${c.subject}`));
  }
  const review = useReview.getState();
  if (review.open && review.info?.top === info.top && review.comments.length > 0) {
    lines.push('review comments:');
    for (const c of review.comments)
      lines.push(
        `  ${c.file}:${c.line}${c.side === 'old' ? ' (removed line)' : ''} · ${commentState(c)} · ${c.text.slice(0, 160)}`,
      );
  }
  return lines.join('\n');
}

export const REVIEW_HANDLERS: Readonly<Record<string, Handler>> = {
  show_changes: (args) => {
    const tab = tabOf(args);
    const scope = scopeOf(args.scope);
    return {
      card: { items: [tab.title] },
      run: async () =>
        `review window open on ${quoted(tab.title)}: ${await openReview({ tabId: tab.id }, scope)}`,
    };
  },
  list_changes: (args) => {
    const tab = tabOf(args);
    return { run: () => changesText(tab, scopeOf(args.scope)) };
  },
  comment_and_send: (args) => {
    const tab = tabOf(args);
    const comments = commentsOf(args.comments);
    if (comments.length === 0) throw new Error('comments is required: [{file, line, text}]');
    const send = args.send !== false;
    return {
      gateKey: `prompt:${paneOf(tab)?.sessionId ?? ''}`,
      card: { items: [tab.title, ...comments.map((c) => `${c.file}:${c.line} — ${cut(c.text, 160)}`)] },
      run: async () => {
        await openReview({ tabId: tab.id });
        const added: string[] = [];
        for (const c of comments) {
          const file = reviewedFile(c.file);
          const lineText = await lineTextOf(file.path, c.side, c.line);
          added.push(addComment({ file: file.path, side: c.side, line: c.line, text: c.text, lineText }).id);
        }
        if (!send)
          return `wrote ${added.length} comment(s) in the review window of ${quoted(tab.title)} (not sent)`;
        const sent = await sendComments(added);
        return sent.how === 'now'
          ? `sent ${sent.count} comment(s) to the agent in ${quoted(tab.title)}`
          : `the agent in ${quoted(tab.title)} is busy or not running: ${sent.count} comment(s) put first in its work-queue line`;
      },
    };
  },
  revert_file: (args) => {
    const tab = tabOf(args);
    const name = trimmed(args.file);
    if (!name) throw new Error('file is required');
    return {
      card: { items: [tab.title, name], warn: t('assistant.warn.undo') },
      run: async () => {
        await openReview({ tabId: tab.id });
        const file = reviewedFile(name);
        await revertFile(file.path);
        return `reverted ${file.path} to the last commit`;
      },
    };
  },
  commit_changes: (args) => {
    const tab = tabOf(args);
    const message = textOf(args.message);
    if (!message.trim()) throw new Error('message is required');
    const all = args.stageAll !== false;
    return {
      card: {
        items: [tab.title, message.split('\n')[0], t(all ? 'review.commitAll' : 'review.staged')],
      },
      run: async () => {
        await openReview({ tabId: tab.id });
        const files = useReview.getState().files;
        if (files.length === 0) return 'nothing to commit';
        const count = all ? files.length : files.filter((f) => f.staged).length;
        if (count === 0) return 'nothing is staged (use stageAll: true)';
        await commitChanges(message, all);
        return `committed ${count} file(s) in ${quoted(tab.title)}`;
      },
    };
  },
};
