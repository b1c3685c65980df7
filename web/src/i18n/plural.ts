// Texts whose noun follows a count write its forms in one block,
// "{n, plural, one {# tab} other {# tabs}}", and the language's own plural
// rule (Intl.PluralRules) chooses the form for the number given; "#" stands
// for the number. A language without plural forms writes "{n}" and is left
// as it is.

import type { MessageParams } from './translate';

const rules = new Map<string, Intl.PluralRules>();

function ruleOf(locale: string): Intl.PluralRules {
  let rule = rules.get(locale);
  if (!rule) {
    // The languages' codes are tags themselves; a malformed one falls back to the runtime's language.
    try {
      rule = new Intl.PluralRules(locale);
    } catch {
      rule = new Intl.PluralRules();
    }
    rules.set(locale, rule);
  }
  return rule;
}

/** The forms of a plural block's body ("one {…} other {…}"), or undefined when it is not one. */
function formsOf(body: string): Map<string, string> | undefined {
  const forms = new Map<string, string>();
  let at = 0;
  while (at < body.length) {
    const head = /^\s*(=\d+|[a-z]+)\s*\{/.exec(body.slice(at));
    if (!head) return body.slice(at).trim() === '' ? forms : undefined;
    let depth = 1;
    let end = at + head[0].length;
    for (; end < body.length && depth > 0; end++) depth += body[end] === '{' ? 1 : body[end] === '}' ? -1 : 0;
    if (depth !== 0) return undefined;
    forms.set(head[1], body.slice(at + head[0].length, end - 1));
    at = end;
  }
  return forms;
}

/**
 * Replaces each "{name, plural, …}" block with the form the language's rule
 * chooses for params[name], "#" becoming the number. A block whose count is
 * not given stays as it is.
 */
export function choosePlurals(locale: string, text: string, params?: MessageParams): string {
  if (!text.includes(', plural,')) return text;
  let out = '';
  let at = 0;
  for (const open of text.matchAll(/\{([A-Za-z0-9_]+), plural,/g)) {
    const start = open.index ?? 0;
    if (start < at) continue;
    let depth = 1;
    let end = start + 1;
    for (; end < text.length && depth > 0; end++) depth += text[end] === '{' ? 1 : text[end] === '}' ? -1 : 0;
    const forms = depth === 0 ? formsOf(text.slice(start + open[0].length, end - 1)) : undefined;
    const raw = params?.[open[1]];
    const count = typeof raw === 'number' ? raw : Number(raw);
    if (!forms || raw === undefined || !Number.isFinite(count)) continue;
    const form =
      forms.get(`=${count}`) ?? forms.get(ruleOf(locale).select(count)) ?? forms.get('other') ?? '';
    out += text.slice(at, start) + form.replaceAll('#', String(raw));
    at = end;
  }
  return out + text.slice(at);
}
