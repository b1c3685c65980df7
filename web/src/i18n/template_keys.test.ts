// Keys built from templates (`gh.err.${problem}`): each is checked by the
// values its template can take. The values come from the interpolated
// expression's type where it is a union of literals; a template whose type
// says only "string" or "number" is listed below with its values, and a new
// one that is neither fails until it is typed or listed.

import { join } from 'node:path';
import ts from 'typescript';
import { describe, expect, test } from 'vitest';
import en from './catalogues/en';
import ja from './catalogues/ja';
import ko from './catalogues/ko';
import zh from './catalogues/zh';
import { coordTextKeys } from '../features/coord/coord_texts';
import { SECTIONS } from '../features/settings/sections';
import { LOCALES } from './translate';

const WEB = join(__dirname, '..', '..');
const catalogues = { ko, en, ja, zh };
/** A template whose text before its first value is a key's start ("gh.err.", "assist.ex"). */
const KEY_HEAD = /^[a-z][A-Za-z0-9]*\.[A-Za-z0-9.]*$/;

const AGENT_STATES = ['idle', 'working', 'waiting', 'stalled', 'done'];
const TALK_REASONS = [
  'agreed',
  'byYou',
  'gone',
  'max',
  'noAgent',
  'noHook',
  'noId',
  'noReply',
  'oldHook',
  'repeat',
  'restart',
  'sshCodex',
  'tmux',
  'winNpm',
];
const TALK_CHECKS = ['noHook', 'oldHook', 'sshCodex', 'tmux', 'winNpm'];
const TALK_STYLES = ['free', 'debate', 'review', 'brainstorm', 'verify'];
const QUEUE_WHY = ['stalled', 'exited', 'gone', 'noStart', 'restart'];
const FANOUT_STATES = ['idle', 'working', 'waiting', 'stalled', 'done', 'gone'];
const PEER_STATUSES = ['online', 'offline', 'connecting', 'pending'];
const CONFIRMS = ['always', 'never', 'risky'];

/** Templates whose value types are too wide, each with the values (per value, in order) it takes. */
const LISTED: Record<string, string[][]> = {
  '`agent.${c.slice(6)}`': [AGENT_STATES],
  '`agent.${state}`': [AGENT_STATES],
  '`assist.ex${i}`': [['1', '2', '3', '4', '5', '6']],
  '`assist.set.confirm.${v}`': [CONFIRMS],
  '`assist.set.confirmHint.${confirm}`': [CONFIRMS],
  '`assistant.do.${tool}`': [['briefing', 'diagnostics', 'fanout', 'handoff', 'help', 'rewind', 'usage']],
  '`fanout.state.${row.state}`': [FANOUT_STATES],
  '`fanout.state.${state}`': [FANOUT_STATES],
  '`onboard.tour${i}B`': [['1', '2', '3', '4']],
  '`onboard.tour${i}T`': [['1', '2', '3', '4']],
  '`peer.status.${group.status}`': [PEER_STATUSES],
  '`peer.status.${link.status}`': [PEER_STATUSES],
  '`queue.why.${item.why}`': [QUEUE_WHY],
  "`queue.whyShort.${item.why ?? 'stalled'}`": [QUEUE_WHY],
  '`recipe.b.${name}.${key}`': [
    ['review', 'serverWin', 'tests', 'verify'],
    ['name', 'note'],
  ],
  '`sched.${f}`': [['hourly', 'daily', 'weekly']],
  '`sched.g${g}`': [['30', '180', '1440']],
  '`settings.${section}`': [[...SECTIONS]],
  '`setup.item.${id}`': [
    ['bridge', 'claude', 'claudeLogin', 'codex', 'gemini', 'git', 'hooks', 'node', 'opencode', 'tmux'],
  ],
  '`talk.agent.style.${talk.style}.${side}`': [
    ['brainstorm', 'debate', 'review', 'verify'],
    ['a', 'b'],
  ],
  '`talk.check.${c.cause}`': [TALK_CHECKS],
  '`talk.check.${cause}`': [TALK_CHECKS],
  '`talk.reason.${cause}`': [TALK_REASONS],
  '`talk.reason.${reason}`': [TALK_REASONS],
  '`talk.reason.${talk.reason}`': [TALK_REASONS],
  '`talk.styleH.${style}`': [TALK_STYLES],
  '`talk.styleT.${recipe.talk.style}`': [TALK_STYLES],
  '`talk.styleT.${style}`': [TALK_STYLES],
};

/**
 * Templates whose lookup may miss on purpose: the code checks whether the
 * text came back as the key itself and goes on without it.
 */
const MAY_MISS = new Set(['`settings.${key}`']);

/** The values a type allows, or undefined when it is not a union of literals. */
function literalValues(checker: ts.TypeChecker, type: ts.Type): string[] | undefined {
  if (type.isUnion()) {
    const parts = type.types.map((t) => literalValues(checker, t));
    return parts.some((p) => !p) ? undefined : (parts.flat() as string[]);
  }
  if (type.isStringLiteral() || type.isNumberLiteral()) return [String(type.value)];
  if (type.flags & (ts.TypeFlags.Undefined | ts.TypeFlags.Null | ts.TypeFlags.Never)) return [];
  return undefined;
}

const product = (lists: string[][]): string[][] =>
  lists.reduce<string[][]>((acc, list) => acc.flatMap((row) => list.map((v) => [...row, v])), [[]]);

interface Template {
  file: string;
  text: string;
  keys?: string[];
}

/** Every key template in the front-end's sources, with the keys it can make (none when unknown). */
function keyTemplatesOf(program: ts.Program, fileNames: string[]): Template[] {
  const checker = program.getTypeChecker();
  const found: Template[] = [];
  for (const sf of program.getSourceFiles()) {
    if (!fileNames.includes(sf.fileName)) continue;
    const visit = (node: ts.Node) => {
      if (ts.isTemplateExpression(node) && KEY_HEAD.test(node.head.text)) {
        const text = node.getText(sf);
        const typed = node.templateSpans.map((s) =>
          literalValues(checker, checker.getTypeAtLocation(s.expression)),
        );
        const values = typed.every(Boolean) ? (typed as string[][]) : LISTED[text];
        const keys = values?.length
          ? product(values).map(
              (row) => node.head.text + row.map((v, i) => v + node.templateSpans[i].literal.text).join(''),
            )
          : undefined;
        if (!MAY_MISS.has(text)) found.push({ file: sf.fileName.slice(WEB.length), text, keys });
      }
      ts.forEachChild(node, visit);
    };
    visit(sf);
  }
  return found;
}

function sourceProgram(): { fileNames: string[]; options: ts.CompilerOptions } {
  const config = ts.getParsedCommandLineOfConfigFile(
    join(WEB, 'tsconfig.json'),
    {},
    {
      ...ts.sys,
      onUnRecoverableConfigFileDiagnostic: () => {},
    },
  );
  if (!config) throw new Error('tsconfig.json cannot be read');
  return { fileNames: config.fileNames.filter((f) => !/\.test\.tsx?$/.test(f)), options: config.options };
}

describe('template keys', () => {
  const { fileNames, options } = sourceProgram();
  const templates = keyTemplatesOf(ts.createProgram(fileNames, options), fileNames);
  const keysOf = (lang: string) =>
    new Set([...Object.keys(catalogues[lang as keyof typeof catalogues]), ...coordTextKeys(lang as never)]);

  test('every template the code builds a key from has known values', () => {
    expect(templates.filter((t) => !t.keys).map((t) => `${t.file}: ${t.text}`)).toEqual([]);
  }, 120_000);

  test('every key a template can make exists in every catalogue', () => {
    const missing: string[] = [];
    for (const { id } of LOCALES) {
      const keys = keysOf(id);
      for (const t of templates)
        for (const key of t.keys ?? [])
          if (!keys.has(key)) missing.push(`${t.file}: ${t.text} -> ${key} (${id})`);
    }
    expect(missing).toEqual([]);
  }, 120_000);

  test('a value missing from the catalogue, or a template nobody typed or listed, is found', () => {
    const dir = join(WEB, 'src', 'i18n');
    const file = join(dir, 'fixture_template.ts');
    const host = ts.createCompilerHost(options);
    const code = [
      "type Problem = 'auth' | 'nope';",
      'export const a = (p: Problem) => `gh.err.${p}`;',
      'export const b = (s: string) => `gh.none.${s}`;',
    ].join('\n');
    const read = host.readFile;
    host.readFile = (name) => (name === file ? code : read(name));
    const program = ts.createProgram([file], options, host);
    expect(program.getSourceFile(file)).toBeDefined();
    // The same walk over the fixture: a value outside the catalogue and an untyped template.
    const found = keyTemplatesOf(program, [file]);
    const en = keysOf('en');
    expect(found.map((t) => t.keys?.filter((k) => !en.has(k)) ?? 'unknown')).toEqual([
      ['gh.err.nope'],
      'unknown',
    ]);
  });
});
