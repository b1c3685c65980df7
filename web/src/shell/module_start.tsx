import { createRoot } from 'react-dom/client';
import { loadLocale, loadMessages } from '../i18n/translate';
import { noteStartStage } from '../ipc/bridge';
import { askEarly, invokeCommand } from '../ipc/invoke';
import { readText, SHELL_KEYS } from '../ipc/local_storage';
import { applyTheme, loadThemeId } from '../theme/apply_theme';
import { getTheme } from '../theme/themes';
import { hasSavedTabs } from '../features/tabs/tab_saver';
import { askLaunchFolder } from './launch_folder';
import { drawRootGone } from '../ui/panel_boundary';
import { Root } from './root';
import { loadTerminalView } from '../features/terminal/terminal_view_loader';
import { windowKindOf } from './window_kind';

/**
 * What every window runs when the main module is evaluated, before anything
 * renders: tell the backend the page is up, paint the stored background so
 * the first frame has the theme's colour, and render the window's root in the
 * stored language once its texts are loaded.
 */
export async function startPage(): Promise<void> {
  noteStartStage('code-loaded');
  invokeCommand('ui_ready').catch(() => {});
  const bg = readText(SHELL_KEYS.bg);
  if (bg) document.documentElement.style.backgroundColor = bg;
  const kind = windowKindOf(window.location.search);
  if (kind.kind !== 'main') applyTheme(getTheme(loadThemeId()));
  // The terminal's code (the largest part of the first frame) is fetched
  // beside the root's render instead of after the first paint, when the
  // first pane mounts; a window with no tabs to restore and no folder to
  // open stays without it until a pane opens.
  else {
    // What the first pane waits for is asked while the root renders.
    for (const command of ['load_config', 'local_default_shell', 'daemon_sessions']) askEarly(command);
    const fetchTerminal = () => void loadTerminalView();
    if (hasSavedTabs()) fetchTerminal();
    else
      askLaunchFolder()
        .then((launch) => launch && fetchTerminal())
        .catch(() => {});
  }
  await loadMessages(loadLocale());
  noteStartStage('messages-loaded');
  const host = document.getElementById('root');
  if (!host) return;
  // What even the window's boundary could not hold unmounts the root; the
  // window then still says so and offers its reload, drawn without React.
  const root = createRoot(host, {
    onUncaughtError: (error) => setTimeout(() => drawRootGone(host, error), 0),
  });
  root.render(<Root kind={kind} />);
}
