// What the main window mounts for usage: the usage window and the work
// report, with their palette rows offered while they are in the page.

import { lazy, Suspense, useEffect } from 'react';
import { registerPaletteOpener } from '../palette/actions';
import { openReport, ReportDialog } from './report_dialog';
import { openUsage } from './usage_open';
import { useUsage } from './usage_store';

// The window's charts load when it is first opened; until then nothing is drawn.
const UsageDialog = lazy(() => import('./usage_dialog').then((m) => ({ default: m.UsageDialog })));

export function UsageLayer() {
  useEffect(() => {
    const unlisten = [
      registerPaletteOpener('usage-window', () => openUsage()),
      registerPaletteOpener('daily-report', () => openReport('today')),
    ];
    return () => unlisten.forEach((stop) => stop());
  }, []);
  const usageOpen = useUsage((s) => s.open);
  return (
    <>
      {usageOpen && (
        <Suspense fallback={null}>
          <UsageDialog />
        </Suspense>
      )}
      <ReportDialog />
    </>
  );
}
