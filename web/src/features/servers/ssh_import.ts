// Importing hosts of ~/.ssh/config, from the sidebar's header and menu or
// from the editor's picker, with one message that also says how many
// hosts had settings the import does not carry over, and lists them.

import type { SshConfigHost, SshConfigListing, SshConfigNote } from '../../api/records';
import { translate } from '../../i18n/translate';
import { backendApi } from '../../ipc/backend_api';
import { useStore } from '../../store/main_access';
import { askConfirm } from '../../ui/question_cards';
import { lastSegment, noteKey, unsavedHosts } from './server_form';

const errText = (err: unknown) => (err instanceof Error ? err.message : String(err));

/**
 * The hosts of a listing, each with its own notes, then the blocks it names
 * (the listing's own note objects, shared, not copied), then one "more"
 * note counting the blocks it does not name.
 */
export function readSshConfigListing(listing: SshConfigListing): SshConfigHost[] {
  return listing.hosts.map(({ blocks, moreBlocks, ...h }) => {
    const named = blocks.map((at) => listing.blocks[at]).filter((n): n is SshConfigNote => n !== undefined);
    const more: SshConfigNote[] =
      moreBlocks > 0 ? [{ kind: 'more', detail: String(moreBlocks), file: '', line: 0 }] : [];
    return { ...h, notes: [...h.notes, ...named, ...more] };
  });
}

/** The hosts of ~/.ssh/config with their notes, as the page shows them. */
export const listSshConfigHosts = async (): Promise<SshConfigHost[]> =>
  readSshConfigListing(await backendApi.listSshConfig());

/** One line per note of the hosts, in the page's language. */
export function importNoteLines(
  hosts: readonly SshConfigHost[],
  t: (key: string, params?: Record<string, string | number>) => string,
): string[] {
  return hosts.flatMap((h) =>
    h.notes.map(
      (n) =>
        `${h.alias}: ${t(noteKey(n.kind), { detail: n.detail, file: lastSegment(n.file), line: n.line })}`,
    ),
  );
}

/**
 * Imports the hosts named by `aliases` (every host not saved yet with
 * null), reloads the store and says what happened; true when it worked.
 * `listed` is the listing the caller already holds, if any.
 */
export async function importConfigHosts(
  aliases: string[] | null,
  listed?: SshConfigHost[],
): Promise<boolean> {
  const store = useStore.getState();
  const t = (key: string, params?: Record<string, string | number>) => translate(store.locale, key, params);
  const hosts = listed ?? (await listSshConfigHosts().catch(() => [] as SshConfigHost[]));
  const asked = aliases === null ? null : new Set(aliases);
  const fresh = unsavedHosts(hosts).filter((h) => asked === null || asked.has(h.alias));
  try {
    const n = await backendApi.importSshConfig(aliases);
    await store.loadConfig();
    const noted = fresh.filter((h) => h.notes.length > 0);
    const text =
      t('ssh.imported', { n }) +
      (noted.length > 0 ? ` · ${t('srv.importLeftOut', { m: noted.length })}` : '');
    const details = {
      label: t('srv.details'),
      run: () => void askConfirm(importNoteLines(noted, t).join('\n')),
    };
    store.showToast(text, 4000, 'success', noted.length > 0 ? details : null);
    return true;
  } catch (err) {
    store.showToast(errText(err), 6000, 'warn');
    return false;
  }
}
