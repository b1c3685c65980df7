// The host picker the panel's Sessions, Files and Agents views share: this
// PC, then every saved server with a connected SSH pane. When the chosen
// server's last connected pane goes, the choice goes back to this PC.

import { useEffect, useState } from 'react';
import { useTranslate } from '../../ui/use_translate';
import { useStore } from '../../store/main_access';
import { hostsOffered, type FilesHost } from '../sftp/files_rules';
import { setListFilter, useSessionsPanel } from './sessions_store';

/** The panel's host, and the hosts offered; a host that left the offer falls back to this PC. */
export function usePanelHost(): { host: string; hosts: FilesHost[] } {
  const t = useTranslate();
  const servers = useStore((s) => s.servers);
  const tabs = useStore((s) => s.tabs);
  const host = useSessionsPanel((s) => s.host);
  const hosts = hostsOffered(t('sessions.local'), servers, tabs);
  const gone = host !== 'local' && !hosts.some((h) => h.id === host);
  useEffect(() => {
    if (gone) setListFilter({ host: 'local' });
  }, [gone]);
  return { host: gone ? 'local' : host, hosts };
}

export function HostPicker(props: { menuOpen?: boolean; setMenuOpen?: (open: boolean) => void }) {
  const { host, hosts } = usePanelHost();
  const [ownOpen, setOwnOpen] = useState(false);
  const open = props.menuOpen ?? ownOpen;
  const setOpen = props.setMenuOpen ?? setOwnOpen;
  const current = hosts.find((h) => h.id === host) ?? hosts[0];
  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (!(e.target as HTMLElement).closest('.files-host')) setOpen(false);
    };
    window.addEventListener('mousedown', onDown, true);
    return () => window.removeEventListener('mousedown', onDown, true);
  }, [open, setOpen]);
  return (
    <div className="files-host">
      <button type="button" className="btn ghost" onClick={() => setOpen(!open)}>
        {current.id === 'local' ? '💻' : '🌐'} {current.label} ▾
      </button>
      {open && (
        <div className="files-hosts" role="listbox">
          {hosts.map((h) => (
            <button
              type="button"
              key={h.id}
              className="btn ghost"
              role="option"
              aria-selected={h.id === host}
              onClick={() => {
                setOpen(false);
                setListFilter({ host: h.id });
              }}
            >
              {h.id === host ? '✓ ' : ''}
              {h.label}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
