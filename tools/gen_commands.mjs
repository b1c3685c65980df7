#!/usr/bin/env node
// Turns schema/commands.json into the two faces of the command contract:
// the C++ command table (with its allocation-free name lookup) and the
// page's typed backendApi. Plain Node >= 20, no packages, so that both the
// CMake build and `npm run gen` can run it.
//
//   node tools/gen_commands.mjs [--schema FILE] [--cpp FILE] [--ts FILE] [--records FILE]
//
// Without --cpp and --ts it writes the page side only, to
// web/src/generated/backendApi.ts (what `npm run gen` wants). Every
// consistency check runs whatever is written; a failed check writes nothing
// and exits with status 1.

import { readFileSync, existsSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { writeIfChanged } from './write_if_changed.mjs';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '..');

const KINDS = new Set([
  'text', 'opt_text', 'flag', 'opt_flag', 'u16', 'u32', 'u64', 'i64', 'opt_u64', 'opt_u32', 'opt_i64',
  'f64', 'opt_f64', 'texts', 'opt_texts', 'any', 'record', 'opt_record', 'state',
]);
// The kinds a parameter marked "exact" may have: a name or path the page was
// given from outside, whose exact bytes travel beside the text.
const EXACT_KINDS = new Set(['text', 'opt_text', 'texts', 'opt_texts']);
// Keys that name a file, a folder or a path. Each parameter with one says
// whether it takes back a name from outside ("exact": true, and its bytes
// travel under key + "Bytes") or one the person typed ("exact": false), so
// that a new command cannot take a path without deciding.
const PATH_KEY = /^(path|paths|from|to|local|remote|cwd|dest|top|folder|dir|keyPath)$/;
const OPTIONAL_KINDS = new Set(['opt_text', 'opt_flag', 'opt_u64', 'opt_u32', 'opt_i64', 'opt_f64', 'opt_texts', 'opt_record']);
const TS_OF_KIND = {
  text: 'string', opt_text: 'string | null', flag: 'boolean', opt_flag: 'boolean | null',
  u16: 'number', u32: 'number', u64: 'number', i64: 'number', f64: 'number',
  opt_u64: 'number | null', opt_u32: 'number | null', opt_i64: 'number | null', opt_f64: 'number | null',
  texts: 'string[]', opt_texts: 'string[] | null', any: 'unknown',
};
// Names a type text may use without records.ts defining them.
const TS_BUILTINS = new Set(['Record', 'Array', 'Promise', 'Partial', 'Readonly']);
const RESERVED = new Set(
  ('break case catch class const continue debugger default delete do else enum export extends false finally ' +
    'for function if import in instanceof new null return super switch this throw true try typeof var void ' +
    'while with yield let static implements interface package private protected public await arguments eval')
    .split(' '),
);

function parseArgs(argv) {
  const out = {};
  for (let i = 0; i < argv.length; i += 2) {
    const flag = argv[i];
    const value = argv[i + 1];
    if (!['--schema', '--cpp', '--ts', '--records'].includes(flag) || value === undefined) {
      throw new Error(`usage: gen_commands.mjs [--schema FILE] [--cpp FILE] [--ts FILE] [--records FILE] (bad "${flag}")`);
    }
    out[flag.slice(2)] = resolve(value);
  }
  out.schema ??= resolve(repo, 'schema/commands.json');
  out.records ??= resolve(repo, 'web/src/api/records.ts');
  if (!out.cpp && !out.ts) out.ts = resolve(repo, 'web/src/generated/backendApi.ts');
  return out;
}

// ---------------------------------------------------------------------------
// Reading and checking the schema

function normaliseMethod(command) {
  const m = command.method;
  if (m === null) return null;
  const b = typeof m === 'string' ? { name: m } : { ...m };
  b.nulls ??= [];
  b.defaults ??= {};
  b.emptyAsNull ??= [];
  b.fixed ??= {};
  b.onlyWith ??= {};
  return b;
}

function check(schema) {
  const errors = [];
  const fail = (msg) => errors.push(msg);
  const commands = schema.commands;
  if (!Array.isArray(commands)) throw new Error('schema: "commands" must be a list');

  const names = new Set();
  const methods = new Set();
  for (const c of commands) {
    const where = `command ${JSON.stringify(c.name)}`;
    const bytes = Buffer.byteLength(String(c.name ?? ''), 'utf8');
    if (typeof c.name !== 'string' || !/^[a-z]+(_[a-z]+)*$/.test(c.name)) fail(`${where}: name must be lower-case words joined by "_"`);
    if (bytes < 7 || bytes > 26) fail(`${where}: name must be 7 to 26 bytes long (is ${bytes})`);
    if (names.has(c.name)) fail(`${where}: listed twice`);
    names.add(c.name);
    if (c.mode !== 'immediate' && c.mode !== 'task') fail(`${where}: mode must be "immediate" or "task"`);
    if (!Number.isInteger(c.subsystem) || c.subsystem < 1 || c.subsystem > 21) fail(`${where}: subsystem must be 1 to 21`);
    if (typeof c.result !== 'string' || c.result === '') fail(`${where}: result must be a TypeScript type text`);
    if (!Array.isArray(c.params)) {
      fail(`${where}: params must be a list`);
      continue;
    }
    const keys = new Set();
    for (const p of c.params) {
      if (!KINDS.has(p.kind)) fail(`${where}: parameter ${p.key} has unknown kind ${JSON.stringify(p.kind)}`);
      if (typeof p.key !== 'string' || p.key === '') fail(`${where}: a parameter has no key`);
      if (keys.has(p.key)) fail(`${where}: key ${p.key} listed twice`);
      keys.add(p.key);
      const isRecord = p.kind === 'record' || p.kind === 'opt_record';
      if (isRecord !== (typeof p.record === 'string' && p.record !== '')) fail(`${where}: ${p.key}: record kinds (and only they) name a record`);
      if (p.kind === 'state' && !/^[A-Z][A-Za-z]+$/.test(p.key)) fail(`${where}: a state parameter's key is its type name`);
      if (p.kind !== 'state' && !/^[a-z][A-Za-z0-9]*$/.test(p.key)) fail(`${where}: key ${p.key} must be camelCase`);
      if (p.exact !== undefined && typeof p.exact !== 'boolean') fail(`${where}: ${p.key}: "exact" is true or false`);
      if (p.exact === true && !EXACT_KINDS.has(p.kind)) fail(`${where}: ${p.key}: only texts and lists of texts carry their exact bytes`);
      if (PATH_KEY.test(p.key) && EXACT_KINDS.has(p.kind) && p.exact === undefined) {
        fail(`${where}: ${p.key} names a path: say "exact": true (a name the page was given, its bytes sent back) or false (typed by the person)`);
      }
      if (p.key.endsWith('Bytes') && keys.has(p.key.slice(0, -'Bytes'.length))) fail(`${where}: ${p.key} is the generated twin of an exact parameter`);
    }

    const b = normaliseMethod(c);
    if (b === null) continue;
    const where2 = `${where} (method ${b.name})`;
    if (typeof b.name !== 'string' || !/^[a-z][A-Za-z0-9]*$/.test(b.name)) fail(`${where}: method name must be camelCase`);
    if (methods.has(b.name)) fail(`${where2}: method name used twice`);
    methods.add(b.name);
    const argKeys = c.params.filter((p) => p.kind !== 'state').map((p) => p.key);
    const byKey = Object.fromEntries(c.params.map((p) => [p.key, p]));
    if (b.record) {
      if (!/^[A-Z][A-Za-z0-9]*$/.test(b.record)) fail(`${where2}: record must name a record type`);
      for (const field of ['order', 'nulls', 'defaults', 'emptyAsNull', 'fixed', 'onlyWith']) {
        const v = b[field];
        if (v !== undefined && (Array.isArray(v) ? v.length : Object.keys(v).length)) fail(`${where2}: a whole-record method has no ${field}`);
      }
      continue;
    }
    const fixed = Object.keys(b.fixed);
    const order = b.order ?? argKeys.filter((k) => !fixed.includes(k));
    const sent = [...order, ...fixed].sort();
    if (JSON.stringify(sent) !== JSON.stringify([...argKeys].sort())) {
      fail(`${where2}: its parameters and fixed keys must be exactly the command's keys ${argKeys.join(', ')}`);
    }
    for (const k of b.nulls) if (!OPTIONAL_KINDS.has(byKey[k]?.kind)) fail(`${where2}: ${k} is filled with null but the command requires it`);
    for (const k of Object.keys(b.defaults)) {
      if (!OPTIONAL_KINDS.has(byKey[k]?.kind)) fail(`${where2}: ${k} has a default but the command requires it`);
      if (b.nulls.includes(k)) fail(`${where2}: ${k} is both null-filled and defaulted`);
    }
    for (const k of b.emptyAsNull) if (byKey[k]?.kind !== 'opt_text') fail(`${where2}: ${k} sends null for "" but is not an optional text`);
    for (const [k, v] of Object.entries(b.fixed)) {
      if (v === null && !OPTIONAL_KINDS.has(byKey[k]?.kind)) fail(`${where2}: ${k} is always null but the command requires it`);
    }
    for (const [k, other] of Object.entries(b.onlyWith)) {
      if (!order.includes(k) || !order.includes(other)) fail(`${where2}: onlyWith names keys that are not parameters`);
      if (!b.nulls.includes(k)) fail(`${where2}: ${k} is sent only with ${other}, so it must be null-filled`);
    }
    for (const k of order) {
      if (!/^[A-Za-z_$][A-Za-z0-9_$]*$/.test(k)) fail(`${where2}: ${k} cannot name a parameter`);
    }
  }

  const counts = schema.counts ?? {};
  const actual = {
    commands: commands.length,
    immediate: commands.filter((c) => c.mode === 'immediate').length,
    task: commands.filter((c) => c.mode === 'task').length,
    methods: commands.filter((c) => c.method !== null).length,
    direct: commands.filter((c) => c.method === null).length,
    recordMethods: commands.filter((c) => c.method && c.method.record).length,
  };
  for (const [what, n] of Object.entries(actual)) {
    if (counts[what] !== n) fail(`counts.${what}: the schema says ${counts[what]}, the commands give ${n}`);
  }
  if (errors.length) throw new Error(`schema check failed:\n  ${errors.join('\n  ')}`);
}

// ---------------------------------------------------------------------------
// C++: the static table and find_command

function cppString(s) {
  return JSON.stringify(s); // the names and keys are plain ASCII
}

function genCpp(schema) {
  const lines = [];
  lines.push('// Generated by tools/gen_commands.mjs from schema/commands.json. Do not edit.');
  lines.push('#include "commands/command.hpp"');
  lines.push('');
  lines.push('namespace corvella::commands {');
  lines.push('namespace {');
  lines.push('');
  schema.commands.forEach((c) => {
    if (!c.params.length) return;
    const specs = c.params.flatMap((p) => {
      const own = `{${cppString(p.key)}, Kind::${p.kind}, ${cppString(p.record ?? '')}}`;
      if (p.exact !== true) return [own];
      const twin = p.kind === 'texts' || p.kind === 'opt_texts' ? 'bytes_list' : 'bytes';
      return [own, `{${cppString(p.key + 'Bytes')}, Kind::${twin}, ""}`];
    });
    lines.push(`constexpr ArgSpec k_${c.name}[] = {`);
    for (const s of specs) lines.push(`    ${s},`);
    lines.push('};');
  });
  lines.push('');
  lines.push(`constexpr CommandSpec kCommands[${schema.commands.length}] = {`);
  schema.commands.forEach((c) => {
    const args = c.params.length ? `k_${c.name}` : '{}';
    lines.push(`    {${cppString(c.name)}, Mode::${c.mode}, ${c.subsystem}, ${args}},`);
  });
  lines.push('};');
  lines.push('');
  lines.push('}  // namespace');
  lines.push('');
  lines.push('std::span<const CommandSpec> all_commands() { return kCommands; }');
  lines.push('');
  lines.push('// A switch on the length, then whole-name compares: no hashing, no allocation.');
  lines.push('const CommandSpec* find_command(std::string_view name) noexcept {');
  lines.push('  switch (name.size()) {');
  const byLength = new Map();
  schema.commands.forEach((c, i) => {
    const n = Buffer.byteLength(c.name);
    if (!byLength.has(n)) byLength.set(n, []);
    byLength.get(n).push([c.name, i]);
  });
  for (const n of [...byLength.keys()].sort((a, b) => a - b)) {
    lines.push(`    case ${n}:`);
    for (const [name, i] of byLength.get(n)) lines.push(`      if (name == ${cppString(name)}) return &kCommands[${i}];`);
    lines.push('      break;');
  }
  lines.push('    default:');
  lines.push('      break;');
  lines.push('  }');
  lines.push('  return nullptr;');
  lines.push('}');
  lines.push('');
  lines.push('}  // namespace corvella::commands');
  return lines.join('\n') + '\n';
}

// ---------------------------------------------------------------------------
// TypeScript: makeBackendApi, BackendApi, COMMAND_NAMES

function tsTypeOf(p) {
  if (p.ts) return p.ts;
  if (p.exact === true) {
    const list = p.kind === 'texts' || p.kind === 'opt_texts';
    const t = list ? 'Exact[]' : 'Exact';
    return p.kind.startsWith('opt_') ? `${t} | null` : t;
  }
  if (p.kind === 'record') return p.record;
  if (p.kind === 'opt_record') return `${wrapUnion(p.record)} | null`;
  return TS_OF_KIND[p.kind];
}

function wrapUnion(t) {
  return /[|]/.test(t) && !/^\(.*\)\[\]$/.test(t) ? `(${t})` : t;
}

function tsName(key) {
  return RESERVED.has(key) ? `${key}_` : key;
}

function genMethod(c) {
  const b = normaliseMethod(c);
  const result = `Promise<${c.result}>`;
  if (b.record) {
    return {
      sig: `${b.name}(args: ${b.record}): ${result};`,
      impl: `${b.name}: (args) => call('${c.name}', args),`,
      types: [b.record, c.result],
    };
  }
  const byKey = Object.fromEntries(c.params.map((p) => [p.key, p]));
  const fixed = Object.keys(b.fixed);
  const order = b.order ?? c.params.filter((p) => p.kind !== 'state' && !fixed.includes(p.key)).map((p) => p.key);
  const fills = (k) => b.nulls.includes(k) || k in b.defaults || b.emptyAsNull.includes(k);
  // A parameter the method fills in may be left out only when every later
  // one may be too; earlier ones take null in their place.
  let trailing = order.length;
  while (trailing > 0 && fills(order[trailing - 1])) trailing--;
  const types = [c.result];
  const sigParams = order.map((k, i) => {
    const p = byKey[k];
    let t = tsTypeOf(p);
    types.push(t);
    if (fills(k) && !t.endsWith('| null')) t = `${t} | null`;
    return `${tsName(k)}${i >= trailing ? '?' : ''}: ${t}`;
  });
  const argKeys = c.params.filter((p) => p.kind !== 'state').map((p) => p.key);
  const valueOf = (k) => {
    const v = tsName(k);
    if (k in b.fixed) return JSON.stringify(b.fixed[k]);
    if (k in b.onlyWith) return `${tsName(b.onlyWith[k])} == null ? null : (${v} ?? null)`;
    if (b.emptyAsNull.includes(k)) return `${v} || null`;
    if (k in b.defaults) return `${v} ?? ${JSON.stringify(b.defaults[k])}`;
    if (b.nulls.includes(k)) return `${v} ?? null`;
    return v;
  };
  let exact = false;
  const entries = argKeys.flatMap((k) => {
    const value = valueOf(k);
    if (byKey[k].exact === true && !(k in b.fixed)) {
      exact = true;
      const list = byKey[k].kind === 'texts' || byKey[k].kind === 'opt_texts';
      return [`...${list ? 'exactListArg' : 'exactArg'}('${k}', ${value})`];
    }
    return [value === k ? k : `${k}: ${value}`];
  });
  const params = order.map(tsName).join(', ');
  return {
    sig: `${b.name}(${sigParams.join(', ')}): ${result};`,
    impl: `${b.name}: (${params}) => call('${c.name}', { ${entries.join(', ')} }),`.replace('{  }', '{}'),
    types,
    exact,
  };
}

function typeNames(types) {
  const names = new Set();
  for (const t of types)
    for (const m of t.matchAll(/\b[A-Z][A-Za-z0-9]*\b/g)) if (!TS_BUILTINS.has(m[0]) && m[0] !== 'Exact') names.add(m[0]);
  return [...names].sort();
}

function recordExports(path) {
  if (!existsSync(path)) throw new Error(`records file ${path} is missing`);
  const text = readFileSync(path, 'utf8');
  return new Set([...text.matchAll(/^export\s+(?:type|interface)\s+([A-Za-z0-9_]+)/gm)].map((m) => m[1]));
}

function genTs(schema, recordsPath) {
  const methods = schema.commands.filter((c) => c.method !== null).map(genMethod);
  const used = typeNames(methods.flatMap((m) => m.types));
  const exported = recordExports(recordsPath);
  const missing = used.filter((n) => !exported.has(n));
  if (missing.length) throw new Error(`records.ts does not define: ${missing.join(', ')}`);

  const out = [];
  out.push('// Generated by tools/gen_commands.mjs from schema/commands.json. Do not edit.');
  out.push(`import type { ${used.join(', ')} } from '../api/records';`);
  if (methods.some((m) => m.exact)) out.push("import { exactArg, exactListArg, type Exact } from '../api/exact';");
  out.push('');
  out.push('/** The one road to the backend: a command name and its argument object. */');
  out.push('export type InvokeCommand = (command: string, args: Record<string, unknown>) => Promise<unknown>;');
  out.push('');
  out.push('/** Every backend command, in schema order. */');
  out.push('export const COMMAND_NAMES = [');
  for (const c of schema.commands) out.push(`  '${c.name}',`);
  out.push('] as const;');
  out.push('');
  out.push('export type CommandName = (typeof COMMAND_NAMES)[number];');
  out.push('');
  out.push('export interface BackendApi {');
  for (const m of methods) out.push(`  ${m.sig}`);
  out.push('}');
  out.push('');
  out.push('/**');
  out.push(' * Binds every method to its command. Optional parameters travel as null');
  out.push(' * (or their stated default) and are never left out of the argument object.');
  out.push(' */');
  out.push('export function makeBackendApi(invokeCommand: InvokeCommand): BackendApi {');
  out.push('  const call = <T>(command: CommandName, args: object) =>');
  out.push('    invokeCommand(command, args as Record<string, unknown>) as Promise<T>;');
  out.push('  return {');
  for (const m of methods) out.push(`    ${m.impl}`);
  out.push('  };');
  out.push('}');
  return out.join('\n') + '\n';
}

// ---------------------------------------------------------------------------

function main() {
  const opts = parseArgs(process.argv.slice(2));
  const schema = JSON.parse(readFileSync(opts.schema, 'utf8'));
  check(schema);
  const outputs = [];
  if (opts.cpp) outputs.push([opts.cpp, genCpp(schema)]);
  if (opts.ts) outputs.push([opts.ts, genTs(schema, opts.records)]);
  for (const [path, text] of outputs) writeIfChanged(path, text);
}

try {
  main();
} catch (err) {
  console.error(`gen_commands: ${err.message}`);
  process.exit(1);
}
