// Where the main window mounts the settings panel: its module is fetched
// the first time the panel opens, and a crash inside closes only the panel.

import { lazy, Suspense } from 'react';
import { translate } from '../../i18n/translate';
import { useStore } from '../../store/main_access';
import { useSurface } from '../../store/surfaces';
import { PanelBoundary } from '../../ui/panel_boundary';

const SettingsPanel = lazy(() => import('./settings_panel'));

export function SettingsHost() {
  // Present in the page: Ctrl+, and the welcome hint may open the panel.
  useSurface('settings');
  const open = useStore((s) => s.settingsOpen);
  const locale = useStore((s) => s.locale);
  return (
    // A new boundary at every opening, so one crash does not keep the panel away.
    <PanelBoundary key={String(open)} name={translate(locale, 'common.settings')}>
      <Suspense fallback={null}>{open && <SettingsPanel />}</Suspense>
    </PanelBoundary>
  );
}
