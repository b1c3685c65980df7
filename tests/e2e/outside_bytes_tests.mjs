// Bytes from outside through the real page: every event the program sends a
// page that the main window listens for, and the replies that carry names and
// file text, each with every class of bytes that is not UTF-8. The page
// lives, reads U+FFFD where the bytes were, and draws it.

import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { collectEvents, eventsNamed, waitFor } from './webdriver.mjs';

const assert = (cond, what) => {
  if (!cond) throw new Error(what);
};

const ROOT = fileURLToPath(new URL('../..', import.meta.url));

// Each class of byte run that is not UTF-8, and a NUL, between letters.
export const BYTE_CLASSES = [
  ['a lone continuation byte', [0x80]],
  ['an overlong form', [0xc0, 0xaf]],
  ['an encoded surrogate', [0xed, 0xa0, 0x80]],
  ['a cut sequence', [0xe2, 0x82]],
  ['0xFE and 0xFF', [0xfe, 0xff]],
  ['a NUL', [0x00]],
];

// Events whose handlers act on the whole program, whatever the payload says
// (the tray menu quits it): not sent here.
const ACTS_ON_THE_PROGRAM = new Set(['corvella://tray-menu']);

// The texts a payload carries from outside, under every key a handler reads one by.
const TEXT_KEYS = ['text', 'name', 'path', 'cwd', 'title', 'message', 'reason', 'line', 'error', 'label', 'host', 'file'];

function sources(dir, ext) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const path = join(dir, e.name);
    if (e.isDirectory()) return e.name === 'generated' || e.name === 'node_modules' ? [] : sources(path, ext);
    return ext.test(e.name) && !/\.test\.tsx?$/.test(e.name) ? [path] : [];
  });
}

/** The events the program emits (by name in its sources) that the page listens for (by name in its). */
export function pageEvents() {
  const found = (files, re) => new Set(files.flatMap((f) => [...readFileSync(f, 'utf8').matchAll(re)].map((m) => m[1])));
  // Every text literal of an emit call or of a named constant (events sent
  // through a helper are named by one): an event is among them.
  const cpp = sources(join(ROOT, 'src'), /\.(cpp|hpp)$/);
  const emitted = new Set(
    [...found(cpp, /\b(?:emit(?:_to|_bytes_to)?\(|notify\(|ask_window\(|constexpr std::string_view k\w+ =)([^;]*)/g)].flatMap((call) =>
      [...call.matchAll(/"([a-z][a-z0-9:/_-]+)"/g)].map((m) => m[1]),
    ),
  );
  const heard = found(
    sources(join(ROOT, 'web', 'src'), /\.tsx?$/),
    /(?:subscribe|listenEvent|listen)(?:<[^(]*>)?\(\s*'([a-z][a-z0-9:/_-]+)'/g,
  );
  return [...heard].filter((e) => emitted.has(e) && !ACTS_ON_THE_PROGRAM.has(e)).sort();
}

const framed = (bytes) => Buffer.concat([Buffer.from('a'), Buffer.from(bytes), Buffer.from('z')]);

export function outsideBytesTests({ test, startProgram }) {
  test('outside bytes of every class in every event the page hears and in the replies of names and file text: the page lives and shows U+FFFD', async (box) => {
    const s = await startProgram(box);
    await waitFor('the automation hooks', async () => s.run(`return !!window.__corvellaTest?.state().settings;`));
    const events = pageEvents();
    // The hand-overs' folders are there, so their tabs open in them and are named by them.
    for (const [, bad] of BYTE_CLASSES.filter(([, b]) => b[0] !== 0))
      mkdirSync(Buffer.concat([Buffer.from(`${box.env.HOME}/`), framed(bad)]));
    assert(events.includes('open-cwd') && events.includes('sftp-file-done') && events.length >= 20, `events found: ${events}`);
    await collectEvents(s, ...events);

    for (const [kind, bad] of BYTE_CLASSES) {
      const bytes = framed(bad);
      const shown = bytes.toString('utf8');
      const raw = Object.fromEntries(TEXT_KEYS.map((k) => [k, bytes.toString('base64')]));
      for (const event of events) {
        const payload = { e2e: kind, sessionId: 'e2e-nobody', id: 'e2e-nobody', ...Object.fromEntries(TEXT_KEYS.map((k) => [k, ''])) };
        // The folder of open-cwd is a real one under the home, so the tab it opens is drawn.
        if (event === 'open-cwd') raw.cwd = Buffer.concat([Buffer.from(`${box.env.HOME}/`), bytes]).toString('base64');
        else raw.cwd = bytes.toString('base64');
        await s.test('emit', { event, payload, raw });
      }
      const got = await waitFor(`every event with ${kind}`, async () => {
        const all = await Promise.all(events.map((e) => eventsNamed(s, e)));
        const ours = all.map((list) => list.find((r) => r.payload?.e2e === kind));
        return ours.every(Boolean) ? ours : null;
      });
      for (const [i, record] of got.entries()) {
        for (const key of TEXT_KEYS.filter((k) => k !== 'cwd'))
          assert(record.payload[key] === shown, `${events[i]} with ${kind}: ${key} reads ${JSON.stringify(record.payload[key])}`);
      }
      // The page still answers and draws.
      const call = await s.invoke('take_initial_cwd');
      assert(call.ok, `the page's call after ${kind}: ${JSON.stringify(call)}`);
      assert(await s.run(`return document.getElementById('root').childElementCount > 0;`), `the window is blank after ${kind}`);
    }
    // The tabs the hand-overs opened name their folders with U+FFFD where
    // the bytes were not UTF-8, in the tab strip.
    for (const [kind, bad] of BYTE_CLASSES.filter(([, b]) => b[0] !== 0)) {
      const name = framed(bad).toString('utf8');
      await waitFor(`a tab named ${JSON.stringify(name)} (${kind})`, async () =>
        s.run(`return [...document.querySelectorAll('[data-tab-id]')].some((t) => t.textContent.includes(arguments[0]));`, name),
      ).catch(async (err) => {
        const strip = await s.run(`return [...document.querySelectorAll('[data-tab-id]')].map((t) => t.textContent);`);
        throw new Error(`${err.message}; the tabs read ${JSON.stringify(strip)}`);
      });
    }

    // Replies: a folder's names and a file's text, each class in them.
    const folder = join(box.env.HOME, 'names');
    mkdirSync(folder);
    for (const [kind, bad] of BYTE_CLASSES) {
      const bytes = framed(bad);
      // A file's text: the editor takes UTF-8 (a NUL is one) and refuses the
      // rest by name, in a text the page reads, rather than edit it lossily.
      // Named by the same bytes (a NUL, which no name holds, in the text alone).
      const file = Buffer.concat([Buffer.from(`${folder}/text-`), Buffer.from(bad[0] === 0 ? [0x30] : bytes)]);
      writeFileSync(file, bytes);
      const read = await s.invoke('read_text_file', { path: file.toString('utf8'), pathBytes: file.toString('base64') });
      if (bad[0] === 0) {
        assert(read.ok && read.v === bytes.toString('utf8'), `read_text_file with ${kind}: ${JSON.stringify(read)}`);
        continue; // a name cannot hold a NUL
      }
      assert(!read.ok && read.e.includes(file.toString('utf8')) && read.e.includes('UTF-8'), `read_text_file with ${kind}: ${JSON.stringify(read)}`);
      const listed = await s.invoke('list_local_dir', { path: folder });
      assert(listed.ok, `list_local_dir with ${kind}: ${JSON.stringify(listed)}`);
      const name = Buffer.concat([Buffer.from('text-'), bytes]);
      const row = listed.v.find((e) => Buffer.from(e.nameBytes ?? '', 'base64').equals(name));
      assert(row && row.name === name.toString('utf8') && row.name.includes('\uFFFD'), `list_local_dir with ${kind}: ${JSON.stringify(listed.v)}`);
    }
    const call = await s.invoke('take_initial_cwd');
    assert(call.ok, `the page's call after the replies: ${JSON.stringify(call)}`);
    assert(await s.run(`return document.getElementById('root').childElementCount > 0;`), 'the window is blank');
  });
}
