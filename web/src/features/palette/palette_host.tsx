// Where the main window mounts the command palette. Its chunk is fetched a
// moment after start-up so that the first opening is instant; a crash inside
// removes only the palette.

import { useEffect, useReducer, useState, type ComponentType } from 'react';
import { translate } from '../../i18n/translate';
import { useStore } from '../../store/main_access';
import { useSurface } from '../../store/surfaces';
import { PanelBoundary } from '../../ui/panel_boundary';

/** The palette once its chunk is in. */
let loaded: ComponentType | null = null;

const load = () =>
  import('./command_palette').then((module) => {
    loaded = module.default;
    return module;
  });

/** Hands the chunk's load error to the boundary around it, as a crash of the palette. */
function LoadFailed({ error }: { error: unknown }): null {
  throw error;
}

const PREFETCH_MS = 1500;

/** Fetches the palette's chunk ahead of need, once the start-up chain is done. */
export function prefetchPalette(): () => void {
  const timer = setTimeout(() => void load().catch(() => {}), PREFETCH_MS);
  return () => clearTimeout(timer);
}

// Not a lazy component: one suspends at its first drawing even when its
// chunk is already in, and React then holds the content back for a good
// part of a second after the (empty) fallback.
export function PaletteHost() {
  useSurface('palette');
  const open = useStore((s) => s.paletteOpen);
  const locale = useStore((s) => s.locale);
  const [failed, setFailed] = useState<{ error: unknown } | null>(null);
  const [, landed] = useReducer((n: number) => n + 1, 0);
  useEffect(() => {
    if (!open || loaded) return;
    let live = true;
    setFailed(null);
    load().then(
      () => live && landed(),
      (error: unknown) => live && setFailed({ error }),
    );
    return () => {
      live = false;
    };
  }, [open]);
  const Palette = loaded;
  return (
    <PanelBoundary key={String(open)} name={translate(locale, 'sc.palette')}>
      {open && (Palette ? <Palette /> : failed && <LoadFailed error={failed.error} />)}
    </PanelBoundary>
  );
}
