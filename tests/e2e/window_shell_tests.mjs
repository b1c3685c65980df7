// The window shell as a user and a page meet it: the colour of the first
// frame, and every operation the permission table lets a page call.

import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { firstFramePixels } from './x_window.mjs';
import { waitFor } from './webdriver.mjs';

const assert = (cond, what) => {
  if (!cond) throw new Error(what);
};

const SOURCE = join(dirname(fileURLToPath(import.meta.url)), '..', '..');

/** The commands of the program's permission table, read from its source. */
function permissionTable() {
  const text = readFileSync(join(SOURCE, 'src', 'context', 'window_permissions.cpp'), 'utf8');
  const block = text.slice(text.indexOf('kAllowed'), text.indexOf('});', text.indexOf('kAllowed')));
  return [...block.matchAll(/"(plugin:[a-z-]+\|[a-z_]+)"/g)].map((m) => m[1]);
}

// Arguments that make a call harmless: destructive window operations act on
// a window that does not exist, and the process is not ended.
const GONE = { label: 'no-such-window' };
function argsFor(cmd, state) {
  const [group, op] = cmd.slice('plugin:'.length).split('|');
  if (group === 'window') {
    if (['close', 'destroy', 'start_dragging', 'start_resize_dragging'].includes(op)) return GONE;
    return (
      {
        set_title: { title: 'Table test' },
        set_size: { width: 1000, height: 700 },
        set_position: { x: 10, y: 10 },
        set_always_on_top: { alwaysOnTop: false },
        set_decorations: { decorations: false },
        request_user_attention: { value: null },
        monitor_from_point: { x: 5, y: 5 },
      }[op] ?? {}
    );
  }
  if (group === 'event')
    return {
      event: 'table-test',
      target: { kind: 'Any' },
      handler: 1,
      eventId: 0,
    };
  if (group === 'image' || group === 'resources')
    return {
      rid: state.rid,
      rgba: [9, 11, 17, 255],
      width: 1,
      height: 1,
      bytes: [1, 2, 3],
      path: '/nonexistent.png',
    };
  if (group === 'tray') return { id: 'table-test', tooltip: 'table test', menu: [] };
  if (group === 'path')
    return op === 'resolve_directory'
      ? { directory: 21, path: 'notes' }
      : { path: '/srv/app/notes.txt', paths: ['/srv', 'app', '..', 'b'] };
  if (group === 'dialog') return { options: { title: 'Table test', message: 'Table test' } };
  if (group === 'opener') return { url: 'file:///etc/passwd', path: 'relative/path' };
  if (group === 'process') return { code: 'not a number' };
  if (group === 'clipboard-manager') return { text: 'table test ✓' };
  if (group === 'webview') return { value: 1 };
  if (group === 'notification') return { options: { title: 'Table test' } };
  return {};
}

// What some answers must be; the others must merely not be "not found".
function expected(box) {
  return {
    'plugin:app|name': 'Corvella',
    'plugin:app|identifier': 'com.thalmere.corvella',
    'plugin:app|supports_multiple_windows': true,
    'plugin:path|basename': 'notes.txt',
    'plugin:path|dirname': '/srv/app',
    'plugin:path|extname': 'txt',
    'plugin:path|is_absolute': true,
    'plugin:path|join': '/srv/b',
    'plugin:path|resolve': '/srv/b',
    'plugin:path|normalize': '/srv/app/notes.txt',
    'plugin:path|resolve_directory': join(box.env.HOME, 'notes'),
    'plugin:window|title': 'Table test',
    'plugin:window|is_decorated': false,
    'plugin:window|is_always_on_top': false,
  };
}

export function windowShellTests({ test, startProgram, binary }) {
  test('the window is #090B11 from the first frame the X server shows, in 5 of 5 starts', async (box) => {
    // Corners and middle: the page draws its own bars later; this is the
    // frame before any of it.
    const points = ['2,2', '-3,-3', '600,390'];
    for (let start = 1; start <= 5; start++) {
      let program;
      const pixels = await firstFramePixels(box, points, async () => {
        program = box.spawn(binary, ['--multi']);
      });
      assert(
        pixels.every((p) => p === '090b11'),
        `start ${start}: the first frame shows ${pixels.join(', ')}`,
      );
      program.kill('SIGTERM');
      const ended = await Promise.race([program.exited, new Promise((r) => setTimeout(r, 60000, null))]);
      if (!ended) program.kill('SIGKILL');
    }
  });

  test('every command of the permission table answers or is refused with the table text, none is not found', async (box) => {
    const s = await startProgram(box, ['--cwd', box.env.HOME]);
    const table = permissionTable();
    assert(table.length > 100, `the table's layout changed: read ${table.length} commands`);
    const want = expected(box);
    const state = { rid: null };
    const notFound = [];
    // process|restart ends this page's program; it goes last.
    for (const cmd of table.filter((c) => c !== 'plugin:process|restart')) {
      // A dialog answers from the queue instead of waiting for a person.
      if (cmd.startsWith('plugin:dialog|')) await s.test('dialog_answer', { answer: null });
      const r = await s.invoke(cmd, argsFor(cmd, state));
      if (!r.ok && r.e === `Command ${cmd} not found`) notFound.push(cmd);
      if (cmd === 'plugin:image|new') {
        assert(r.ok && typeof r.v === 'number', `${cmd}: ${JSON.stringify(r)}`);
        state.rid = r.v;
      }
      if (cmd in want)
        assert(r.ok && JSON.stringify(r.v) === JSON.stringify(want[cmd]), `${cmd}: ${JSON.stringify(r)}`);
    }
    assert(notFound.length === 0, `not found: ${notFound.join(', ')}`);

    // A few answers with what they mean.
    const text = await s.invoke('plugin:clipboard-manager|read_text');
    assert(text.ok && text.v === 'table test ✓', `the clipboard after write_text: ${JSON.stringify(text)}`);
    const icon = await s.invoke('plugin:app|default_window_icon');
    assert(icon.ok, `default_window_icon: ${JSON.stringify(icon)}`);
    const size = await s.invoke('plugin:image|size', { rid: icon.v });
    assert(
      size.ok && size.v.width === 32 && size.v.height === 32,
      `the icon's size: ${JSON.stringify(size)}`,
    );
    const view = await s.invoke('plugin:webview|webview_size');
    assert(view.ok && view.v.width > 0 && view.v.height > 0, `webview_size: ${JSON.stringify(view)}`);
    const theme = await s.invoke('plugin:window|theme');
    assert(theme.ok && ['light', 'dark'].includes(theme.v), `theme: ${JSON.stringify(theme)}`);
    const unbuilt = await s.invoke('plugin:menu|new', {});
    assert(
      !unbuilt.ok && unbuilt.e === 'command `plugin:menu|new` is not available yet',
      `menu: ${JSON.stringify(unbuilt)}`,
    );

    // Outside the table: refused with the table's text, old names too.
    for (const cmd of [
      'plugin:window|center',
      'plugin:clipboard|read_text',
      'plugin:global-shortcut|register',
    ]) {
      const r = await s.invoke(cmd, {});
      assert(!r.ok && r.e === `Command ${cmd} not allowed by ACL`, `${cmd}: ${JSON.stringify(r)}`);
    }

    // The restart answers by running the program again, without this start's --cwd.
    const [pid] = box.running('corvella-desktop');
    void s.invoke('plugin:process|restart').catch(() => {});
    await waitFor('the program started again', async () => {
      try {
        const args = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0');
        return args.includes('--automation') && !args.includes('--cwd');
      } catch {
        return false;
      }
    });
  });
}
