// The encrypted export and import of servers, secrets and (optionally)
// settings, as one modal dialog.

import { useState } from 'react';
import type { ExportCounts, ImportCounts } from '../../api/records';
import { backendApi } from '../../ipc/backend_api';
import { openDialog, saveDialog } from '../../ipc/shell_dialogs';
import { useTranslate } from '../../ui/use_translate';
import { flushPendingSaves, useStore } from '../../store/main_access';
import { ModalBackdrop } from '../../ui/modal_backdrop';
import { Check, Hint } from './controls';
import { errorText, toast } from './panel_toasts';

export type BundleMode = 'export' | 'import';

const FILTERS = [{ name: 'Corvella bundle', extensions: ['kxex'] }];

type T = (key: string, params?: Record<string, string | number>) => string;

export function exportedText(c: ExportCounts, t: T): string {
  const head = t('transfer.exported', { servers: c.servers, secrets: c.secrets, keys: c.keys });
  return c.settings
    ? head + t('transfer.exportedExtras', { projects: c.projects, recipes: c.recipes, pinned: c.pinned })
    : head;
}

export function importedText(c: ImportCounts, t: T): string {
  let text = t('transfer.imported', { added: c.added, updated: c.updated, secrets: c.secrets });
  if (c.projects || c.recipes || c.pinned)
    text += t('transfer.importedExtras', { projects: c.projects, recipes: c.recipes, pinned: c.pinned });
  if (c.settings) text += t('transfer.importedSettings', { n: c.settingsChanged });
  return text;
}

export function BundleDialog({ mode, onClose }: { mode: BundleMode; onClose: () => void }) {
  const t = useTranslate();
  const [password, setPassword] = useState('');
  const [confirm, setConfirm] = useState('');
  const [includeKeys, setIncludeKeys] = useState(true);
  const [includeExtras, setIncludeExtras] = useState(true);
  const [working, setWorking] = useState(false);
  const exporting = mode === 'export';

  const run = async () => {
    if (working) return;
    if (!password) return toast(t('transfer.needPw'), 4000, 'warn');
    if (exporting && confirm !== password) return toast(t('transfer.pwMismatch'), 4000, 'warn');
    setWorking(true);
    try {
      // The bundle carries the record as shown, and no older save waiting
      // on its timer can land after an import and undo it.
      await flushPendingSaves();
      if (exporting) {
        const path = await saveDialog({
          title: t('transfer.exportTitle'),
          defaultPath: 'corvella-backup.kxex',
          filters: FILTERS,
        });
        if (!path) return;
        const counts = await backendApi.exportBundle(path, password, includeKeys, includeExtras);
        toast(exportedText(counts, t), 6000);
      } else {
        const chosen = await openDialog({ filters: FILTERS, multiple: false });
        const path = Array.isArray(chosen) ? chosen[0] : chosen;
        if (!path) return;
        const counts = await backendApi.importBundle(path, password);
        await useStore.getState().loadConfig();
        toast(importedText(counts, t), 8000);
      }
      onClose();
    } catch (err) {
      toast(errorText(err), 6000, 'warn');
    } finally {
      setWorking(false);
    }
  };

  return (
    <ModalBackdrop onClose={onClose}>
      <div className="bundle-dialog">
        <h3>{t(exporting ? 'transfer.exportTitle' : 'transfer.importTitle')}</h3>
        <p className="set-hint">{t(exporting ? 'transfer.exportDesc' : 'transfer.importDesc')}</p>
        <label className="bundle-field">
          <span>{t('transfer.master')}</span>
          <input
            type="password"
            autoFocus
            data-key="master"
            value={password}
            onChange={(e) => setPassword(e.target.value)}
            onKeyDown={(e) => e.key === 'Enter' && !exporting && void run()}
          />
        </label>
        {exporting && (
          <>
            <label className="bundle-field">
              <span>{t('transfer.master2')}</span>
              <input
                type="password"
                data-key="master2"
                value={confirm}
                onChange={(e) => setConfirm(e.target.value)}
                onKeyDown={(e) => e.key === 'Enter' && void run()}
              />
            </label>
            <Check label={t('transfer.includeKeys')} checked={includeKeys} onChange={setIncludeKeys} />
            <Check label={t('transfer.includeExtras')} checked={includeExtras} onChange={setIncludeExtras} />
            <Hint text={t('transfer.includeExtrasHint')} />
          </>
        )}
        <div className="confirm-actions">
          <button type="button" className="btn" onClick={onClose}>
            {t('common.cancel')}
          </button>
          <button type="button" className="btn primary" disabled={working} onClick={() => void run()}>
            {working ? '…' : t(exporting ? 'transfer.exportBtn' : 'transfer.importBtn')}
          </button>
        </div>
      </div>
    </ModalBackdrop>
  );
}
