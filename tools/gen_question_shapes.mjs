#!/usr/bin/env node
// Writes the tables of an agent's question on a pane's screen (the page's
// and the C++ side's) from schema/question_shapes.json, and the screens both
// sides' tests read with the answers they must give, so that neither side
// keeps a copy by hand and the two cannot drift. Plain Node >= 20, no
// packages.
//
//   node tools/gen_question_shapes.mjs [--ts FILE] [--cpp FILE] [--corpus FILE]
//
// Without any it writes the page side, to web/src/generated/questionShapes.ts
// and web/src/generated/questionCorpus.json (what `npm run gen` wants).

import { readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { outputFiles, runAsScript, writeIfChanged } from './write_if_changed.mjs';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const TABLE = resolve(repo, 'schema/question_shapes.json');

const ASCII_SPACE = '\\t\\n\\v\\f\\r ';

/**
 * A pattern of the table as both engines read it alike: {Q} becomes the
 * question marks, \s and \S their ASCII sets. Throws on what the two engines
 * read differently.
 */
export function expandPattern(source, marks, hint = '') {
  let out = '';
  let inClass = false;
  for (let i = 0; i < source.length; i++) {
    const c = source[i];
    const bad = (why) => {
      throw new Error(`question_shapes.json: ${why} in ${JSON.stringify(source)}`);
    };
    if (c === '\\') {
      const n = source[i + 1];
      if (n === undefined) bad('a trailing backslash');
      if ('pPuUkcx'.includes(n)) bad(`"\\${n}"`);
      if (n === 's' || n === 'S') {
        if (inClass) bad('"\\s" inside brackets');
        out += n === 's' ? `[${ASCII_SPACE}]` : `[^${ASCII_SPACE}]`;
      } else out += c + n;
      i++;
      continue;
    }
    if (c.codePointAt(0) > 0x7f && inClass) bad('a character of another script inside brackets');
    if (inClass) {
      if (c === ']') inClass = false;
      out += c;
      continue;
    }
    if (c === '[') inClass = true;
    else if (c === '.') bad('an unescaped "."');
    else if (source.startsWith('(?<', i)) bad('a look-behind or a named group');
    else if (source.startsWith('{H}', i)) {
      if (!hint) bad('"{H}" inside the hint');
      out += `(?:${expandPattern(hint, marks)})`;
      i += 2;
      continue;
    } else if (source.startsWith('{Q}', i)) {
      out += `(?:${marks.map((m) => (m === '?' ? '\\?' : m)).join('|')})`;
      i += 2;
      continue;
    }
    out += c;
  }
  return out;
}

const SYNTAX = new Set('^$\\.*+?()[]{}|/');
const singles = (name, chars) => {
  if (typeof chars !== 'string' || [...chars].some((c) => c.codePointAt(0) <= 0x20))
    throw new Error(`question_shapes.json: "${name}" must be a string of visible characters`);
  return [...chars];
};

export function loadTable(path = TABLE) {
  const table = JSON.parse(readFileSync(path, 'utf8'));
  const marks = table.marks;
  if (!Array.isArray(marks) || marks.some((m) => typeof m !== 'string' || [...m].length !== 1))
    throw new Error('question_shapes.json: "marks" must be single characters');
  const hint = expandPattern(table.hint, marks);
  const closers = singles('closers', table.closers);
  const directionMarks = singles('directionMarks', table.directionMarks);
  // What may follow a question's mark on its line, as one pattern both
  // engines read alike (each character its own branch: std::regex reads
  // bytes, so a bracket could not hold a character of another script).
  const piece = (c) => (SYNTAX.has(c) ? `\\${c}` : c);
  const tail = `(?:[${ASCII_SPACE}]|<\\/?[A-Za-z][^<>]*>|${hint}|${[...closers, ...directionMarks].map(piece).join('|')})`;
  const rows = table.rows.map((r) => ({
    what: r.what,
    agent: r.agent,
    text: r.text.map((p) => expandPattern(p, marks, table.hint)),
    lines: r.lines.map((p) => expandPattern(p, marks, table.hint)),
    keys: r.keys,
  }));
  return { marks, hint, tail, rows };
}

// The screens both sides are tested on. Each is built of parts whose answer
// is known on its own: the question's line (a stem, marked up, ended by a
// mark and what may close it), the menu below it, an older block above and
// the agent's hint lines at the bottom. `question` is whether the screen
// shows a question the agent waits on (a permission prompt, an answer hint,
// a yes menu or a pointer menu); `line` is the question line the
// notification shows.

// Stems and whether they are a permission prompt by their words alone;
// "mark" ones are only when a question mark follows them at once. A Greek
// stem asks by ";" too; the Armenian one carries its mark inside its last
// word, so it asks whatever ends it.
const STEMS = [
  ['Do you want to proceed', 'words'],
  ['Allow this command', 'words'],
  ['Do you trust the files in this folder', 'words'],
  ['Would you like to run the following command', 'words'],
  ['Apply this change', 'mark'],
  ['Overwrite', 'mark'],
  ['Delete all', 'no'],
  ['続行しますか', 'no'],
  ['是否继续', 'no'],
  ['هل تريد المتابعة', 'no'],
  ['Θέλετε να συνεχίσετε', 'no'],
  ['Να τρέξω το `make deploy`', 'no'],
  ['Διαγραφή <b>όλων</b>', 'no'],
  ['Շարունակե\u055eլ', 'no'],
  ['Շարունակել', 'no'],
];
const MARKUPS = [
  ['', ''],
  ['<b>', '</b>'],
  ['**', '**'],
  ['`', '`'],
];
// The answer hints; any of them makes a screen a question.
const HINTS = [' (y/n)', '\uff08y/n\uff09', ' [y/N/a]', ' (yes/no)'];
// What may follow the mark: closing marks, a direction mark, a hint.
const CLOSERS = ['', '”', '」', '…', '\u200f', '\u200f”', ...HINTS];
// Lines that end in no question mark of every script (";" asks after Greek
// only, "։" is the Armenian full stop).
const NOT_MARKS = ['.', '', ';', '\u0589'];
const GREEK = /[\u0370-\u03ff\u1f00-\u1fff]/;
const MENUS = [
  { what: 'none', rows: [], asks: false, boxed: false },
  {
    what: 'yes with pointer',
    rows: ['❯ 1. Yes', '  2. No'],
    asks: true,
    boxed: false,
  },
  {
    what: 'yes without pointer',
    rows: ['  1) Yes', '  2) No'],
    asks: true,
    boxed: false,
  },
  {
    what: 'pointer',
    rows: ['› 1. 続行する', '  2. やめる'],
    asks: true,
    boxed: false,
  },
  {
    what: 'numbered list',
    rows: ['  1) a.ts', '  2) b.ts'],
    asks: false,
    boxed: false,
  },
  {
    what: 'boxed pointer',
    rows: ['❯ 1. Ναι', '  2. Όχι'],
    asks: true,
    boxed: true,
  },
];
// Above the question: an older question in a block of its own, or output.
const OLDER = [
  { text: '', line: '' },
  { text: 'Older question？\n────────\n', line: 'Older question？' },
  { text: 'Ran: ls\n  a.ts b.ts\n', line: '' },
];
const TRAILING = ['', '\nEsc to cancel · Tab to add notes', '\n\n  ⏵⏵ accept edits on (shift+tab to cycle)'];

export function corpus(marks) {
  const cases = [];
  let turn = 0;
  for (const [stem, kind] of STEMS)
    for (const mark of [...marks, ...NOT_MARKS])
      for (const [open, close] of MARKUPS)
        for (const closer of CLOSERS) {
          // The menu, the older block and the bottom lines take turns, so
          // each of their triples meets every stem and many marks and
          // closers (all of them crossed would be too many screens).
          const menu = MENUS[turn % MENUS.length];
          const older = OLDER[Math.floor(turn / MENUS.length) % OLDER.length];
          const trailing = TRAILING[Math.floor(turn / (MENUS.length * OLDER.length)) % TRAILING.length];
          turn++;
          const line = `${open}${stem}${close}${mark}${closer}`;
          const byMark = marks.includes(mark);
          const asks = byMark || (mark === ';' && GREEK.test(stem)) || stem.includes('\u055e');
          const hint = HINTS.includes(closer);
          const permission = kind === 'words' || (kind === 'mark' && close === '' && byMark);
          // A screen whose last line asks waits on its answer.
          const lastAsks = asks && !menu.rows.length && !trailing;
          const question = permission || hint || menu.asks || lastAsks;
          const own = asks ? (hint ? line.slice(0, -closer.length) : line) : '';
          const shown = own || (menu.rows.length ? '' : older.line);
          const body = menu.boxed
            ? ['╭──────────╮', `│ ${line} │`, ...menu.rows.map((r) => `│ ${r} │`), '╰──────────╯']
            : [line, ...menu.rows];
          cases.push({
            screen: `${older.text}${body.join('\n')}${trailing}`,
            question,
            line: shown,
          });
        }
  return cases;
}

const hex = (b) => b.toString(8).padStart(3, '0');

/** A C++ string literal of `s` (UTF-8), every byte outside printable ASCII escaped. */
function cppString(s) {
  let out = '"';
  for (const b of Buffer.from(s, 'utf8')) {
    const c = String.fromCharCode(b);
    if (c === '\\' || c === '"' || c === '?') out += `\\${c}`;
    else if (b >= 0x20 && b < 0x7f) out += c;
    else out += `\\${hex(b)}`;
  }
  return `${out}"`;
}

function tsText({ marks, hint, tail, rows }) {
  return [
    '// Generated by tools/gen_question_shapes.mjs from schema/question_shapes.json; do not edit.',
    '',
    '/** The marks that end a question, in every script. */',
    `export const QUESTION_MARKS = ${JSON.stringify(marks.join(''))};`,
    '',
    '/** An answer hint ("(y/n)", "[y/N/a]"), as a pattern source (flag "i"). */',
    `export const QUESTION_HINT = ${JSON.stringify(hint)};`,
    '',
    '/** One piece of what may follow the mark at the end of a question\'s line, as a pattern source (flag "i"). */',
    `export const QUESTION_TAIL = ${JSON.stringify(tail)};`,
    '',
    'export interface QuestionShape {',
    '  what: string;',
    '  /** The agent whose prompt it is; null for any. */',
    '  agent: string | null;',
    '  /** Pattern sources tried on the whole text (flag "i"). */',
    '  text: readonly string[];',
    '  /** Pattern sources tried on each line alone (flag "i"). */',
    '  lines: readonly string[];',
    '  /** The keys that approve and deny it; null when no keys are known. */',
    '  keys: { approve: string; deny: string } | null;',
    '}',
    '',
    `export const QUESTION_SHAPES: readonly QuestionShape[] = ${JSON.stringify(rows, null, 2)};`,
    '',
  ].join('\n');
}

function cppText({ marks, tail, rows }) {
  const list = (name, patterns) => [
    `constexpr std::array<std::string_view, ${patterns.length}> ${name}{{`,
    ...patterns.map((p) => `    ${cppString(p)},`),
    '}};',
    '',
  ];
  return [
    '// Generated by tools/gen_question_shapes.mjs from schema/question_shapes.json; do not edit.',
    '#include "coord/question_shapes.hpp"',
    '',
    '#include <array>',
    '',
    'namespace corvella::coord {',
    'namespace {',
    '',
    ...list(
      'kText',
      rows.flatMap((r) => r.text),
    ),
    ...list(
      'kLines',
      rows.flatMap((r) => r.lines),
    ),
    ...list('kMarks', marks),
    `constexpr std::string_view kTail = ${cppString(tail)};`,
    '',
    '}  // namespace',
    '',
    'std::span<const std::string_view> question_marks() { return kMarks; }',
    'std::string_view question_tail_pattern() { return kTail; }',
    'std::span<const std::string_view> question_text_patterns() { return kText; }',
    'std::span<const std::string_view> question_line_patterns() { return kLines; }',
    '',
    '}  // namespace corvella::coord',
    '',
  ].join('\n');
}

function main(argv) {
  const out = outputFiles(argv, ['ts', 'cpp', 'corpus'], 'gen_question_shapes.mjs');
  if (!out.ts && !out.cpp && !out.corpus) {
    out.ts = resolve(repo, 'web/src/generated/questionShapes.ts');
    out.corpus = resolve(repo, 'web/src/generated/questionCorpus.json');
  }
  const table = loadTable();
  if (out.ts) writeIfChanged(out.ts, tsText(table));
  if (out.cpp) writeIfChanged(out.cpp, cppText(table));
  if (out.corpus) writeIfChanged(out.corpus, `${JSON.stringify(corpus(table.marks))}\n`);
}

runAsScript(import.meta.url, main);
