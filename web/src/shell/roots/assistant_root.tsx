import { useEffect, useState } from 'react';
import { AssistantWindowPanel } from '../../features/assistant/assistant_panel';
import { startAssistantWindow } from '../../features/assistant/assistant_window';
import { ToastHost } from '../../ui/toast_host';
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
      {linked && <AssistantWindowPanel />}
      <WindowEdges />
      <ToastHost suppressed={false} />
    </SecondaryWindow>
  );
}
