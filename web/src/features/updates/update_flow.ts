// The program's own update as the page drives it: the check (at start and
// from the settings), the install an agent asked for through the
// coordination layer, and the restart. The backend's updater verifies the
// package's signature before its root installer runs; the page only asks,
// tells and restarts. Its questions, notices and failures are told in the
// window's language.

import type { ToastVariant } from '../../store/types';
import { showControls } from '../../ui/visible_controls';

export interface OfferedUpdate {
  version: string;
}

export interface UpdateDeps {
  /** The offered release, or null when this version is the newest. */
  check: () => Promise<OfferedUpdate | null>;
  downloadAndInstall: () => Promise<void>;
  /** Pending saves (settings, tabs, scrollback) before the window goes. */
  flushBeforeClose: () => Promise<void>;
  restart: () => Promise<void>;
  selfUpdateUnsupported: () => Promise<boolean>;
  askConfirm: (text: string, details?: string) => Promise<boolean>;
  openUrl: (url: string) => Promise<void>;
  showToast: (text: string, duration: number | null, variant: ToastVariant) => void;
  hideToast: () => void;
  /** Names of the panes a restart ends (those not kept by the daemon). */
  endingPanes: () => string[];
  /** The coordination and settings texts, in the window's language. */
  translate: (key: string, vars?: Record<string, string>) => string;
}

export const DOWNLOAD_PAGE = 'https://corvella.dev/programs/corvella';

const errorText = (err: unknown): string => (err instanceof Error ? err.message : String(err));
// A build without the updater answers like any feature not built yet, in
// English: the window says so in its own language instead.
const notBuilt = (text: string) => / is not available yet$/.test(text);

// Every reason the updater gives, by its kind, and the catalogue text that
// tells the kind in the window's language. The updater words its reasons in
// English, each kind by a fixed phrase or code of its own, and passes on
// what the network, the feed or the installer said:
// the kind comes first in the person's language, that detail after it. The
// rows are tried in order; the last takes any reason not named above it.
interface ReasonKind {
  pattern: RegExp;
  key: string;
  /** The reason says more than its kind: it follows as the detail. */
  detail: boolean;
}
const REASON_KINDS: ReasonKind[] = [
  { pattern: /^no update endpoint is configured$/, key: 'about.updateReasonNoEndpoint', detail: false },
  { pattern: /^no installer is configured$/, key: 'about.updateReasonNoInstaller', detail: false },
  { pattern: /^the installation was not authorised/, key: 'about.updateReasonNotAuthorised', detail: false },
  { pattern: /^the installer did not finish in time/, key: 'about.updateReasonInstallerLate', detail: false },
  {
    pattern: /^(?:the installer |could not start the installer)/,
    key: 'about.updateReasonInstaller',
    detail: true,
  },
  {
    pattern: /^update package: not an https address$/,
    key: 'about.updateReasonPackageNotHttps',
    detail: false,
  },
  { pattern: /^(?<address>\S+): not an https address$/, key: 'about.updateReasonNotHttps', detail: false },
  { pattern: /^update key: /, key: 'about.updateReasonKey', detail: true },
  { pattern: /(?:^|: )update feed: /, key: 'about.updateReasonFeed', detail: true },
  {
    pattern: /^update (?<version>[^\s:]+): signature verification failed; nothing was installed$/,
    key: 'about.updateReasonSignature',
    detail: false,
  },
  { pattern: /^update (?<version>[^\s:]+): /, key: 'about.updateReasonSignature', detail: true },
  { pattern: /(?<address>\S+): status code (?<code>\d+)$/, key: 'about.updateReasonStatus', detail: false },
  // A transfer's failure by the transfer library's code, which the updater
  // gives as a kind before the words: never by the words, which name the
  // host: a host named after ssl is no failed secure connection.
  { pattern: /^(?:download update: )?\S+: transfer name \d+: /, key: 'about.updateReasonName', detail: true },
  { pattern: /^(?:download update: )?\S+: transfer tls \d+: /, key: 'about.updateReasonTls', detail: true },
  {
    pattern: /^(?:download update: )?\S+: transfer offline \d+: |: redirect \(\d+\) not followed$/,
    key: 'about.updateReasonOffline',
    detail: true,
  },
  { pattern: /(?:)/, key: 'about.updateReasonOther', detail: true },
];

/** The updater's failure `reason` in the window's language: its kind, and what it said beyond that. */
export function updateReasonText(deps: Pick<UpdateDeps, 'translate'>, reason: string): string {
  const kind = REASON_KINDS.find(({ pattern }) => pattern.test(reason)) as ReasonKind;
  const head = deps.translate(kind.key, { ...kind.pattern.exec(reason)?.groups });
  return kind.detail
    ? deps.translate('about.updateReasonWithDetail', { reason: head, detail: reason })
    : head;
}

/** One check or install at a time in a page. */
let inFlight = false;

/** For tests: forget a run that a test abandoned. */
export function resetUpdateFlight(): void {
  inFlight = false;
}

async function installAndRestart(deps: UpdateDeps): Promise<void> {
  await deps.downloadAndInstall();
  deps.showToast(deps.translate('about.updateInstalled'), null, 'success');
  // The restart ends this page: what it has not saved yet is saved first.
  await deps.flushBeforeClose();
  await deps.restart();
}

/** Checks for an update; `silent` says nothing unless one is offered. */
export async function checkForUpdate(deps: UpdateDeps, silent: boolean): Promise<void> {
  if (inFlight) return;
  inFlight = true;
  let downloading = false;
  try {
    const offer = await deps.check();
    if (!offer) {
      if (!silent) deps.showToast(deps.translate('about.updateLatest'), 3000, 'success');
      return;
    }
    const v = offer.version;
    const byHand = await deps.selfUpdateUnsupported().catch(() => false);
    if (byHand) {
      const open = await deps.askConfirm(deps.translate('about.updateAskDownload', { version: v }));
      if (open) await deps.openUrl(DOWNLOAD_PAGE).catch(() => {});
      return;
    }
    const install = await deps.askConfirm(deps.translate('about.updateAskInstall', { version: v }));
    if (!install) return;
    deps.showToast(deps.translate('about.updateDownloading'), null, 'info');
    downloading = true;
    await installAndRestart(deps);
  } catch (err) {
    if (silent) {
      if (downloading) deps.hideToast();
    } else {
      const text = errorText(err);
      deps.showToast(
        notBuilt(text)
          ? deps.translate('about.updateNotBuilt')
          : deps.translate('about.updateCheckFailed', { error: updateReasonText(deps, text) }),
        5000,
        'warn',
      );
    }
  } finally {
    inFlight = false;
  }
}

export interface UpdateRequest {
  name?: unknown;
  from?: unknown;
  to?: unknown;
}

const text = (v: unknown) => (typeof v === 'string' ? v : '');

/**
 * An agent asked, through the coordination layer, for this program to update
 * itself. The restart ends the local panes, and the agent may sit on another
 * machine: the person is asked every time, with who asks, the versions and
 * the panes that end; Cancel changes nothing. Answers whether it installed.
 */
export async function installRequestedUpdate(deps: UpdateDeps, request: UpdateRequest): Promise<boolean> {
  const vars = {
    name: text(request.name) || deps.translate('coord.updateSomeone'),
    from: text(request.from),
    to: text(request.to),
  };
  const failed = () => {
    deps.showToast(deps.translate('coord.updateFailed', vars), 8000, 'warn');
    return false;
  };
  if (inFlight) return failed();
  inFlight = true;
  let shown = false;
  try {
    if (await deps.selfUpdateUnsupported().catch(() => false)) return failed();
    const ending = deps.endingPanes();
    // Who asks names itself, and pane titles follow what their programs print.
    const details = ending.length
      ? `${deps.translate('coord.updateEnds')}\n${ending.map((n) => showControls(n)).join('\n')}`
      : undefined;
    if (!(await deps.askConfirm(showControls(deps.translate('coord.updateAsk', vars)), details)))
      return false;
    const offer = await deps.check();
    if (!offer) return failed();
    deps.showToast(deps.translate('coord.updating', vars), null, 'info');
    shown = true;
    await installAndRestart(deps);
    return true;
  } catch {
    if (shown) deps.hideToast();
    return failed();
  } finally {
    inFlight = false;
  }
}

/**
 * This PC, a guest of a link, follows its host to a newer version: nothing
 * is asked, the notice stays until the restart. Nothing happens while another
 * update run is busy, where this program cannot update itself, or when the
 * check gives no answer within its limit. Answers whether it installed.
 */
export async function installFollowedUpdate(
  deps: UpdateDeps,
  limitMs: number,
  notice: (version: string) => string,
): Promise<boolean> {
  if (inFlight) return false;
  inFlight = true;
  let shown = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  try {
    if (await deps.selfUpdateUnsupported().catch(() => true)) return false;
    const late = new Promise<null>((resolve) => {
      timer = setTimeout(() => resolve(null), limitMs);
    });
    const offer = await Promise.race([deps.check(), late]);
    if (!offer) return false;
    deps.showToast(notice(offer.version), null, 'info');
    shown = true;
    await installAndRestart(deps);
    return true;
  } catch {
    if (shown) deps.hideToast();
    return false;
  } finally {
    clearTimeout(timer);
    inFlight = false;
  }
}
