import { useEffect } from 'react';
import { useTranslate } from '../i18n/use_translate';
import { useStore } from '../store/main_store';
import { ToastHost } from '../ui/toast_host';
import { QuitConfirm } from './quit_confirm';
import { useShellState } from './shell_state';
import { startMainWindow } from './start_main_window';

function Welcome() {
  const t = useTranslate();
  return (
    <div className="welcome">
      <div className="welcome-brand">
        <span className="welcome-word">CORVELLA</span>
        <span className="welcome-caret">█</span>
      </div>
      <p className="welcome-subtitle">{t('welcome.subtitle')}</p>
    </div>
  );
}

/** The main window's root. */
export function App() {
  useEffect(() => startMainWindow(), []);
  const broadcast = useStore((s) => s.broadcast);
  const noTabs = useStore((s) => !s.tabs.some((tab) => !tab.chief));
  const quitConfirm = useShellState((s) => s.quitConfirm);
  return (
    <div className={broadcast ? 'app broadcasting' : 'app'}>
      <main className="main">
        <div className="main-row">
          <div className="terminal-area">{noTabs && <Welcome />}</div>
        </div>
      </main>
      <ToastHost />
      {quitConfirm !== null && <QuitConfirm count={quitConfirm} />}
    </div>
  );
}
