// What the main window mounts for the assistant: the link to its own
// window, the palette row, the palette's questions, the key action, and
// the panel's module, loaded once the window is first idle, not with the
// window's own code.

import { lazy, Suspense, useEffect } from 'react';
import { whenIdle } from '../../ui/idle';
import { emitToWindow, subscribe } from '../../ipc/events';
import { invokeCommand } from '../../ipc/invoke';
import { useStore } from '../../store/main_access';
import { translate } from '../../i18n/translate';
import { PanelBoundary } from '../../ui/panel_boundary';
import { registerKeyAction } from '../keys/actions';
import { registerAssistantAsker, registerPaletteOpener } from '../palette/actions';
import { openSaveProject } from '../workspaces/project_dialogs';
import { startAssistantHost, useAssistPopped, type MainSide } from './assistant_link';
import { newChat, sendMessage, useAssistant } from './assistant_store';
import { showAssistant, toggleAssistant, useAssistUi } from './assistant_frame';

const panelModule = () => import('./assistant_panel');
const AssistantPanel = lazy(() => panelModule().then((m) => ({ default: m.AssistantPanel })));

export const mainSide: MainSide = {
  enable: () =>
    useStore.getState().updateSettings({ ...useStore.getState().settings, assistantEnabled: true }),
  openSaveProject: ({ tabIds, chatId, name }) =>
    openSaveProject({ tabIds, chatId: chatId ?? undefined, name }),
  openClaudeTab: () => void useStore.getState().openLocalTab(null, { startup: 'claude' }),
  goToTab: (id) => useStore.getState().setActive(id),
  enabled: () => useStore.getState().settings?.assistantEnabled !== false,
  tabs: () => useStore.getState().tabs.map((t) => ({ id: t.id, title: t.title })),
  watch: (listener) =>
    useStore.subscribe((s, prev) => {
      if (s.tabs !== prev.tabs || s.servers !== prev.servers || s.settings !== prev.settings) listener();
    }),
};

/** Opens a fresh chat and asks `question` in it. */
export function askInNewChat(question: string): void {
  newChat();
  showAssistant();
  void sendMessage(question, []);
}

export function AssistantLayer() {
  useEffect(
    () =>
      startAssistantHost({
        emitTo: (label, event, payload) => emitToWindow(label, event, payload),
        listen: (event, handler) => subscribe(event, handler),
        storage: localStorage,
        openWindow: (args) => invokeCommand('open_assistant_window', args),
        toast: (text, ms) => useStore.getState().showToast(text, ms, 'warn'),
        main: mainSide,
      }),
    [],
  );
  useEffect(() => registerPaletteOpener('assistant', () => showAssistant()), []);
  useEffect(() => registerAssistantAsker(askInNewChat), []);
  useEffect(() => registerKeyAction('assistant', toggleAssistant), []);
  // Loaded, and its markdown run, before the panel first opens: loaded at
  // the first opening, the module and the first runs of its code came in
  // the drawing of the answer's first pieces, which held a busy page a
  // fifth of a second.
  useEffect(
    () =>
      whenIdle(() => {
        if (mainSide.enabled()) void panelModule().then((m) => m.warmChat());
      }),
    [],
  );
  const open = useAssistant((s) => s.panelOpen);
  const min = useAssistUi((s) => s.min);
  const popped = useAssistPopped((s) => s.popped);
  const locale = useStore((s) => s.locale);
  // The panel fails on its own: the window and its panes go on, and the
  // panel says what failed and can be opened again.
  return (
    <PanelBoundary show name={translate(locale, 'assist.title')}>
      <Suspense fallback={null}>{(open || min) && !popped && <AssistantPanel />}</Suspense>
    </PanelBoundary>
  );
}
