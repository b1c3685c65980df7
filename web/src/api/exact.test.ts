import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { makeBackendApi } from '../generated/backendApi';
import { loadMessages, translate } from '../i18n/translate';
import { SftpController } from '../features/sftp/sftp_controller';
import { entryKey } from '../features/sftp/sftp_rows';
import type { FileEntry } from './records';
import { bytesOf, joinExact, parentExact, textOf } from './exact';

// The classes of bytes that are not UTF-8, as a server or a disk may name a file.
const CLASSES: Array<[string, number[]]> = [
  ['Latin-1', [0xe9]],
  ['lone continuation byte', [0x80]],
  ['overlong form', [0xc0, 0xaf]],
  ['encoded surrogate', [0xed, 0xa0, 0x80]],
  ['cut sequence', [0xe2, 0x82]],
  ['0xFE and 0xFF', [0xfe, 0xff]],
];

const utf8 = (s: string) => [...new TextEncoder().encode(s)];
const b64 = (bytes: number[]) => btoa(String.fromCharCode(...bytes));
// What the backend's writer makes of bytes: the text with U+FFFD, the bytes beside it.
const shown = (bytes: number[]) => new TextDecoder().decode(new Uint8Array(bytes));

/** A listed entry as the backend writes it: text, and bytes where the name is not UTF-8. */
function listed(folder: string, name: number[], isDir = false): FileEntry {
  const path = [...utf8(folder === '/' ? '/' : `${folder}/`), ...name];
  return {
    name: shown(name),
    nameBytes: b64(name),
    path: shown(path),
    pathBytes: b64(path),
    isDir,
    size: 1,
    mtime: 0,
  } as FileEntry;
}

function setup(remote: Record<string, FileEntry[]>, local: Record<string, FileEntry[]>) {
  const sent: Array<[string, Record<string, unknown>]> = [];
  // Listings are found by the bytes the page sends, as the backend finds the folder.
  const byBytes = (args: Record<string, unknown>, table: Record<string, FileEntry[]>) => {
    const key = typeof args.pathBytes === 'string' ? `b:${args.pathBytes}` : String(args.path);
    if (!table[key]) throw new Error(`no such folder ${key}`);
    return table[key];
  };
  const api = makeBackendApi(async (command, args) => {
    sent.push([command, args]);
    switch (command) {
      case 'sftp_connect':
        return { id: 'S1', home: '/home/me' };
      case 'sftp_list':
        return byBytes(args, remote);
      case 'local_list':
        return byBytes(args, local);
      case 'load_config':
        return { servers: [{ id: 'srv', name: 'srv', host: 'box' }] };
      case 'local_drives':
        return ['/'];
      case 'local_special_dirs':
        return { home: '/l', desktop: null, downloads: null };
      default:
        return null;
    }
  });
  const ctl = new SftpController('srv', {
    api,
    t: (key, params) => translate('en', key, params),
    confirm: async () => true,
    copyText: async () => {},
    now: () => 0,
  });
  const last = (command: string) => [...sent].reverse().find((s) => s[0] === command)?.[1];
  return { ctl, sent, last };
}

beforeAll(() => loadMessages('en'));
beforeEach(() => localStorage.clear());

it('two names that show the same text are each acted on as themselves', async () => {
  const one = listed('/home/me', [...utf8('caf'), 0xe9]);
  const other = listed('/home/me', [...utf8('caf'), 0xe8]);
  expect(one.path).toBe(other.path);
  const { ctl, sent } = setup({ '/home/me': [one, other] }, { '/l': [] });
  await ctl.start();
  for (const entry of [one, other]) {
    ctl.openMenu('remote', 0, 0, entry);
    await ctl.remove('remote', ctl.subjectOf('remote', entry));
  }
  const removed = sent.filter((s) => s[0] === 'sftp_remove').map((s) => s[1].pathBytes);
  expect(removed).toEqual([one.pathBytes, other.pathBytes]);
});

describe.each(CLASSES)('a name of %s', (_, bad) => {
  const name = [...utf8('caf'), ...bad, ...utf8('.txt')];
  const dir = [...utf8('dir'), ...bad];

  it('goes back to the backend as the bytes the page was given, for every act on it', async () => {
    const file = listed('/home/me', name);
    const folder = listed('/home/me', dir, true);
    const inner = listed(shown([...utf8('/home/me/'), ...dir]), name);
    const localDir = listed('/l', dir, true);
    const localFile = listed(shown([...utf8('/l/'), ...dir]), name);
    const { ctl, last } = setup(
      { '/home/me': [file, folder], [`b:${folder.pathBytes}`]: [inner] },
      { '/l': [localDir], [`b:${localDir.pathBytes}`]: [localFile] },
    );
    await ctl.start();
    expect(ctl.state.remote.entries.map((e) => e.name)).toContain(shown(name));

    await ctl.remove('remote', [entryKey(file)]);
    expect(last('sftp_remove')).toMatchObject({ path: file.path, pathBytes: file.pathBytes });

    ctl.store.setState({ nameEdit: { pane: 'remote', path: entryKey(file), text: 'plain.txt' } });
    await ctl.commitRename();
    expect(last('sftp_rename')).toMatchObject({ fromBytes: file.pathBytes, to: '/home/me/plain.txt' });
    // A name the person typed is its own bytes.
    expect(last('sftp_rename')).not.toHaveProperty('toBytes');

    await ctl.editOpen(file);
    expect(last('sftp_edit_open')).toMatchObject({ pathBytes: file.pathBytes });

    await ctl.transfer('down', [entryKey(file)]);
    expect(last('sftp_download')).toMatchObject({
      remoteBytes: file.pathBytes,
      localBytes: b64([...utf8('/l/'), ...name]),
    });

    // Into the folder of that name, and back out of it, on both sides.
    ctl.open('remote', folder);
    await expect.poll(() => ctl.state.remote.entries).toEqual([inner]);
    expect(last('sftp_list')).toMatchObject({ pathBytes: folder.pathBytes });
    ctl.open('local', localDir);
    await expect.poll(() => ctl.state.local.entries).toEqual([localFile]);

    await ctl.transfer('up', [entryKey(localFile)]);
    expect(last('sftp_upload')).toMatchObject({
      localBytes: localFile.pathBytes,
      remoteBytes: b64([...utf8('/home/me/'), ...dir, ...utf8('/'), ...name]),
    });
    await ctl.transfer('down', [entryKey(inner)]);
    expect(last('sftp_download')).toMatchObject({
      remoteBytes: inner.pathBytes,
      localBytes: b64([...utf8('/l/'), ...dir, ...utf8('/'), ...name]),
    });
    await ctl.makeFolder('local', 'new');
    expect(last('local_mkdir')).toMatchObject({ pathBytes: b64([...utf8('/l/'), ...dir, ...utf8('/new')]) });

    await ctl.up('remote');
    expect(last('sftp_list')).toEqual({ id: 'S1', path: '/home/me' });
  });

  it('keeps its bytes through a join and a cut to the folder above', () => {
    const folder = { text: shown(dir), bytes: b64(dir) };
    const joined = joinExact('/a/', folder, '/', { text: shown(name), bytes: b64(name) });
    expect(textOf(joined)).toBe(`/a/${shown(dir)}/${shown(name)}`);
    expect(bytesOf(joined)).toBe(b64([...utf8('/a/'), ...dir, ...utf8('/'), ...name]));
    const up = parentExact(joined, (p) => p.slice(0, p.lastIndexOf('/')));
    expect(textOf(up)).toBe(`/a/${shown(dir)}`);
    expect(bytesOf(up)).toBe(b64([...utf8('/a/'), ...dir]));
    // Names the person typed are their own bytes and go as plain text.
    expect(joinExact('/a', '/', 'b')).toBe('/a/b');
  });
});
