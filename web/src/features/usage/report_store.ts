// The work report's store: which kind is shown, the last report and its
// Markdown, or why it could not be made. A newer load replaces an older one.

import { create } from 'zustand';
import { buildReport, type ReportDeps } from './report_build';
import {
  kindRange,
  renderReport,
  type Report,
  type ReportKind,
  type ReportRange,
  type ReportTranslate,
} from './report_model';

export interface ReportState {
  open: boolean;
  kind: ReportKind;
  loading: boolean;
  data: Report | null;
  markdown: string;
  error: string | null;
}

export const useReport = create<ReportState>(() => ({
  open: false,
  kind: 'today',
  loading: false,
  data: null,
  markdown: '',
  error: null,
}));

let generation = 0;

/** Builds and renders the report of a range; fails with the build's error, which the dialog shows. */
export async function loadReport(
  range: ReportRange,
  kind: ReportKind,
  deps: ReportDeps,
  t: ReportTranslate,
): Promise<string> {
  const mine = ++generation;
  useReport.setState({ loading: true, kind, error: null });
  try {
    const data = await buildReport(range, kind, deps);
    const markdown = renderReport(data, t);
    if (mine === generation) useReport.setState({ loading: false, data, markdown });
    return markdown;
  } catch (err) {
    const why = err instanceof Error ? err.message : String(err);
    if (mine === generation) useReport.setState({ loading: false, error: why, data: null, markdown: '' });
    throw err instanceof Error ? err : new Error(why);
  }
}

export function openDailyReport(deps: ReportDeps, t: ReportTranslate, kind: ReportKind = 'today') {
  useReport.setState({ open: true, data: null, markdown: '', error: null });
  return loadReport(kindRange(kind, deps.now()), kind, deps, t).catch(() => {
    // The dialog shows the error line.
  });
}

export const showReport = () => useReport.setState({ open: true });
export const closeDailyReport = () => useReport.setState({ open: false });
