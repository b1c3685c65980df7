// The start folder of an SSH server, typed or picked by browsing the
// server's folders over one SFTP session that lasts as long as the editor.

import { useEffect, useRef, useState } from 'react';
import type { FileEntry, Server, SftpSession } from '../../api/records';
import { useTranslate } from '../../ui/use_translate';
import { backendApi } from '../../ipc/backend_api';
import { useStore } from '../../store/main_access';
import { browseServerId, parentFolder, subfolders } from './remote_folders';
import { asSeen } from '../../ui/shown_text';

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

/**
 * One SFTP session per editor, opened by the first browse and closed when
 * the editor goes (or when it must browse through another server).
 */
function useBrowseSession(): (serverId: string) => Promise<SftpSession> {
  const held = useRef<{ serverId: string; session: Promise<SftpSession> } | null>(null);
  const release = () => {
    const current = held.current;
    held.current = null;
    current?.session.then((s) => backendApi.sftpDisconnect(s.id)).catch(() => {});
  };
  useEffect(() => release, []);
  return (serverId) => {
    if (held.current?.serverId !== serverId) {
      release();
      const session = backendApi.sftpConnect(serverId);
      // A failed connection is not kept: the next browse tries again.
      session.catch(() => {
        if (held.current?.session === session) held.current = null;
      });
      held.current = { serverId, session };
    }
    return held.current.session;
  };
}

export function CwdField({
  form,
  setForm,
  servers,
}: {
  form: Server;
  setForm: (s: Server) => void;
  servers: Server[];
}) {
  const t = useTranslate();
  const copySource = useStore((s) => s.secretCopySrc);
  const through = browseServerId(form, copySource, servers);
  const session = useBrowseSession();
  const [listing, setListing] = useState<{ path: string; folders: FileEntry[] } | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const cwd = typeof form.cwd === 'string' ? form.cwd : '';

  const list = async (path: string | null) => {
    if (!through) return;
    setBusy(true);
    setError(null);
    try {
      const s = await session(through);
      const where = path ?? (cwd.trim() || s.home);
      const entries = await backendApi.sftpList(s.id, where || '.');
      setListing({ path: where || '.', folders: subfolders(entries) });
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  const pick = (path: string) => {
    setForm({ ...form, cwd: path });
    setListing(null);
  };

  return (
    <div className="field">
      <span>{t('srv.cwd')}</span>
      <div className="startup-line">
        <input
          value={cwd}
          placeholder="/home/user/myproject"
          onChange={(e) => setForm({ ...form, cwd: e.target.value })}
        />
        <button
          type="button"
          className="btn"
          data-browse-folders
          disabled={!through || busy}
          title={through ? undefined : t('srv.saveFirst')}
          onClick={() => void list(null)}
        >
          {t('srv.browse')}
        </button>
      </div>
      {!through && <span className="field-hint">{t('srv.saveFirst')}</span>}
      {error && <span className="field-note warn">{error}</span>}
      {listing && (
        <div className="folder-browser" role="listbox" aria-label={asSeen(listing.path, true)}>
          <div className="folder-browser-head">
            <code>{asSeen(listing.path)}</code>
            <button type="button" className="btn primary" onClick={() => pick(listing.path)}>
              {t('srv.useFolder')}
            </button>
          </div>
          {listing.path !== '/' && (
            <button
              type="button"
              className="folder-row"
              title={t('srv.parentFolder')}
              disabled={busy}
              onClick={() => void list(parentFolder(listing.path))}
            >
              ..
            </button>
          )}
          {listing.folders.map((f) => (
            <button
              type="button"
              key={f.path}
              className="folder-row"
              disabled={busy}
              onClick={() => void list(f.path)}
            >
              {asSeen(f.name)}
            </button>
          ))}
          {listing.folders.length === 0 && <span className="field-hint">{t('srv.noSubfolders')}</span>}
        </div>
      )}
    </div>
  );
}
