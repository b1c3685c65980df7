// Where the main window mounts the command palette. Its chunk is fetched a
// moment after start-up so that the first opening is instant; a crash inside
// removes only the palette.

import { lazy, Suspense } from 'react';
import { translate } from '../../i18n/translate';
import { useStore } from '../../store/main_access';
import { useSurface } from '../../store/surfaces';
import { PanelBoundary } from '../../ui/panel_boundary';

const load = () => import('./command_palette');
const CommandPalette = lazy(load);

const PREFETCH_MS = 1500;

/** Fetches the palette's chunk ahead of need, once the start-up chain is done. */
export function prefetchPalette(): () => void {
  const timer = setTimeout(() => void load().catch(() => {}), PREFETCH_MS);
  return () => clearTimeout(timer);
}

export function PaletteHost() {
  useSurface('palette');
  const open = useStore((s) => s.paletteOpen);
  const locale = useStore((s) => s.locale);
  return (
    <PanelBoundary key={String(open)} name={translate(locale, 'sc.palette')}>
      <Suspense fallback={null}>{open && <CommandPalette />}</Suspense>
    </PanelBoundary>
  );
}
