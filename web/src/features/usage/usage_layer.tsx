// What the main window mounts for usage: the usage window and the work
// report, with their palette rows offered while they are in the page.

import { useEffect } from 'react';
import { registerPaletteOpener } from '../palette/actions';
import { openReport, ReportDialog } from './report_dialog';
import { openUsage, UsageDialog } from './usage_dialog';

export function UsageLayer() {
  useEffect(() => {
    const unlisten = [
      registerPaletteOpener('usage-window', () => openUsage()),
      registerPaletteOpener('daily-report', () => openReport('today')),
    ];
    return () => unlisten.forEach((stop) => stop());
  }, []);
  return (
    <>
      <UsageDialog />
      <ReportDialog />
    </>
  );
}
