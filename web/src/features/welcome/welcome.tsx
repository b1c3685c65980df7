// The empty window's screen: the brand line, the subtitle and the keys that
// start work. A hint is shown only for a view the page shows, so that every
// key on it leads somewhere.

import { bindingLabel, defaultChordLabel, keybindsOf } from '../keys/chords';
import { useTranslate } from '../../ui/use_translate';
import { useStore } from '../../store/main_access';
import { useSurfaces, type Surface } from '../../store/surfaces';
import { HomePanel } from './home_panel';

interface HintEntry {
  /** The view the key opens; none for a key that needs no view of its own. */
  view: Surface | null;
  cap: string;
  label: string;
}

/** The welcome hints in their order, without those of views the page does not show. */
export function welcomeHints(
  settings: Record<string, unknown> | null,
  mounted: readonly Surface[],
): Array<{ cap: string; label: string }> {
  const keybinds = keybindsOf(settings);
  const key = (action: string) => bindingLabel(keybinds, action, defaultChordLabel(action));
  const entries: HintEntry[] = [
    { view: 'serverEditor', cap: 'N', label: 'sidebar.actionNew' },
    { view: null, cap: 'S', label: 'sidebar.actionShell' },
    { view: 'palette', cap: key('togglePalette'), label: 'sc.palette' },
    { view: 'settings', cap: key('openSettings'), label: 'sc.settings' },
  ];
  return entries
    .filter((h) => h.cap !== '' && (h.view === null || mounted.includes(h.view)))
    .map(({ cap, label }) => ({ cap, label }));
}

export function Welcome() {
  const t = useTranslate();
  const settings = useStore((s) => s.settings);
  const mounted = useSurfaces((s) => s.mounted);
  return (
    <div className="welcome">
      <div className="welcome-brand">
        <span className="welcome-word">CORVELLA</span>
        <span className="welcome-caret">█</span>
      </div>
      <p className="welcome-subtitle">{t('welcome.subtitle')}</p>
      <div className="welcome-hints">
        {welcomeHints(settings, mounted).map(({ cap, label }) => (
          <span key={label} className="kc">
            <kbd>{cap}</kbd> {t(label)}
          </span>
        ))}
      </div>
      <HomePanel />
    </div>
  );
}
