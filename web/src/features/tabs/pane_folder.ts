// A pane's folder in its exact form. A folder whose name is not UTF-8 is
// kept as the text the page shows (with U+FFFD) and its bytes (base64) under
// the text's key + "Bytes" (`launchCwd` / `launchCwdBytes` in a pane, `cwd` /
// `cwdBytes` in a saved pane), so that the shell of a new tab, a split, a
// duplicate or a restored layout opens in exactly that folder. A saved pane
// of an older start has the text alone, which is its own bytes.

import { bytesOf, exactOf, textOf, type Exact } from '../../api/exact';
import type { Pane } from '../../store/tab_types';

/** The folder the pane's shell was opened in, as it was handed over. */
export function launchFolderOf(pane: Pane): Exact | undefined {
  return pane.launchCwd ? exactOf(pane, 'launchCwd') : undefined;
}

/**
 * The folder the pane is in: the one its shell last reported, else where it
 * started. A report reaches the page through the terminal's text, which has
 * lost the bytes of a name that is not UTF-8 (as U+FFFD, or dropped by the
 * terminal's decoder); such a report names no folder that can be opened, so
 * the start folder stands in for it, and a report that reads as the start
 * folder, either way, is that folder, bytes and all.
 */
export function paneFolderOf(pane: Pane): Exact | undefined {
  const live = pane.cwd;
  const launch = launchFolderOf(pane);
  if (!live || (launch && readsAs(launch, live))) return launch ?? undefined;
  if (live.includes('\uFFFD') && launch) return launch;
  return live;
}

/** Whether a folder report that came through the terminal's text names `folder`. */
function readsAs(folder: Exact, report: string): boolean {
  const text = textOf(folder);
  return text === report || (bytesOf(folder) !== null && text.replace(/\uFFFD/g, '') === report);
}

/** The pane fields for a start folder: the text, and the bytes only when it has them. */
export function launchFolderFields(folder: Exact | undefined): Pick<Pane, 'launchCwd' | 'launchCwdBytes'> {
  if (!folder || !textOf(folder)) return {};
  const bytes = bytesOf(folder);
  return bytes === null ? { launchCwd: textOf(folder) } : { launchCwd: textOf(folder), launchCwdBytes: bytes };
}

/** The saved-pane fields for a folder. */
export function savedFolderFields(folder: Exact | undefined): { cwd?: string; cwdBytes?: string } {
  if (!folder || !textOf(folder)) return {};
  const bytes = bytesOf(folder);
  return bytes === null ? { cwd: textOf(folder) } : { cwd: textOf(folder), cwdBytes: bytes };
}

/** The folder of a saved pane, of a record handing one over (`open-cwd`), or of a daemon session. */
export function savedFolderOf(record: object): Exact | undefined {
  const folder = exactOf(record, 'cwd');
  return textOf(folder) ? folder : undefined;
}
