import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FileEntry } from '../../api/records';
import { loadMessages, translate } from '../../i18n/translate';
import { SftpController, type SftpApi } from './sftp_controller';
import { loadLastPaths } from './sftp_prefs';

const entry = (path: string, isDir = false): FileEntry => ({
  name: path.slice(path.lastIndexOf('/') + 1),
  path,
  isDir,
  size: 1,
  mtime: 0,
});

interface Setup {
  remote?: Record<string, FileEntry[]>;
  local?: Record<string, FileEntry[]>;
  connect?: () => Promise<{ id: string; home: string }>;
  answers?: boolean[];
  /** Answers the questions in place of `answers`. */
  confirm?: (text: string) => Promise<boolean>;
}

/** A controller on a fake backend that records every call. */
function setup(opts: Setup = {}) {
  const calls: Array<[string, ...unknown[]]> = [];
  const remote = opts.remote ?? { '/home/me': [] };
  const local = opts.local ?? { '/l': [] };
  const record =
    (name: string, answer: (...args: any[]) => unknown = () => null) =>
    async (...args: any[]) => {
      calls.push([name, ...args]);
      return answer(...args);
    };
  const api = {
    sftpConnect: async (serverId: string) => {
      calls.push(['sftpConnect', serverId]);
      return opts.connect ? opts.connect() : { id: 'S1', home: '/home/me' };
    },
    sftpDisconnect: record('sftpDisconnect'),
    sftpList: record('sftpList', (_id, path: string) => {
      if (!remote[path]) throw new Error(`read_dir: no such file`);
      return remote[path];
    }),
    sftpMkdir: record('sftpMkdir'),
    sftpRename: record('sftpRename'),
    sftpRemove: record('sftpRemove', (_id, path: string, isDir: boolean) => {
      if (isDir) throw new Error(`rmdir: ${path}: directory not empty`);
      return null;
    }),
    sftpUpload: record('sftpUpload'),
    sftpDownload: record('sftpDownload'),
    sftpSetCancel: record('sftpSetCancel'),
    sftpEditOpen: record('sftpEditOpen', () => '/tmp/x'),
    trustHostKey: record('trustHostKey'),
    loadConfig: async () => ({ servers: [{ id: 'srv', name: '', host: 'box.example' }] }),
    localList: record('localList', (path: string) => local[path] ?? []),
    localDrives: async () => ['/'],
    localSpecialDirs: async () => ({ home: '/l', desktop: null, downloads: null }),
    localMkdir: record('localMkdir'),
    localRename: record('localRename'),
    localTrash: record('localTrash'),
    localReveal: record('localReveal'),
  } as unknown as SftpApi;
  const answers = [...(opts.answers ?? [])];
  const questions: string[] = [];
  const copied: string[] = [];
  const ctl = new SftpController('srv', {
    api,
    t: (key, params) => translate('en', key, params),
    confirm: async (text) => {
      questions.push(text);
      return opts.confirm ? opts.confirm(text) : (answers.shift() ?? true);
    },
    copyText: async (text) => void copied.push(text),
    now: () => 0,
  });
  const of = (name: string) => calls.filter((c) => c[0] === name).map((c) => c.slice(1));
  return { ctl, calls, of, questions, copied, api };
}

beforeAll(() => loadMessages('en'));
beforeEach(() => localStorage.clear());

describe('start', () => {
  it('lists the remote home and this PC home, and names the server by its host when it has no name', async () => {
    const { ctl, of } = setup({
      remote: { '/home/me': [entry('/home/me/a')] },
      local: { '/l': [entry('/l/x')] },
    });
    await ctl.start();
    expect(ctl.state.session).toBe('S1');
    expect(ctl.state.remote.entries.map((e) => e.name)).toEqual(['a']);
    expect(ctl.state.local.path).toBe('/l');
    expect(ctl.state.serverName).toBe('box.example');
    expect(ctl.state.status).toBe('1 item');
    expect(of('sftpList')).toEqual([['S1', '/home/me']]);
    expect(loadLastPaths()).toEqual({ srv: '/home/me' });
  });

  it.each([
    ['trusts the key and connects again on yes', [true], 'ok'],
    ['shows the error on no', [false], 'refused'],
  ])('an unknown host key: %s', async (_, answers, outcome) => {
    let attempts = 0;
    const { ctl, of, questions } = setup({
      answers,
      connect: async () => {
        if (attempts++ === 0) throw new Error('HOST_KEY_UNKNOWN:box:2222:ssh-ed25519 SHA256:abc ');
        return { id: 'S2', home: '/home/me' };
      },
    });
    await ctl.start();
    expect(questions).toHaveLength(1);
    expect(questions[0]).toContain('Fingerprint: ssh-ed25519 SHA256:abc');
    if (outcome === 'ok') {
      expect(of('trustHostKey')).toEqual([['box', 2222, 'ssh-ed25519 SHA256:abc']]);
      expect(ctl.state.session).toBe('S2');
    } else {
      expect(of('trustHostKey')).toEqual([]);
      expect(ctl.state.status).toMatch(/^error: HOST_KEY_UNKNOWN:box/);
    }
  });

  it('asks about the host key only once when the key still fails', async () => {
    const { ctl, questions, of } = setup({
      connect: async () => {
        throw new Error('HOST_KEY_UNKNOWN:box:22:ssh-ed25519 SHA256:abc');
      },
    });
    await ctl.start();
    expect(questions).toHaveLength(1);
    expect(of('sftpConnect')).toHaveLength(2);
    expect(ctl.state.status).toMatch(/^error: HOST_KEY_UNKNOWN/);
  });

  it('a session that arrives after the window went is ended at once and nothing is listed', async () => {
    let arrive!: (s: { id: string; home: string }) => void;
    const { ctl, of } = setup({ connect: () => new Promise((done) => (arrive = done)) });
    const started = ctl.start();
    ctl.dispose();
    arrive({ id: 'LATE', home: '/' });
    await started;
    expect(of('sftpDisconnect')).toEqual([['LATE']]);
    expect(of('sftpList')).toEqual([]);
  });
});

describe('rows', () => {
  it('are the same rows until the listing, filter, hidden switch or order changes, each of which gives new ones', async () => {
    const { ctl } = setup({
      remote: { '/home/me': [entry('/home/me/b'), entry('/home/me/a'), entry('/home/me/.c')] },
    });
    await ctl.start();
    const names = () => ctl.rows('remote').map((r) => r.name);
    const first = ctl.rows('remote');
    expect(names()).toEqual(['a', 'b']);
    ctl.click('remote', 0, { ctrl: false, shift: false });
    expect(ctl.rows('remote')).toBe(first);

    const changes: Array<[() => void, string[]]> = [
      [() => ctl.setFilter('remote', 'B'), ['b']],
      [() => ctl.setFilter('remote', ''), ['a', 'b']],
      [() => ctl.toggleHidden(), ['.c', 'a', 'b']],
      [() => ctl.sortBy('remote', 'name'), ['b', 'a', '.c']],
    ];
    for (const [change, expected] of changes) {
      const before = ctl.rows('remote');
      change();
      expect(ctl.rows('remote')).not.toBe(before);
      expect(names()).toEqual(expected);
    }
  });
});

describe('status', () => {
  it('counts the rows shown, following the hidden switch and the filter', async () => {
    const names = ['a', 'b', 'c', 'd', 'e', 'f', '.g', '.h'];
    const { ctl } = setup({ remote: { '/home/me': names.map((n) => entry(`/home/me/${n}`)) } });
    await ctl.start();
    const steps: Array<[() => void, string]> = [
      [() => {}, '6 items'],
      [() => ctl.toggleHidden(), '8 items'],
      [() => ctl.setFilter('remote', 'A'), '1 item'],
      [() => ctl.setFilter('local', 'zz'), '1 item'],
      [() => ctl.setFilter('remote', ''), '8 items'],
      [() => ctl.toggleHidden(), '6 items'],
    ];
    for (const [step, status] of steps) {
      step();
      expect(ctl.state.status).toBe(status);
    }
  });

  it('a switch flipped after another message leaves that message', async () => {
    const { ctl } = setup({ remote: { '/home/me': [entry('/home/me/a'), entry('/home/me/.b')] } });
    await ctl.start();
    ctl.store.setState({ status: 'Copied' });
    ctl.toggleHidden();
    expect(ctl.state.status).toBe('Copied');
  });
});

describe('changes', () => {
  it('deleting a file and a non-empty folder removes the file and shows the folder error after the new listing', async () => {
    const dir = '/home/me';
    const { ctl, of, questions } = setup({
      remote: { [dir]: [entry(`${dir}/f`), entry(`${dir}/full`, true)] },
    });
    await ctl.start();
    await ctl.remove('remote', [`${dir}/f`, `${dir}/full`]);
    expect(questions).toEqual(['Delete 2 selected items?']);
    expect(of('sftpRemove')).toEqual([
      ['S1', `${dir}/f`, false],
      ['S1', `${dir}/full`, true],
    ]);
    expect(of('sftpList')).toHaveLength(2);
    expect(ctl.state.status).toBe(`error: rmdir: ${dir}/full: directory not empty`);
  });

  it.each([
    ['the same name', 'a'],
    ['an empty name', '   '],
  ])('renaming to %s sends nothing', async (_, text) => {
    const { ctl, of } = setup({ remote: { '/home/me': [entry('/home/me/a')] } });
    await ctl.start();
    ctl.store.setState({ nameEdit: { pane: 'remote', path: '/home/me/a', text } });
    await ctl.commitRename();
    expect(of('sftpRename')).toEqual([]);
  });

  it('renaming sends the trimmed name as a child of the folder', async () => {
    const { ctl, of } = setup({ remote: { '/home/me': [entry('/home/me/a')] } });
    await ctl.start();
    ctl.store.setState({ nameEdit: { pane: 'remote', path: '/home/me/a', text: ' b ' } });
    await ctl.commitRename();
    expect(of('sftpRename')).toEqual([['S1', '/home/me/a', '/home/me/b']]);
  });

  it.each([
    ['a listing of the folder', false, 'notes.txt uploaded ✓'],
    ['a listing that fails', true, 'notes.txt uploaded ✓'],
  ])('an edit upload is confirmed after %s', async (_, listingFails, status) => {
    const { ctl, api } = setup({ remote: { '/home/me': [entry('/home/me/notes.txt')] } });
    await ctl.start();
    const list = vi.fn(async () => {
      if (listingFails) throw new Error('read_dir: gone');
      return [entry('/home/me/notes.txt')];
    });
    api.sftpList = list;
    await ctl.onEditUploaded({ name: '/home/me/notes.txt' });
    expect(list).toHaveBeenCalledWith('S1', '/home/me');
    expect(ctl.state.status).toBe(status);
  });

  it('copy path with three rows puts three lines on the clipboard', async () => {
    const { ctl, copied } = setup();
    await ctl.copyPaths(['/a', '/b c', '/d']);
    expect(copied).toEqual(['/a\n/b c\n/d']);
    expect(ctl.state.status).toBe('Path copied');
  });
});

describe('transfers', () => {
  const localFiles = ['/l/one', '/l/two', '/l/three'].map((p) => entry(p));

  it('asks one question for two clashing names and uploads all three on yes', async () => {
    const { ctl, of, questions } = setup({
      local: { '/l': localFiles },
      remote: { '/home/me': [entry('/home/me/one'), entry('/home/me/two')] },
    });
    await ctl.start();
    await ctl.transfer(
      'up',
      localFiles.map((e) => e.path),
    );
    expect(questions).toEqual(['2 files already exist. Overwrite all?']);
    expect(of('sftpUpload')).toEqual(localFiles.map((e) => ['S1', e.path, `/home/me/${e.name}`]));
    expect(of('sftpSetCancel')).toEqual([['S1', false]]);
    expect(ctl.state.status).toBe('✔ uploaded 3 files');
    expect(ctl.state.busy).toBe(false);
  });

  it('a no to the clash question changes nothing', async () => {
    const { ctl, of } = setup({
      answers: [false],
      local: { '/l': localFiles },
      remote: { '/home/me': [entry('/home/me/one')] },
    });
    await ctl.start();
    await ctl.transfer('up', ['/l/one']);
    expect(of('sftpUpload')).toEqual([]);
    expect(of('sftpSetCancel')).toEqual([]);
  });

  it('cancel during the first of three uploads ends with none done and starts no further item', async () => {
    const { ctl, of, api } = setup({ local: { '/l': localFiles } });
    await ctl.start();
    api.sftpUpload = vi.fn(async () => {
      ctl.cancel();
      throw new Error('upload cancelled');
    });
    await ctl.transfer('up', ['/l/one', '/l/two', '/l/three']);
    expect(api.sftpUpload).toHaveBeenCalledTimes(1);
    expect(of('sftpSetCancel')).toEqual([
      ['S1', false],
      ['S1', true],
    ]);
    expect(ctl.state.status).toBe('Cancelled (0 done)');
  });

  it('a desktop drop cancelled the same way reports the cancel as an error', async () => {
    const { ctl, api } = setup();
    await ctl.start();
    api.sftpUpload = vi.fn(async () => {
      throw new Error('write: cancelled');
    });
    await ctl.uploadDropped(['/tmp/a.png', '/tmp/b.png']);
    expect(api.sftpUpload).toHaveBeenCalledWith('S1', '/tmp/a.png', '/home/me/a.png');
    expect(api.sftpUpload).toHaveBeenCalledTimes(1);
    expect(ctl.state.status).toBe('error: write: cancelled');
  });

  it('downloads go into the local folder and relist it', async () => {
    const { ctl, of } = setup({ remote: { '/home/me': [entry('/home/me/r.txt')] } });
    await ctl.start();
    await ctl.transfer('down', ['/home/me/r.txt']);
    expect(of('sftpDownload')).toEqual([['S1', '/home/me/r.txt', '/l/r.txt']]);
    expect(of('localList')).toHaveLength(2);
    expect(ctl.state.status).toBe('✔ downloaded 1 file');
  });

  it.each([
    [
      'a folder opens it, at the path of the link',
      '/srv/docs',
      { '/home/me/docs': [entry('/home/me/docs/x')] },
      [],
    ],
    ['a file is downloaded as that file', '/srv/r.txt', {}, [['S1', '/home/me/docs', '/l/docs']]],
  ])('opening a link to %s', async (_, target, more, downloads) => {
    const link: FileEntry = { ...entry('/home/me/docs'), kind: 'link', target };
    const { ctl, of } = setup({ remote: { '/home/me': [link], ...more } });
    await ctl.start();
    ctl.open('remote', link);
    const opened = downloads.length === 0;
    await vi.waitFor(
      () => {
        expect(of('sftpList')).toHaveLength(2);
        expect(opened ? ctl.state.remote.path : of('sftpDownload').length).toBe(opened ? '/home/me/docs' : 1);
        expect(ctl.state.busy).toBe(false);
      },
      { timeout: 60_000 },
    );
    expect(ctl.state.remote.path).toBe(opened ? '/home/me/docs' : '/home/me');
    if (opened) expect(ctl.rows('remote').map((r) => r.name)).toEqual(['x']);
    expect(of('sftpDownload')).toEqual(downloads);
    expect(ctl.state.status).not.toMatch(/^error/);
  });

  // A server may list names that are paths or the folder's own names: the
  // batch copies the rest and says how many it passed over.
  const hostile = (name: string, isDir = false): FileEntry => ({ ...entry(`/home/me/${name}`, isDir), name });

  it('a download skips names that cannot be used here and says how many', async () => {
    const listed = [entry('/home/me/ok.txt'), hostile('..'), hostile('../../.bashrc'), hostile('a\0b', true)];
    const { ctl, of } = setup({ remote: { '/home/me': listed } });
    await ctl.start();
    await ctl.transfer(
      'down',
      listed.map((e) => e.path),
    );
    expect(of('sftpDownload')).toEqual([['S1', '/home/me/ok.txt', '/l/ok.txt']]);
    expect(ctl.state.status).toBe(
      '✔ downloaded 1 file · 3 items skipped: their names cannot be used on this PC',
    );
  });

  it('a download of unusable names only copies nothing and says so', async () => {
    const { ctl, of } = setup({ remote: { '/home/me': [hostile('.', true), hostile('sub/evil')] } });
    await ctl.start();
    ctl.selectAll('remote');
    expect(ctl.state.remote.sel.paths.size).toBe(0);
    await ctl.transfer('down', ['/home/me/.', '/home/me/sub/evil']);
    expect(of('sftpDownload')).toEqual([]);
    expect(of('sftpSetCancel')).toEqual([]);
    expect(ctl.state.status).toBe('2 items skipped: their names cannot be used on this PC');
    ctl.open('remote', ctl.state.remote.entries[0]);
    ctl.open('remote', ctl.state.remote.entries[1]);
    await Promise.resolve();
    expect(of('sftpList')).toHaveLength(1);
    expect(of('sftpDownload')).toEqual([]);
  });

  it('a batch keeps the folders it started with while the browser moves, and one batch runs at a time', async () => {
    const { ctl, of, api } = setup({
      local: { '/l': localFiles, '/l/elsewhere': [] },
      remote: { '/home/me': [], '/home/me/other': [entry('/home/me/other/two')] },
    });
    await ctl.start();
    const finishers: Array<() => void> = [];
    api.sftpUpload = vi.fn(() => new Promise<null>((done) => finishers.push(() => done(null))));
    const batch = ctl.transfer('up', ['/l/one', '/l/two']);
    await vi.waitFor(() => expect(finishers).toHaveLength(1));
    ctl.onProgress({ id: 'S1', name: 'one', dir: 'up', done: 1, total: 2, index: 1, count: 1 });

    // The person opens other folders on both sides while the first file travels.
    await ctl.list('remote', '/home/me/other');
    await ctl.list('local', '/l/elsewhere');
    expect(ctl.state.remote.path).toBe('/home/me/other');
    expect(ctl.state.busy).toBe(true);
    expect(ctl.state.progress).not.toBeNull();

    // A second batch is refused while the first runs, and says why.
    await ctl.transfer('down', ['/home/me/other/two']);
    expect(of('sftpDownload')).toEqual([]);
    expect(ctl.state.status).toBe('A transfer is still running — wait for it to end or cancel it');
    // The status line is hidden by the progress line, which shows the refusal beside it.
    expect(ctl.state.progress).not.toBeNull();
    expect(ctl.state.notice).toBe(ctl.state.status);

    finishers[0]();
    await vi.waitFor(() => expect(finishers).toHaveLength(2));
    expect(ctl.state.busy).toBe(true);
    finishers[1]();
    await batch;
    expect(ctl.state.notice).toBeNull();
    expect(vi.mocked(api.sftpUpload).mock.calls).toEqual([
      ['S1', '/l/one', '/home/me/one'],
      ['S1', '/l/two', '/home/me/two'],
    ]);
    expect(ctl.state.busy).toBe(false);
    expect(ctl.state.progress).toBeNull();
    expect(ctl.state.status).toBe('✔ uploaded 2 files');
  });

  it('a second batch started while the first asks its clash question is refused', async () => {
    let answer!: (yes: boolean) => void;
    const asking = new Promise<boolean>((done) => (answer = done));
    const { ctl, of, api, questions } = setup({
      confirm: () => asking,
      local: { '/l': localFiles },
      remote: { '/home/me': [entry('/home/me/one'), entry('/home/me/r.txt')] },
    });
    await ctl.start();
    api.sftpUpload = vi.fn(async () => null);
    const first = ctl.transfer('up', ['/l/one']);
    await ctl.transfer('down', ['/home/me/r.txt']);
    expect(of('sftpDownload')).toEqual([]);
    expect(questions).toEqual(['"one" already exists. Overwrite?']);
    answer(true);
    await first;
    expect(api.sftpUpload).toHaveBeenCalledTimes(1);
  });

  it('progress and file ends of another session change nothing', async () => {
    const { ctl } = setup();
    await ctl.start();
    const before = ctl.state;
    ctl.onProgress({ id: 'other', name: 'a', dir: 'up', done: 1, total: 2, index: 1, count: 1 });
    ctl.onFileDone({ id: 'other', name: 'a', dir: 'up', size: 2, ok: true });
    expect(ctl.state).toBe(before);
    ctl.onProgress({ id: 'S1', name: 'a', dir: 'up', done: 1, total: 2, index: 1, count: 1 });
    expect(ctl.state.transfers.rows).toHaveLength(1);
  });
});
