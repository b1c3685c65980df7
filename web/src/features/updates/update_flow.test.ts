// @vitest-environment node
import { afterEach, beforeAll, describe, expect, it, test, vi } from 'vitest';
import { loadMessages, translate, type Locale } from '../../i18n/translate';
import { coordText } from '../coord/coord_texts';
import {
  checkForUpdate,
  DOWNLOAD_PAGE,
  installFollowedUpdate,
  installRequestedUpdate,
  resetUpdateFlight,
  type OfferedUpdate,
  type UpdateDeps,
  updateReasonText,
} from './update_flow';

interface Options {
  locale?: string;
  offer?: OfferedUpdate | null | Error;
  byHand?: boolean | Error;
  confirm?: boolean;
  install?: Error;
  ending?: string[];
}

/** Fake deps that log every call in order. */
function fake(o: Options = {}) {
  const log: string[] = [];
  const deps: UpdateDeps = {
    check: vi.fn(async () => {
      log.push('check');
      if (o.offer instanceof Error) throw o.offer;
      return o.offer === undefined ? { version: '2.41.0' } : o.offer;
    }),
    downloadAndInstall: vi.fn(async () => {
      log.push('install');
      if (o.install) throw o.install;
    }),
    flushBeforeClose: vi.fn(async () => void log.push('flush')),
    restart: vi.fn(async () => void log.push('restart')),
    selfUpdateUnsupported: vi.fn(async () => {
      if (o.byHand instanceof Error) throw o.byHand;
      return o.byHand ?? false;
    }),
    askConfirm: vi.fn(async (text: string, details?: string) => {
      log.push(`ask:${text}${details ? `|${details}` : ''}`);
      return o.confirm ?? true;
    }),
    openUrl: vi.fn(async (url: string) => void log.push(`open:${url}`)),
    showToast: vi.fn((text: string, duration: number | null, variant: string) =>
      log.push(`toast:${text}:${duration}:${variant}`),
    ),
    hideToast: vi.fn(() => void log.push('hide')),
    endingPanes: () => o.ending ?? [],
    translate: (key, vars) => {
      const locale = (o.locale ?? 'en') as Locale;
      return key.startsWith('coord.') ? coordText(locale, key, vars) : translate(locale, key, vars);
    },
  };
  return { deps, log };
}

beforeAll(async () => {
  for (const locale of ['en', 'ja', 'zh']) await loadMessages(locale);
});
afterEach(() => resetUpdateFlight());

const UNBUILT = 'command `plugin:updater|check` is not available yet';

describe('checkForUpdate', () => {
  const cases: Array<{ name: string; o: Options; silent: boolean; log: string[] }> = [
    {
      name: 'nothing offered, asked by the person',
      o: { offer: null },
      silent: false,
      log: ['check', "toast:You're on the latest version.:3000:success"],
    },
    { name: 'nothing offered, at start', o: { offer: null }, silent: true, log: ['check'] },
    {
      name: 'installs, saves, then restarts',
      o: {},
      silent: true,
      log: [
        'check',
        'ask:Version 2.41.0 is available. Install and restart now?',
        'toast:Downloading update…:null:info',
        'install',
        'toast:Installed. Restarting…:null:success',
        'flush',
        'restart',
      ],
    },
    {
      name: 'Korean texts',
      o: { locale: 'ko', offer: null },
      silent: false,
      log: ['check', 'toast:이미 최신 버전입니다.:3000:success'],
    },
    {
      name: 'cancelled',
      o: { confirm: false },
      silent: false,
      log: ['check', 'ask:Version 2.41.0 is available. Install and restart now?'],
    },
    {
      name: 'a copy that updates by hand opens the download page, even at start',
      o: { byHand: true },
      silent: true,
      log: ['check', 'ask:Version 2.41.0 is available. Open the download page?', `open:${DOWNLOAD_PAGE}`],
    },
    {
      name: 'a failing portable test counts as installed',
      o: { byHand: new Error('gone'), confirm: false },
      silent: true,
      log: ['check', 'ask:Version 2.41.0 is available. Install and restart now?'],
    },
    {
      name: 'a failed check is told when asked',
      o: {
        offer: new Error('https://updates.example: transfer offline 7: Network is unreachable: no route'),
      },
      silent: false,
      log: [
        'check',
        'toast:Update check failed: the update server cannot be reached: check the network connection (https://updates.example: transfer offline 7: Network is unreachable: no route):5000:warn',
      ],
    },
    {
      name: 'a build without the updater says so plainly',
      o: { offer: new Error(UNBUILT) },
      silent: false,
      log: ['check', 'toast:Checking for updates is not available yet.:5000:warn'],
    },
    {
      name: 'a build without the updater says so in Korean',
      o: { locale: 'ko', offer: new Error(UNBUILT) },
      silent: false,
      log: ['check', 'toast:업데이트 확인은 아직 사용할 수 없습니다.:5000:warn'],
    },
    {
      name: 'a failed check is told in Japanese',
      o: {
        locale: 'ja',
        offer: new Error('https://updates.example: transfer offline 7: Network is unreachable: no route'),
      },
      silent: false,
      log: [
        'check',
        'toast:更新を確認できませんでした: アップデートサーバーに接続できません。ネットワーク接続を確認してください（https://updates.example: transfer offline 7: Network is unreachable: no route）:5000:warn',
      ],
    },
    {
      name: "the updater's own reason is told in Korean",
      o: { locale: 'ko', offer: new Error('no update endpoint is configured') },
      silent: false,
      log: ['check', 'toast:업데이트 확인 실패: 업데이트 주소가 설정되어 있지 않습니다:5000:warn'],
    },
    {
      name: 'nothing offered, in Japanese',
      o: { locale: 'ja', offer: null },
      silent: false,
      log: ['check', 'toast:最新バージョンです。:3000:success'],
    },
    {
      name: 'downloading, in Chinese',
      o: { locale: 'zh', install: new Error('x') },
      silent: true,
      log: [
        'check',
        'ask:有新版本 2.41.0。现在安装并重新启动吗？',
        'toast:正在下载更新…:null:info',
        'install',
        'hide',
      ],
    },
    {
      name: 'a failed check at start says nothing',
      o: { offer: new Error('x') },
      silent: true,
      log: ['check'],
    },
    {
      name: 'a failed install at start only hides the download toast',
      o: { install: new Error('signature verification failed') },
      silent: true,
      log: [
        'check',
        'ask:Version 2.41.0 is available. Install and restart now?',
        'toast:Downloading update…:null:info',
        'install',
        'hide',
      ],
    },
  ];
  it.each(cases)('$name', async ({ o, silent, log: want }) => {
    const { deps, log } = fake(o);
    await checkForUpdate(deps, silent);
    expect(log).toEqual(want);
  });

  it('drops a second check while one runs', async () => {
    const { deps } = fake({ offer: null });
    let release = () => {};
    deps.check = vi.fn(() => new Promise<null>((r) => (release = () => r(null))));
    const first = checkForUpdate(deps, false);
    await checkForUpdate(deps, false);
    release();
    await first;
    expect(deps.check).toHaveBeenCalledTimes(1);
    // Over: the next check runs.
    const next = checkForUpdate(deps, false);
    release();
    await next;
    expect(deps.check).toHaveBeenCalledTimes(2);
  });
});

describe('updateReasonText', () => {
  const ko = (reason: string) =>
    updateReasonText({ translate: (key, vars) => translate('ko', key, vars) }, reason);

  test.each([
    ['no update endpoint is configured', '업데이트 주소가 설정되어 있지 않습니다'],
    ['http://updates.example: not an https address', 'http://updates.example은(는) https 주소가 아닙니다'],
    [
      'https://updates.example/feed: status code 500',
      'https://updates.example/feed이(가) 상태 코드 500으로 응답했습니다',
    ],
    [
      'https://updates.example/feed: status code 502',
      'https://updates.example/feed이(가) 상태 코드 502로 응답했습니다',
    ],
    [
      'update 2.41.0: signature verification failed; nothing was installed',
      '버전 2.41.0의 서명이 맞지 않아 아무것도 설치하지 않았습니다',
    ],
    [
      "https://updates.example: transfer offline 7: Couldn't connect to server",
      "업데이트 서버에 연결할 수 없습니다: 네트워크 연결을 확인하세요 (https://updates.example: transfer offline 7: Couldn't connect to server)",
    ],
  ])('%s', (reason, want) => expect(ko(reason)).toBe(want));

  // Every reason the updater and its HTTP client can give, by kind.
  const REASONS: Record<string, string[]> = {
    updateReasonNoEndpoint: ['no update endpoint is configured'],
    updateReasonNoInstaller: ['no installer is configured'],
    updateReasonNotAuthorised: ['the installation was not authorised: pkexec said no'],
    updateReasonInstallerLate: ['the installer did not finish in time'],
    updateReasonInstaller: [
      'the installer failed (exit code 2): dpkg: error',
      'the installer was ended by signal 9',
      'could not start the installer: No such file or directory',
    ],
    updateReasonPackageNotHttps: ['update package: not an https address'],
    updateReasonNotHttps: ['http://updates.example: not an https address'],
    updateReasonStatus: [
      'https://updates.example: status code 503',
      'download update: https://cdn.example: status code 404',
    ],
    updateReasonSignature: [
      'update 2.41.0: signature verification failed; nothing was installed',
      'update 2.41.0: signature: not a minisign signature',
      'update 2.41.0: signed by key 0011, not by the trusted key 2233',
    ],
    updateReasonKey: ['update key: public key: not a minisign key'],
    updateReasonFeed: [
      'https://updates.example: update feed: `version` is not a string',
      'https://updates.example: update feed: missing field `url`',
      'https://updates.example: update feed: not a JSON object',
      'https://updates.example: update feed: no release for linux-x86_64',
    ],
    updateReasonName: ['https://updates.example: transfer name 6: Could not resolve host: updates.example'],
    updateReasonTls: [
      'https://updates.example: transfer tls 60: SSL certificate problem: self-signed certificate',
      'https://updates.example: transfer tls 35: OpenSSL SSL_connect: SSL_ERROR_SYSCALL',
    ],
    updateReasonOffline: [
      "https://updates.example: transfer offline 7: Couldn't connect to server",
      'https://updates.example: transfer offline 7: Failed to connect to updates.example port 443 after 3 ms: Connection refused',
      'https://updates.example: transfer offline 28: Operation timed out after 30000 milliseconds with 0 bytes received',
      'download update: https://cdn.example: transfer offline 56: Recv failure: Connection reset by peer',
      'https://hooks.example: redirect (302) not followed',
    ],
    updateReasonOther: [
      'could not make a download folder: No space left on device',
      'create /tmp/x/corvella-update.deb: File exists',
      'answer larger than 1048576 bytes',
      'something nobody foresaw',
    ],
  };
  const LANGS: Locale[] = ['ko', 'en', 'ja', 'zh'];
  const cases = Object.entries(REASONS).flatMap(([kind, reasons]) =>
    reasons.flatMap((reason) => LANGS.map((lang) => ({ kind, reason, lang }))),
  );

  test('every reason is told by its kind in every language, with no English left outside its detail', () => {
    const wrong: string[] = [];
    for (const { kind, reason, lang } of cases) {
      const keys: string[] = [];
      const text = updateReasonText(
        {
          translate: (key, vars) => {
            keys.push(key);
            return translate(lang, key, vars);
          },
        },
        reason,
      );
      const head = translate(lang, `about.${kind}`).replace(/\{\w+\}/g, '');
      // What is left once the detail and the values the kind names are taken out.
      const own = text
        .split(reason)
        .join('')
        .replace(/\S*(?:example|\d)\S*/g, '');
      const english = lang !== 'en' && /\b(?!https\b)[A-Za-z]{3,}\b/.test(own);
      if (keys[0] !== `about.${kind}` || !text.includes(head.split(' ')[0]) || english)
        wrong.push(`${lang} ${reason}: ${keys[0]} -> ${text}`);
    }
    expect(wrong).toEqual([]);
  });
});

describe('installRequestedUpdate', () => {
  const request = { name: 'api-worker', from: '2.40.3', to: '2.41.0' };
  const failedToast = `toast:${coordText('en', 'coord.updateFailed', { to: '2.41.0' })}:8000:warn`;

  it('asks every time, naming who asks, the versions and the panes that end', async () => {
    const { deps, log } = fake({ ending: ['build', 'shell 2'] });
    expect(await installRequestedUpdate(deps, request)).toBe(true);
    expect(log).toEqual([
      `ask:${coordText('en', 'coord.updateAsk', request)}|The restart ends these panes:\nbuild\nshell 2`,
      'check',
      `toast:${coordText('en', 'coord.updating', request)}:null:info`,
      'install',
      'toast:Installed. Restarting…:null:success',
      'flush',
      'restart',
    ]);
    expect(log[0]).toContain('api-worker');
    expect(log[0]).toContain('2.40.3');
  });

  it('changes nothing on Cancel', async () => {
    const { deps, log } = fake({ confirm: false });
    expect(await installRequestedUpdate(deps, request)).toBe(false);
    expect(log).toHaveLength(1);
    expect(deps.check).not.toHaveBeenCalled();
    expect(deps.downloadAndInstall).not.toHaveBeenCalled();
    expect(deps.restart).not.toHaveBeenCalled();
  });

  const failures: Array<{ name: string; o: Options; log: string[] }> = [
    { name: 'a portable copy, without asking', o: { byHand: true }, log: [failedToast] },
    { name: 'nothing offered', o: { offer: null }, log: ['ask', 'check', failedToast] },
    {
      name: 'a failed install hides its toast',
      o: { install: new Error('bad signature') },
      log: ['ask', 'check', 'toast', 'install', 'hide', failedToast],
    },
  ];
  it.each(failures)('fails: $name', async ({ o, log: want }) => {
    const { deps, log } = fake(o);
    expect(await installRequestedUpdate(deps, request)).toBe(false);
    expect(log.map((l) => (l === failedToast ? l : l.split(':')[0]))).toEqual(want);
    expect(deps.restart).not.toHaveBeenCalled();
  });

  it('names "A pane" when no name came, and fails while a check runs', async () => {
    const { deps, log } = fake();
    let release = () => {};
    deps.check = vi.fn(() => new Promise<null>((r) => (release = () => r(null))));
    const running = checkForUpdate(deps, true);
    expect(await installRequestedUpdate(deps, { from: '1', to: '2' })).toBe(false);
    expect(log).toEqual([`toast:${coordText('en', 'coord.updateFailed', { to: '2' })}:8000:warn`]);
    release();
    await running;
    const again = fake({ confirm: false });
    await installRequestedUpdate(again.deps, { from: '1', to: '2' });
    expect(again.log[0]).toContain('A pane asks');
  });
});

describe('following a linked host', () => {
  afterEach(() => resetUpdateFlight());
  const notice = (v: string) => `following ${v}`;

  it.each([
    {
      name: 'installs without asking, the notice held until the restart',
      o: {},
      installed: true,
      log: ['check', 'toast:following 2.41.0:null:info', 'install', 'restart'],
    },
    { name: 'a copy that cannot update itself does nothing', o: { byHand: true }, installed: false, log: [] },
    {
      name: 'an unanswered question of the copy does nothing',
      o: { byHand: new Error('x') },
      installed: false,
      log: [],
    },
    { name: 'nothing offered', o: { offer: null }, installed: false, log: ['check'] },
    {
      name: 'a failed install hides its notice',
      o: { install: new Error('bad') },
      installed: false,
      log: ['check', 'toast:following 2.41.0:null:info', 'install', 'hide'],
    },
  ])('$name', async ({ o, installed, log: want }) => {
    const { deps, log } = fake(o);
    expect(await installFollowedUpdate(deps, 60_000, notice)).toBe(installed);
    expect(log.filter((l) => !l.startsWith('flush') && !l.startsWith('toast:Installed'))).toEqual(want);
  });

  it('a check that does not answer within the limit installs nothing', async () => {
    const { deps, log } = fake();
    deps.check = vi.fn(() => new Promise<null>(() => {}));
    expect(await installFollowedUpdate(deps, 1, notice)).toBe(false);
    expect(log).toEqual([]);
  });

  it('does nothing while another update run is busy', async () => {
    const { deps } = fake();
    let release = () => {};
    deps.check = vi.fn(() => new Promise<null>((r) => (release = () => r(null))));
    const running = checkForUpdate(deps, true);
    const follower = fake();
    expect(await installFollowedUpdate(follower.deps, 60_000, notice)).toBe(false);
    expect(follower.log).toEqual([]);
    release();
    await running;
  });
});

describe('a transfer failure by its code, whatever its words and host', () => {
  /** The kind's key the reason is told by. */
  const kindOf = (reason: string) => {
    const keys: string[] = [];
    updateReasonText({ translate: (key) => (keys.push(key), key) }, reason);
    return keys[0];
  };
  // Hosts and words that name other kinds than their own.
  const HOSTS = [
    'updates.example',
    'ssl.updates.example',
    'tls-feed.example',
    'resolve.example',
    'connect.example',
  ];
  const WORDS = [
    "Couldn't connect to server",
    'SSL certificate problem: self-signed certificate',
    'Could not resolve host: x',
    'Operation timed out',
    'something else',
  ];
  const KINDS: Record<string, string> = {
    name: 'about.updateReasonName',
    tls: 'about.updateReasonTls',
    offline: 'about.updateReasonOffline',
    other: 'about.updateReasonOther',
  };
  test('every kind x host x words is told by its kind', () => {
    const wrong: string[] = [];
    for (const [kind, key] of Object.entries(KINDS))
      for (const host of HOSTS)
        for (const words of WORDS)
          for (const head of ['', 'download update: ']) {
            const reason = `${head}https://${host}: transfer ${kind} 1: ${words}`;
            if (kindOf(reason) !== key) wrong.push(reason);
          }
    expect(wrong).toEqual([]);
  });
});
