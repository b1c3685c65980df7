// The work report's dialog: what got done today, yesterday or in the last
// seven days, as a rendered page or its Markdown, to copy or save.

import { useState } from 'react';
import { backendApi } from '../../ipc/backend_api';
import { saveDialog } from '../../ipc/shell_dialogs';
import { translate } from '../../i18n/translate';
import { useTranslate } from '../../ui/use_translate';
import { useStore } from '../../store/main_access';
import { copyText } from '../../ui/clipboard';
import { ModalBackdrop } from '../../ui/modal_backdrop';
import { MarkdownView } from './markdown_view';
import type { ReportDeps } from './report_build';
import { kindRange, reportFileName, type ReportKind, type ReportTranslate } from './report_model';
import { closeDailyReport, loadReport, openDailyReport, useReport } from './report_store';

const KINDS: ReportKind[] = ['today', 'yesterday', 'week'];
const KIND_KEYS: Record<ReportKind, string> = {
  today: 'report.kindToday',
  yesterday: 'report.kindYesterday',
  week: 'report.kindWeek',
};

/** The page's report sources: the main store and the backend's commands. */
export const pageReportDeps: ReportDeps = {
  now: () => Date.now(),
  tabs: () => useStore.getState().tabs.filter((t) => !t.chief),
  servers: () => useStore.getState().servers,
  remoteUsage: () => useStore.getState().settings?.remoteUsage !== false,
  claudeSessionsLocal: () => backendApi.claudeSessionsLocal(),
  claudeSessionsRemote: (id) => backendApi.claudeSessionsRemote(id),
  assistantPaneResult: (q) => backendApi.assistantPaneResult(q),
  probeExec: (serverId, script) => backendApi.probeExec(serverId, script, 'sh'),
  usageReport: (projects) => backendApi.usageReport(projects),
  usageRemote: (id) => backendApi.usageRemote(id, []),
};

/** The report's texts in the window's language. */
export const pageReportTranslate: ReportTranslate = (key, params) =>
  translate(useStore.getState().locale, key, params);

export function openReport(kind: ReportKind = 'today') {
  void openDailyReport(pageReportDeps, pageReportTranslate, kind);
}

async function saveReport(markdown: string, t: ReturnType<typeof useTranslate>) {
  const range = useReport.getState().data?.range;
  if (!range) return;
  const path = await saveDialog({
    title: t('report.title'),
    defaultPath: reportFileName(range),
    filters: [{ name: 'Markdown', extensions: ['md'] }],
  });
  if (!path) return;
  try {
    await backendApi.saveTextFile(path, markdown);
    useStore.getState().showToast(t('report.saved', { path }), 4000, 'success');
  } catch (err) {
    useStore.getState().showToast(err instanceof Error ? err.message : String(err), 6000, 'warn');
  }
}

export function ReportDialog() {
  const t = useTranslate();
  const { open, kind, loading, markdown, error } = useReport();
  const [raw, setRaw] = useState(false);
  if (!open) return null;
  const pick = (k: ReportKind) =>
    void loadReport(kindRange(k, Date.now()), k, pageReportDeps, pageReportTranslate).catch(() => {
      // Shown as the error line.
    });
  return (
    <ModalBackdrop onClose={closeDailyReport}>
      <div className="confirm-card prompt-wide report-dialog" data-testid="report-dialog">
        <div className="project-tabs-head">
          <span className="confirm-msg">{t('report.title')}</span>
          <div className="usage-tabs" role="tablist">
            {KINDS.map((k) => (
              <button
                key={k}
                type="button"
                role="tab"
                disabled={loading}
                aria-selected={k === kind}
                className={k === kind ? 'active' : ''}
                onClick={() => pick(k)}
              >
                {t(KIND_KEYS[k])}
              </button>
            ))}
          </div>
        </div>
        <div className="report-body">
          {loading ? (
            <div className="prompt-hint">{t('report.loading')}</div>
          ) : error !== null ? (
            <div className="prompt-hint">{t('report.failed', { why: error })}</div>
          ) : raw ? (
            <pre className="report-raw">{markdown}</pre>
          ) : (
            <MarkdownView text={markdown} />
          )}
        </div>
        <label className="report-raw-toggle">
          <input type="checkbox" checked={raw} onChange={(e) => setRaw(e.target.checked)} />{' '}
          {t('report.showMarkdown')}
        </label>
        <div className="confirm-actions">
          <button
            type="button"
            disabled={!markdown || loading}
            onClick={() =>
              void copyText(markdown).then(
                () => useStore.getState().showToast(t('report.copied'), 3000, 'success'),
                (err: unknown) => useStore.getState().showToast(String(err), 6000, 'warn'),
              )
            }
          >
            {t('report.copy')}
          </button>
          <button type="button" disabled={!markdown || loading} onClick={() => void saveReport(markdown, t)}>
            {t('report.save')}
          </button>
          <button type="button" onClick={closeDailyReport}>
            {t('common.close')}
          </button>
        </div>
      </div>
    </ModalBackdrop>
  );
}
