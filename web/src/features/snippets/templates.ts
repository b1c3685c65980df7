// The template gallery of the snippet editor: ready-made terminal commands,
// agent prompts and scheduled presets.

import type { Snippet } from '../../api/records';
import { mergeSchedule, type SnippetSchedule } from './schedule';

export type TemplateCategory = 'term' | 'prompt' | 'auto';

export interface SnippetTemplate {
  id: string;
  category: TemplateCategory;
  kind: 'term' | 'agent';
  name: string;
  /** A literal command, or the key of a translated prompt. */
  body: string;
  bodyIsKey: boolean;
  sendEnter: boolean;
  schedule?: Partial<SnippetSchedule>;
}

const term = (id: string, name: string, body: string, sendEnter = true): SnippetTemplate => ({
  id,
  category: 'term',
  kind: 'term',
  name,
  body,
  bodyIsKey: false,
  sendEnter,
});

const prompt = (
  id: string,
  name: string,
  body: string,
  schedule?: Partial<SnippetSchedule>,
): SnippetTemplate => ({
  id,
  category: schedule ? 'auto' : 'prompt',
  kind: 'agent',
  name,
  body,
  bodyIsKey: true,
  sendEnter: true,
  schedule,
});

export const TEMPLATE_CATEGORIES: ReadonlyArray<{ id: TemplateCategory; label: string }> = [
  { id: 'term', label: 'tpl.catTerm' },
  { id: 'prompt', label: 'tpl.catPrompt' },
  { id: 'auto', label: 'tpl.catAuto' },
];

export const SNIPPET_TEMPLATES: readonly SnippetTemplate[] = [
  term('tpl-git-status', 'tpl.gitStatus', 'git status -sb && git log --oneline -5'),
  term('tpl-git-update', 'tpl.gitUpdate', 'git pull --rebase && git status -sb'),
  term('tpl-server-health', 'tpl.serverHealth', 'df -h && free -h && uptime'),
  term('tpl-docker', 'tpl.docker', "docker ps --format 'table {{.Names}}\\t{{.Status}}\\t{{.Ports}}'"),
  term('tpl-follow-logs', 'tpl.followLogs', 'journalctl -f -n 50 -u ', false),
  term('tpl-ports', 'tpl.ports', 'ss -tulpn | head -20'),
  term('tpl-disk-hogs', 'tpl.diskHogs', 'du -h --max-depth=1 . 2>/dev/null | sort -rh | head -15'),
  term('tpl-top-procs', 'tpl.topProcs', 'ps aux --sort=-%mem | head -12'),
  prompt('tpl-brief', 'tpl.brief', 'tpl.briefBody'),
  prompt('tpl-review', 'tpl.review', 'tpl.reviewBody'),
  prompt('tpl-audit', 'tpl.audit', 'tpl.auditBody'),
  prompt('tpl-release', 'tpl.release', 'tpl.releaseBody'),
  prompt('tpl-commit', 'tpl.commit', 'tpl.commitBody'),
  prompt('tpl-fix-tests', 'tpl.fixTests', 'tpl.fixTestsBody'),
  prompt('tpl-security', 'tpl.security', 'tpl.securityBody'),
  prompt('tpl-docs', 'tpl.docs', 'tpl.docsBody'),
  prompt('tpl-auto-audit', 'tpl.autoAudit', 'tpl.auditBody', {
    freq: 'weekly',
    time: '09:00',
    days: [1, 2, 3, 4, 5],
    graceMin: 180,
  }),
  prompt('tpl-auto-review', 'tpl.autoReview', 'tpl.reviewBody', {
    freq: 'daily',
    time: '16:30',
    graceMin: 180,
  }),
  prompt('tpl-auto-release', 'tpl.autoRelease', 'tpl.releaseBody', {
    freq: 'weekly',
    time: '14:00',
    days: [4],
    graceMin: 1440,
  }),
  prompt('tpl-auto-queue', 'tpl.autoQueue', 'tpl.queueBody', { freq: 'hourly', minute: 0, graceMin: 30 }),
];

/** The body a template shows and adds, in the current language. */
export function templateBody(tpl: SnippetTemplate, t: (key: string) => string): string {
  return tpl.bodyIsKey ? t(tpl.body) : tpl.body;
}

/** A new, unsaved snippet made from a template; a preset's schedule comes off and without a target. */
export function snippetFromTemplate(tpl: SnippetTemplate, t: (key: string) => string): Snippet {
  const snippet: Snippet = {
    id: '',
    name: t(tpl.name),
    body: templateBody(tpl, t),
    sendEnter: tpl.sendEnter,
    kind: tpl.kind,
  };
  if (tpl.schedule) snippet.schedule = mergeSchedule({ ...tpl.schedule, enabled: false, host: '' });
  return snippet;
}
