import { readFileSync, readdirSync } from 'node:fs';
import { join, relative } from 'node:path';
import ts from 'typescript';
import { describe, expect, test } from 'vitest';

// Every view draws a text that came from outside through the visible rule
// (ui/shown_text.tsx). This scan reads each view's source and finds where a
// field that holds such a text (a name, a title, a path, an address) is drawn:
// as a child of an element or in an attribute the person reads (a tooltip,
// an accessible label). Each such expression has to pass through asSeen(),
// <Shown> or the rule's own showControls(); a new view that draws one raw
// fails here.

const SRC = join(__dirname, '..');

/** The fields of the stores and the backend's answers that hold outside text, and the locals named after them. */
export const OUTSIDE_FIELDS = new Set([
  'name',
  'title',
  'hostName',
  'leadName',
  'serverName',
  'guestName',
  'helperName',
  'cwd',
  'path',
  'oldPath',
  'uri',
  'url',
  'host',
  'branch',
]);

const READ_ATTRIBUTES = new Set(['title', 'aria-label', 'placeholder', 'alt', 'label']);
// The rule's functions, and the name drawers that end in it (the file list's,
// and useNameSeen()'s for names on screen beside their look-alikes).
const RULE_CALLS = new Set(['asSeen', 'showControls', 'shownName', 'seenName']);

function viewFiles(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const path = join(dir, e.name);
    if (e.isDirectory()) return e.name === 'generated' ? [] : viewFiles(path);
    return e.name.endsWith('.tsx') && !e.name.endsWith('.test.tsx') ? [path] : [];
  });
}

/** The outside fields `node` reads that do not pass through the rule on the way. */
function rawReads(node: ts.Node): string[] {
  if (ts.isCallExpression(node) && ts.isIdentifier(node.expression) && RULE_CALLS.has(node.expression.text))
    return [];
  if (ts.isJsxElement(node) || ts.isJsxSelfClosingElement(node)) return [];
  // What a call is given is drawn; the function it calls is not.
  if (ts.isCallExpression(node)) {
    const callee = node.expression;
    const through = ts.isPropertyAccessExpression(callee) ? rawReads(callee.expression) : [];
    // A translation's first argument is its key, not a text drawn.
    const args = ts.isIdentifier(callee) && callee.text === 't' ? node.arguments.slice(1) : node.arguments;
    return [...through, ...args.flatMap(rawReads)];
  }

  // A function written in place (a handler, a map's callback) is judged where it draws.
  if (ts.isArrowFunction(node) || ts.isFunctionExpression(node)) return [];
  if (ts.isBinaryExpression(node)) {
    const op = node.operatorToken.kind;
    // A condition is not drawn; what it guards is.
    if (op === ts.SyntaxKind.AmpersandAmpersandToken) return rawReads(node.right);
    if (
      op === ts.SyntaxKind.BarBarToken ||
      op === ts.SyntaxKind.QuestionQuestionToken ||
      op === ts.SyntaxKind.PlusToken
    )
      return [...rawReads(node.left), ...rawReads(node.right)];
    return [];
  }
  if (ts.isConditionalExpression(node)) return [...rawReads(node.whenTrue), ...rawReads(node.whenFalse)];
  // An index or a count is not the text itself.
  if (ts.isElementAccessExpression(node)) return rawReads(node.expression);
  if (ts.isPropertyAccessExpression(node) && OUTSIDE_FIELDS.has(node.name.text)) return [node.getText()];
  // A local that carries such a text under the field's name ("const title = ...").
  if (
    ts.isIdentifier(node) &&
    OUTSIDE_FIELDS.has(node.text) &&
    !(ts.isPropertyAccessExpression(node.parent) && node.parent.name === node) &&
    !(ts.isPropertyAssignment(node.parent) && node.parent.name === node)
  )
    return [node.getText()];
  // A call's result other than the rule's (a translation with the text in it,
  // a formatter) still holds the texts given to it.
  const out: string[] = [];
  ts.forEachChild(node, (child) => {
    out.push(...rawReads(child));
  });
  return out;
}

function findRaw(path: string, text = readFileSync(path, 'utf8')): string[] {
  const file = ts.createSourceFile(path, text, ts.ScriptTarget.Latest, true, ts.ScriptKind.TSX);
  const found: string[] = [];
  const at = (node: ts.Node, what: string) => {
    const { line } = file.getLineAndCharacterOfPosition(node.getStart());
    found.push(`${relative(SRC, path)}:${line + 1}: ${what}`);
  };
  const visit = (node: ts.Node) => {
    if (ts.isJsxExpression(node) && node.expression) {
      const parent = node.parent;
      const drawn =
        ts.isJsxElement(parent) ||
        ts.isJsxFragment(parent) ||
        (ts.isJsxAttribute(parent) && READ_ATTRIBUTES.has(parent.name.getText()));
      if (drawn) for (const read of rawReads(node.expression)) at(node, read);
    }
    ts.forEachChild(node, visit);
  };
  visit(file);
  return found;
}

describe('outside text in views', () => {
  // The scan itself: what draws a field raw is found, what passes it
  // through the rule is not.
  test.each([
    ['<b>{link.name}</b>', true],
    ['<b>{asSeen(link.name)}</b>', false],
    ['<Shown text={link.name} />', false],
    ['<span title={t("peer.tip", { name: pane.name })} />', true],
    ['<span title={t("peer.tip", { name: asSeen(pane.name) })} />', false],
    ['<i aria-label={`${group.hostName}:x`} />', true],
    ['<p>{ok && tab.title}</p>', true],
    ['<p>{tab.title ? 1 : 0}</p>', false],
    ['<p>{label(title)}</p>', true],
    ['<p>{title}</p>', true],
    ['<input value={link.name} />', false],
    ['<b key={link.path} onClick={() => open(link.path)}>x</b>', false],
    ['<p>{t(title)}</p>', false],
  ])('%s is found: %s', (source, raw) => {
    expect(findRaw('view.tsx', `const v = ${source};`).length > 0).toBe(raw);
  });

  test('every view draws the outside fields through the visible rule', () => {
    expect(viewFiles(SRC).flatMap((f) => findRaw(f))).toEqual([]);
  });
});
