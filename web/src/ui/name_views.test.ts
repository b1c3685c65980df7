import { readdirSync } from 'node:fs';
import { join, relative } from 'node:path';
import ts from 'typescript';
import { describe, expect, test } from 'vitest';

// A tab's title, a linked PC's name and a helper's name are told apart only
// by how they read beside each other, so every view of one draws it with the
// look-alike mark of the names on screen: through the function useNameSeen()
// gives (or seenAmong(), which it is built on), never with the plain visible
// rule. This scan asks the type checker which field a read is, so a name
// passed on under another local's name is still known for what it is, and
// finds such a name drawn (a child of an element, a tooltip or accessible
// label, a translated sentence) or given to the plain rule anywhere.

const SRC = join(__dirname, '..');

/** The fields that hold such a name, by the type that declares them. */
const NAME_FIELDS: Record<string, readonly string[]> = {
  Tab: ['title'],
  'Tab.peerHelper': ['hostName', 'leadName'],
  ClosedTab: ['title'],
  LinkListEntry: ['name', 'leadName'],
  RemotePane: ['name'],
  JoinAsk: ['guestName'],
  JoinPreview: ['hostName', 'leadName'],
  PeerMe: ['pcName'],
  OpenMoreResult: ['pc'],
  PeerViewer: ['title'],
  PeerHelperGroup: ['hostName', 'leadName'],
  // A tab as the relay and a fork name it.
  Named: ['name'],
  Errand: ['fromName', 'toName'],
  ForkRequest: ['title'],
};
/** Functions whose answer is a tab's title before it is drawn. */
const NAME_CALLS = new Set(['plainTitleOf', 'tabDisplayTitle', 'paneTitleIn', 'pcLabel']);
/**
 * The name drawers: what useNameSeen() gives is used under the name
 * `seenName`, nameSeenNow() outside views, seenAmong() is what both are built
 * on, and `titleOf` is what stripTitles() makes of a tab through them.
 */
const NAME_DRAWERS = new Set(['seenName', 'nameSeenNow', 'seenAmong', 'titleOf']);
/**
 * Texts that go to an agent, not to the person's eyes: a name there is the
 * name itself. Calls that carry one, and functions that build one.
 */
const TO_AGENTS = new Set(['briefPane', 'errandTaskText', 'errandResultText']);
/** The plain rule, which knows nothing of the other names on screen. */
const PLAIN_RULE = new Set(['asSeen', 'showControls']);
const READ_ATTRIBUTES = new Set(['title', 'aria-label', 'placeholder', 'alt', 'label']);
const TRANSLATORS = new Set(['t', 'translate', 'peerText']);

function sourceFiles(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const path = join(dir, e.name);
    if (e.isDirectory()) return e.name === 'generated' || e.name === 'testing' ? [] : sourceFiles(path);
    return /\.tsx?$/.test(e.name) && !/\.test\.tsx?$/.test(e.name) && !e.name.endsWith('.d.ts') ? [path] : [];
  });
}

/** "Tab", "Tab.peerHelper", … : the type a property is declared in. */
function ownerOf(decl: ts.Declaration): string | null {
  const holder = decl.parent;
  if (ts.isInterfaceDeclaration(holder)) return holder.name.text;
  if (!ts.isTypeLiteralNode(holder)) return null;
  const up = holder.parent;
  if (ts.isTypeAliasDeclaration(up)) return up.name.text;
  if (ts.isPropertySignature(up) && ts.isIdentifier(up.name)) {
    const outer = ownerOf(up);
    return outer ? `${outer}.${up.name.text}` : null;
  }
  return null;
}

function isNameField(checker: ts.TypeChecker, access: ts.PropertyAccessExpression): boolean {
  const symbol = checker.getSymbolAtLocation(access.name);
  return (symbol?.declarations ?? []).some((d) => {
    const owner = ownerOf(d);
    return owner !== null && (NAME_FIELDS[owner] ?? []).includes(access.name.text);
  });
}

const calleeName = (call: ts.CallExpression) =>
  ts.isIdentifier(call.expression)
    ? call.expression.text
    : ts.isPropertyAccessExpression(call.expression)
      ? call.expression.name.text
      : '';

/** Finds the names drawn around the name drawer in the given files. */
export function findNameRoads(program: ts.Program, files: readonly string[]): string[] {
  const checker = program.getTypeChecker();
  const found = new Set<string>();

  /** The name reads `node` gives on without the name drawer. */
  const nameReads = (node: ts.Node, seenLocals = new Set<ts.Symbol>()): string[] => {
    if (ts.isCallExpression(node)) {
      const callee = calleeName(node);
      if (NAME_DRAWERS.has(callee)) return [];
      if (NAME_CALLS.has(callee)) return [node.getText()];
      const through = ts.isPropertyAccessExpression(node.expression)
        ? nameReads(node.expression.expression, seenLocals)
        : [];
      const args = TRANSLATORS.has(callee) ? node.arguments.slice(1) : node.arguments;
      return [...through, ...args.flatMap((a) => nameReads(a, seenLocals))];
    }
    if (ts.isJsxElement(node) || ts.isJsxSelfClosingElement(node)) return [];
    if (ts.isArrowFunction(node) || ts.isFunctionExpression(node)) return [];
    if (ts.isBinaryExpression(node)) {
      const op = node.operatorToken.kind;
      if (op === ts.SyntaxKind.AmpersandAmpersandToken) return nameReads(node.right, seenLocals);
      if (
        op === ts.SyntaxKind.BarBarToken ||
        op === ts.SyntaxKind.QuestionQuestionToken ||
        op === ts.SyntaxKind.PlusToken
      )
        return [...nameReads(node.left, seenLocals), ...nameReads(node.right, seenLocals)];
      return [];
    }
    if (ts.isConditionalExpression(node))
      return [...nameReads(node.whenTrue, seenLocals), ...nameReads(node.whenFalse, seenLocals)];
    if (ts.isElementAccessExpression(node)) return nameReads(node.expression, seenLocals);
    if (ts.isPropertyAccessExpression(node)) {
      if (isNameField(checker, node)) return [node.getText()];
      // A count or a flag of the name is not the name.
      if (['length', 'size'].includes(node.name.text)) return [];
      return nameReads(node.expression, seenLocals);
    }
    if (ts.isIdentifier(node)) {
      // A local that holds a name read ("const tip = [tab.title, …].join()").
      const symbol = checker.getSymbolAtLocation(node);
      if (!symbol || seenLocals.has(symbol)) return [];
      seenLocals.add(symbol);
      const decl = symbol.valueDeclaration;
      if (
        decl &&
        ts.isVariableDeclaration(decl) &&
        decl.initializer &&
        decl.getSourceFile() === node.getSourceFile()
      )
        return nameReads(decl.initializer, seenLocals).length ? [node.getText()] : [];
      return [];
    }
    const out: string[] = [];
    ts.forEachChild(node, (child) => {
      out.push(...nameReads(child, seenLocals));
    });
    return out;
  };

  for (const path of files) {
    const file = program.getSourceFile(path);
    if (!file) continue;
    const at = (node: ts.Node, what: string) => {
      const { line } = file.getLineAndCharacterOfPosition(node.getStart());
      found.add(`${relative(SRC, path)}:${line + 1}: ${what}`);
    };
    const visit = (node: ts.Node) => {
      if (ts.isCallExpression(node) && TO_AGENTS.has(calleeName(node))) return;
      if (ts.isFunctionDeclaration(node) && node.name && TO_AGENTS.has(node.name.text)) return;
      if (ts.isJsxExpression(node) && node.expression) {
        const parent = node.parent;
        const drawn =
          ts.isJsxElement(parent) ||
          ts.isJsxFragment(parent) ||
          (ts.isJsxAttribute(parent) && READ_ATTRIBUTES.has(parent.name.getText())) ||
          (ts.isJsxAttribute(parent) && parent.name.getText() === 'text');
        if (drawn) for (const read of nameReads(node.expression)) at(node, read);
      }
      if (ts.isCallExpression(node)) {
        const callee = calleeName(node);
        // A sentence the person reads, wherever it is built (a tip, a toast).
        if (TRANSLATORS.has(callee))
          for (const arg of node.arguments.slice(1)) for (const read of nameReads(arg)) at(node, read);
        if (PLAIN_RULE.has(callee))
          for (const arg of node.arguments) for (const read of nameReads(arg)) at(node, `${callee}(${read})`);
      }
      ts.forEachChild(node, visit);
    };
    visit(file);
  }
  return [...found].sort();
}

/** A program over in-memory sources, for the scan's own cases. */
function programOf(sources: Record<string, string>): ts.Program {
  const options: ts.CompilerOptions = { jsx: ts.JsxEmit.ReactJSX, strict: true, noLib: true, types: [] };
  const host = ts.createCompilerHost(options);
  const getSourceFile = host.getSourceFile;
  host.getSourceFile = (name, lang) =>
    name in sources ? ts.createSourceFile(name, sources[name], lang, true) : getSourceFile(name, lang);
  host.fileExists = (name) => name in sources;
  host.readFile = (name) => sources[name];
  return ts.createProgram(Object.keys(sources), options, host);
}

const TYPES = `
interface Tab { title: string; id: string; peerHelper?: { hostName: string; leadName: string } }
type LinkListEntry = { name: string; status: string };
interface Other { title: string; name: string }
declare const tab: Tab; declare const link: LinkListEntry; declare const other: Other;
declare function asSeen(s: string): string; declare function seenName(s: string, d?: string): string;
declare function t(k: string, p?: Record<string, string>): string;
declare function plainTitleOf(x: Tab): string;
declare function titleOf(x: Tab): string;
declare const JSX: any;
`;

describe('names on screen in views', () => {
  test.each([
    ['<b>{tab.title}</b>', true],
    ['<b>{asSeen(tab.title)}</b>', true],
    ['<b>{seenName(tab.title)}</b>', false],
    ['<b>{seenName(tab.title, titleOf(tab))}</b>', false],
    ['<b>{plainTitleOf(tab)}</b>', true],
    ['<b>{titleOf(tab)}</b>', false],
    ['<b>{other.title}</b>', false],
    ['<b>{asSeen(other.name)}</b>', false],
    ['<i title={`${link.name}!`} />', true],
    ['<i aria-label={t("k", { pc: seenName(link.name) })} />', false],
    ['<i aria-label={t("k", { pc: asSeen(tab.peerHelper!.hostName) })} />', true],
    ['<b key={tab.id} onClick={() => go(tab.title)}>{tab.title.length}</b>', false],
    ['<b>{link.status === "ok" ? "x" : "y"}</b>', false],
    ['<b>{tab.title === "x" && "!"}</b>', false],
  ])('%s is found: %s', (source, raw) => {
    const program = programOf({
      'v.tsx': `${TYPES}\ndeclare function go(s: string): void;\nconst v = ${source};`,
    });
    expect(findNameRoads(program, ['v.tsx']).length > 0).toBe(raw);
  });

  test.each([
    ['const tip = [tab.title, "x"].join("\\n"); const v = <b title={tip} />;', true],
    ['const tip = [seenName(tab.title), "x"].join("\\n"); const v = <b title={tip} />;', false],
    ['const pc = asSeen(link.name.split(":")[0]);', true],
    ['const line = t("peer.tip", { host: tab.peerHelper!.hostName });', true],
    ['const line = t("peer.tip", { host: seenName(tab.peerHelper!.hostName) });', false],
  ])('%s is found: %s', (source, raw) => {
    const program = programOf({ 'v.tsx': `${TYPES}\n${source}` });
    expect(findNameRoads(program, ['v.tsx']).length > 0).toBe(raw);
  });

  test('every view draws a tab, PC or helper name through the name drawer', { timeout: 180_000 }, () => {
    const files = sourceFiles(SRC);
    const program = ts.createProgram(files, {
      jsx: ts.JsxEmit.ReactJSX,
      target: ts.ScriptTarget.ES2022,
      module: ts.ModuleKind.ESNext,
      moduleResolution: ts.ModuleResolutionKind.Bundler,
      strict: true,
      skipLibCheck: true,
      resolveJsonModule: true,
      noEmit: true,
      types: [],
      lib: ['lib.es2023.d.ts', 'lib.dom.d.ts', 'lib.dom.iterable.d.ts'],
    });
    expect(findNameRoads(program, files)).toEqual([]);
  });
});
