import { useEffect, type ReactNode } from 'react';
import { loadLocale, loadMessages } from '../i18n/translate';
import { useStore } from '../app/main_store';
import { applyTheme, loadThemeId } from '../theme/apply_theme';
import { getTheme } from '../theme/themes';
import { installEditMenu } from '../ui/edit_menu';
import { installTooltips } from '../ui/tooltips';

/**
 * Follows the theme and language that another window stores; each storage
 * notification applies the stored theme again and switches the language when
 * it differs.
 */
export function followStoredLook(store = useStore): () => void {
  const onStorage = () => {
    applyTheme(getTheme(loadThemeId()));
    const locale = loadLocale();
    if (locale === store.getState().locale) return;
    void loadMessages(locale).then(() => store.setState({ locale }));
  };
  window.addEventListener('storage', onStorage);
  return () => window.removeEventListener('storage', onStorage);
}

/**
 * What every secondary window's root shares: the tooltip layer, the
 * text-field menu and, for the assistant and review windows, the look of the
 * main window.
 */
export function SecondaryWindow(props: {
  followLook: boolean;
  suppressMenus: boolean;
  children?: ReactNode;
}) {
  const { followLook, suppressMenus } = props;
  useEffect(() => {
    const teardowns = [installTooltips(), installEditMenu(suppressMenus)];
    if (followLook) teardowns.push(followStoredLook());
    return () => teardowns.forEach((teardown) => teardown());
  }, [followLook, suppressMenus]);
  return <div className="app secondary">{props.children}</div>;
}
