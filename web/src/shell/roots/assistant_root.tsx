import { useEffect, useState } from 'react';
import { AssistantWindowPanel } from '../../features/assistant/assistant_panel';
import { startAssistantWindow } from '../../features/assistant/assistant_window';
import { ToastHost } from '../../ui/toast_host';
import { loadLocale, translate } from '../../i18n/translate';
import { PanelBoundary } from '../../ui/panel_boundary';
import { SecondaryWindow } from '../secondary_window';
import { WindowEdges } from '../window_edges';

/** The assistant window's root; the assistant fills it. */
export default function AssistantRoot() {
  // The panel's first effects call the operations the link provides, and a
  // child's effects run before this root's: the panel mounts once it is up.
  const [linked, setLinked] = useState(false);
  useEffect(() => {
    const stop = startAssistantWindow();
    setLinked(true);
    return stop;
  }, []);
  return (
    <SecondaryWindow followLook suppressMenus>
      <PanelBoundary show name={translate(loadLocale(), 'assist.title')}>
        {linked && <AssistantWindowPanel />}
      </PanelBoundary>
      <WindowEdges />
      <ToastHost suppressed={false} />
    </SecondaryWindow>
  );
}
