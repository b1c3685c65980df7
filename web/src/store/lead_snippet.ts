// The lead snippet: a ready-made agent prompt every installation gets once,
// in the interface language, and which is kept up to date with the shipped
// wording.

import type { Snippet } from '../api/records';
import { translate } from '../i18n/translate';

const LEAD_NAMES = ['리드로 만들기', 'Make this a lead', '让它成为主导', 'リードにする'];
const LEAD_OPENINGS = [
  '너는 이 작업의 리드다.',
  'You are the lead for this task.',
  '你是本次任务的主导。',
  'あなたはこの作業のリードです。',
];

/**
 * Digests of every lead body this program has shipped, in every language. A
 * lead snippet whose body is one of them was never edited by the user and is
 * brought to the current wording. When a body changes, its old digest stays
 * here.
 */
export const KNOWN_LEAD_DIGESTS: ReadonlySet<string> = new Set([
  '61a0d361', // ko
  '4e65669f', // en
  'e4eb965f', // ja
  'b6044ddd', // zh
]);

/** FNV-1a (32 bits) over the text's code points, as 8 lower-case hex digits. */
export function leadDigest(text: string): string {
  let hash = 2166136261;
  for (const char of text) {
    hash ^= char.codePointAt(0) as number;
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return hash.toString(16).padStart(8, '0');
}

export function buildLeadSnippet(locale: string): Snippet {
  return {
    id: '',
    name: translate(locale, 'snippet.leadName'),
    body: translate(locale, 'snippet.leadBody'),
    sendEnter: false,
    kind: 'agent',
    coordOnly: true,
  };
}

/** Whether a snippet is the lead snippet, in any language, edited or not. */
export function isLeadSnippet(snippet: Snippet): boolean {
  const name = typeof snippet.name === 'string' ? snippet.name.trim() : '';
  const body = typeof snippet.body === 'string' ? snippet.body.trimStart() : '';
  return LEAD_NAMES.includes(name) && LEAD_OPENINGS.some((opening) => body.startsWith(opening));
}

/**
 * Brings unedited lead snippets to the current wording: the first keeps its
 * place with the target name and body, later copies go. Edited lead snippets
 * and all others are left alone. Answers the new list, or null when nothing
 * changes.
 */
export function healLeadSnippets(snippets: readonly Snippet[], target: Snippet): Snippet[] | null {
  let changed = false;
  let kept = false;
  const out: Snippet[] = [];
  for (const snippet of snippets) {
    const seeded =
      isLeadSnippet(snippet) &&
      (snippet.body === target.body || KNOWN_LEAD_DIGESTS.has(leadDigest(snippet.body)));
    if (!seeded) {
      out.push(snippet);
    } else if (kept) {
      changed = true;
    } else {
      kept = true;
      if (snippet.name === target.name && snippet.body === target.body) {
        out.push(snippet);
      } else {
        out.push({ ...snippet, name: target.name, body: target.body });
        changed = true;
      }
    }
  }
  return changed ? out : null;
}
